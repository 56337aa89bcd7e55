// zarnik config [KEY [VALUE]]: shows the settings of a station and changes one of them, in the
// running station when there is one, else in its files.
#include <sys/stat.h>

#include <chrono>
#include <ostream>
#include <thread>

#include "app/commands.h"
#include "model/setting_keys.h"
#include "model/station_files.h"
#include "monitor/instance_lock.h"
#include "monitor/query_socket.h"

namespace zarnik {

namespace {

constexpr const char* kConfigUsage = "Usage: zarnik [--dir DIR] config [KEY [VALUE]]\n";

std::string shown(const SettingKey& key, const StationDir& dir, const AppSettings& settings) {
    return key.file ? key.file->read(dir) : showSetting(key, settings);
}

// znk.ini holds passwords, so it is kept from other users once one is stored.
void keepPrivate(const StationDir& dir, std::ostream& err) {
    struct stat st {};
    if (::stat(dir.ini().c_str(), &st) != 0 || (st.st_mode & 077) == 0) return;
    if (::chmod(dir.ini().c_str(), st.st_mode & 07700) == 0) {
        err << "zarnik: " << dir.ini().string()
            << " holds passwords; it is now readable by its owner only\n";
    }
}

// The settings as stored; false with a message when znk.ini exists but cannot be read (showing
// defaults then would mislead).
bool readSettings(const StationDir& dir, AppSettings& settings, std::ostream& err) {
    std::error_code ec;
    if (loadSettings(dir, settings) || !std::filesystem::exists(dir.ini(), ec)) return true;
    err << "zarnik: cannot read " << dir.ini().string() << "\n";
    return false;
}

enum class Sent { Done, Refused, NoStation };

// Hands the change to the station running on the directory, which applies and saves it.
Sent sendToStation(const StationDir& dir, const SettingKey& key, const std::string& value,
                   std::ostream& out, std::ostream& err) {
    std::string reply, why;
    switch (sendStationRequest(dir.root(), std::string("config ") + key.name + " " + value, reply,
                               &why)) {
        case QueryStatus::Ok:
            break;
        case QueryStatus::NoStation:
            return Sent::NoStation;
        case QueryStatus::Failed:
            err << "zarnik: " << why << "; the setting may not have been changed\n";
            return Sent::Refused;
    }
    if (reply.rfind("ok ", 0) != 0) {
        err << "zarnik: "
            << (reply.rfind("error ", 0) == 0 ? reply.substr(6) : "the station answered: " + reply)
            << "\n";
        return Sent::Refused;
    }
    out << reply.substr(3) << " (applied by the running station)\n";
    return Sent::Done;
}

// No station runs (the lock is ours): the one key is written into its file.
int writeDirectly(const StationDir& dir, const SettingKey& key, const std::string& value,
                  const AppSettings& next, std::ostream& out, std::ostream& err) {
    std::string why;
    const bool written =
        key.file ? key.file->write(dir, value, &why) : saveSettingKey(dir, next, key.name, &why);
    if (!written) {
        err << "zarnik: " << key.name << " was not saved: " << why << "\n";
        return 1;
    }
    out << key.name << "=" << shown(key, dir, next) << "\n";
    return 0;
}

int setSetting(const StationDir& dir, const SettingKey& key, const std::string& value,
               std::ostream& out, std::ostream& err) {
    if (value.find_first_of("\r\n") != std::string::npos) {
        err << "zarnik: line breaks are not allowed here\n";
        return 2;
    }
    AppSettings next;
    if (!readSettings(dir, next, err)) return 1;
    std::string why;
    if (!parseSetting(key, value, next, &why)) {
        err << "zarnik: " << key.name << ": " << why << " Nothing was changed.\n";
        return 2;
    }
    if (!dir.ensure(&why)) {
        err << "zarnik: " << why << "\n";
        return 1;
    }
    // The station, when one runs, owns the settings; otherwise the lock keeps one from starting
    // while the file is written. Another command holding the lock for a moment is waited for.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        InstanceLock lock;
        std::string lockWhy;
        if (lock.acquire(dir.root(), &lockWhy)) {
            const int status = writeDirectly(dir, key, value, next, out, err);
            if (status == 0 && key.secret) keepPrivate(dir, err);
            return status;
        }
        if (!InstanceLock::held(dir.root())) {
            err << "zarnik: " << lockWhy << "\n";
            return 1;
        }
        switch (sendToStation(dir, key, value, out, err)) {
            case Sent::Done:
                if (key.secret) keepPrivate(dir, err);
                return 0;
            case Sent::Refused:
                return 1;
            case Sent::NoStation:
                break;
        }
        if (std::chrono::steady_clock::now() > until) {
            err << "zarnik: the station running on " << dir.root().string()
                << " does not answer on its socket; nothing was changed\n";
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

}  // namespace

int cmdConfig(const CommandLine& cl, std::ostream& out, std::ostream& err) {
    if (cl.args.size() > 2) {
        err << kConfigUsage << "(quote a value that holds blanks)\n";
        return 2;
    }
    if (!cl.args.empty() && (cl.args[0] == "--help" || cl.args[0] == "-h")) {
        out << kConfigUsage
            << "Without KEY: every setting of znk.ini. With KEY: its value. With VALUE: the\n"
               "setting is checked and changed, by the running station when one runs on the\n"
               "directory. Keys match in any case; user names and passwords are given in plain\n"
               "text and stored encoded; flags take TRUE/FALSE (on/off, yes/no, 1/0).\n";
        return 0;
    }
    const StationDir dir = StationDir::locate(cl.dir);
    if (cl.args.empty()) {
        AppSettings settings;
        if (!readSettings(dir, settings, err)) return 1;
        for (const SettingKey& key : settingKeys()) {
            out << key.name << "=" << shown(key, dir, settings) << "\n";
        }
        return 0;
    }
    const SettingKey* key = findSettingKey(cl.args[0]);
    if (!key) {
        err << "zarnik: there is no setting '" << cl.args[0]
            << "' ('zarnik config' lists them all)\n";
        return 2;
    }
    if (cl.args.size() == 1) {
        AppSettings settings;
        if (!readSettings(dir, settings, err)) return 1;
        out << shown(*key, dir, settings) << "\n";
        return 0;
    }
    return setSetting(dir, *key, cl.args[1], out, err);
}

}  // namespace zarnik

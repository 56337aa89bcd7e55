// zarnik config [KEY [VALUE]]: shows the settings of a station and changes one of them, in the
// running station when there is one, else in its files.
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <ostream>

#include "app/commands.h"
#include "model/setting_keys.h"
#include "model/station_files.h"
#include "monitor/instance_lock.h"
#include "monitor/query_socket.h"

namespace zarnik {

namespace {

// How long a change waits for another command changing the same station's files.
constexpr int kFilesLockWaitMs = 20000;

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

enum class Sent { Done, WebNotListening, Refused, NoStation };

// Hands the change to the station running on the directory, which applies and saves it.
Sent sendToStation(const StationDir& dir, const SettingKey& key, const std::string& value,
                   std::ostream& out, std::ostream& err) {
    std::string reply, why;
    bool delivered = false;
    switch (sendStationRequest(dir.root(), std::string("config ") + key.name + " " + value, reply,
                               &why, 10000, &delivered)) {
        case QueryStatus::Ok:
            break;
        case QueryStatus::NoStation:
            return Sent::NoStation;
        case QueryStatus::Failed:
            err << "zarnik: " << why
                << (delivered ? "; the result is unknown (see 'zarnik config')\n"
                              : "; nothing was changed\n");
            return Sent::Refused;
    }
    if (reply.rfind("ok ", 0) != 0) {
        err << "zarnik: "
            << (reply.rfind("error ", 0) == 0 ? reply.substr(6) : "the station answered: " + reply)
            << "\n";
        return Sent::Refused;
    }
    out << reply.substr(3) << " (applied by the running station)\n";
    if (reply.find("; web service: Socket Error") != std::string::npos) {
        err << "zarnik: the web service could not listen on the new port; the port is saved all "
               "the same\n";
        return Sent::WebNotListening;
    }
    return Sent::Done;
}

// No station runs (the files lock is ours): the one key is written into its file.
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
    // The station, when one runs, owns the settings. Otherwise the files lock keeps a station
    // from starting (and other commands from writing) while the key is written.
    FilesLock files;
    if (!files.acquire(dir.root(), kFilesLockWaitMs, &why)) {
        err << "zarnik: " << why << "\n";
        return 1;
    }
    if (!InstanceLock::held(dir.root())) {
        const int status = writeDirectly(dir, key, value, next, out, err);
        if (status == 0 && key.secret) keepPrivate(dir, err);
        return status;
    }
    files.release();
    switch (sendToStation(dir, key, value, out, err)) {
        case Sent::Done:
            if (key.secret) keepPrivate(dir, err);
            return 0;
        case Sent::NoStation:
            err << "zarnik: the station running on " << dir.root().string()
                << " does not answer on its socket; nothing was changed\n";
            return 1;
        case Sent::WebNotListening:
        case Sent::Refused:
            break;
    }
    return 1;
}

}  // namespace

// VALUE "-": the value is read from standard input, so that a password need not stand on a
// command line (which other users of the machine can see). A terminal does not echo it.
bool readValue(const SettingKey& key, std::string& value, std::ostream& err) {
    termios saved{};
    const bool terminal = ::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (terminal) {
        err << key.name << ": " << std::flush;
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    const bool got = static_cast<bool>(std::getline(std::cin, value));
    if (terminal) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        err << "\n";
    }
    if (!got && value.empty()) {
        err << "zarnik: no value on standard input; nothing was changed\n";
        return false;
    }
    if (!value.empty() && value.back() == '\r') value.pop_back();
    return true;
}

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
               "text and stored encoded; flags take TRUE/FALSE (on/off, yes/no, 1/0). VALUE '-'\n"
               "reads the value from standard input (a terminal does not echo it), so that a\n"
               "password need not stand on the command line.\n";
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
    std::string value = cl.args[1];
    if (value == "-" && !readValue(*key, value, err)) return 2;
    return setSetting(dir, *key, value, out, err);
}

}  // namespace zarnik

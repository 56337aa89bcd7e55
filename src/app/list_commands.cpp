// The list commands: manage a station's server list and its files without a window.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <functional>
#include <ostream>
#include <sstream>

#include "app/commands.h"
#include "app/json_output.h"
#include "model/file_io.h"
#include "model/station_files.h"
#include "model/text.h"
#include "monitor/instance_lock.h"
#include "monitor/query_socket.h"

namespace zarnik {

namespace {

// Everything a list command works on, loaded from the station directory.
struct Station {
    StationDir dir{""};
    AppSettings settings;
    ServerList list;
    ListTotals totals;
    MessageSink sink;
    bool sessionIntact = true;  // false when session.znk was refused or broken off
};

MessageSink sinkTo(std::ostream& err) {
    return [&err](const std::string& text, const std::string& caption) {
        if (caption == kProgramCaption) {
            err << text << "\n";
        } else {
            err << caption << ": " << text << "\n";
        }
    };
}

// How long a command waits for another one changing the same station's files.
constexpr int kFilesLockWaitMs = 20000;

// A file of the station that exists but cannot be read must not pass for a missing one: its
// defaults or an empty list would be shown, and saved over it. False with the reason reported.
bool readableOrMissing(const std::filesystem::path& file, std::ostream& err) {
    std::error_code ec;
    if (!std::filesystem::exists(file, ec) && !ec) return true;
    std::string data;
    if (readWholeFile(file, data)) return true;
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    const int openError = errno;
    const std::string why = fd >= 0 || std::filesystem::is_directory(file, ec)
                                ? "it is not a readable file"
                                : std::strerror(openError);
    if (fd >= 0) ::close(fd);
    err << "zarnik: cannot read " << file.string() << ": " << why
        << "; nothing was changed (make it readable, or move it away)\n";
    return false;
}

// Loads the station's files. With `needSession` false an unreadable session is no obstacle (the
// command replaces it whole).
bool openStation(const CommandLine& cl, std::ostream& err, Station& st, bool needSession = true) {
    st.dir = StationDir::locate(cl.dir);
    std::string why;
    if (!st.dir.ensure(&why)) {
        err << "zarnik: " << why << "\n";
        return false;
    }
    if (!readableOrMissing(st.dir.ini(), err)) return false;
    if (needSession && !readableOrMissing(st.dir.session(), err)) return false;
    st.sink = sinkTo(err);
    loadSettings(st.dir, st.settings);
    SessionResult r = loadSession(st.dir, st.settings, st.list, st.totals, st.sink);
    st.sessionIntact = r == SessionResult::Ok || r == SessionResult::NotOpened;
    return true;
}

// Takes the station's files for one read-change-write; false with the reason reported.
bool lockFiles(const CommandLine& cl, FilesLock& lock, std::ostream& err) {
    const StationDir dir = StationDir::locate(cl.dir);
    std::string why;
    if (!dir.ensure(&why) || !lock.acquire(dir.root(), kFilesLockWaitMs, &why)) {
        err << "zarnik: " << why << "\n";
        return false;
    }
    return true;
}

// The address the operator typed, refused here already when the list would refuse it.
bool addressAcceptable(const std::string& text, std::ostream& err) {
    if (const char* problem = addressProblem(normalizeAddress(text))) {
        err << problem << "\n";
        return false;
    }
    return true;
}

// Commands that change the list would overwrite a session file they could not read whole.
bool refuseDamagedSession(const Station& st, std::ostream& err) {
    if (st.sessionIntact) return false;
    err << "zarnik: " << st.dir.session().string()
        << " could not be read completely; the list is left unchanged (use 'zarnik open' to "
           "replace it)\n";
    return true;
}

int saveAll(Station& st, std::ostream& err) {
    std::string why;
    if (!saveSettingsAndSession(st.dir, st.settings, st.list, st.totals, st.sink, &why)) {
        err << "zarnik: the list was not saved: " << why << "\n";
        return 1;
    }
    return 0;
}

bool wantArgs(const CommandLine& cl, std::size_t n, const char* usage, std::ostream& err) {
    if (cl.args.size() == n) return true;
    err << "Usage: zarnik [--dir DIR] " << usage << "\n";
    return false;
}

// A row number as the operator typed it; false with a message when it is not one of the list.
bool parseRow(const std::string& text, const ServerList& list, std::size_t& row,
              std::ostream& err) {
    const char* end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, row);
    if (text.empty() || ec != std::errc() || p != end) {
        err << "zarnik: '" << text << "' is not a row number (rows are counted from 0)\n";
        return false;
    }
    if (row >= list.size()) {
        err << "zarnik: there is no row " << text << "; the list has " << list.size()
            << (list.size() == 1 ? " row" : " rows") << "\n";
        return false;
    }
    return true;
}

// A station running on the directory owns its files: list changes go to it over its socket, it
// makes them on its own thread and saves them. False when no station runs there.
bool stationRunning(const CommandLine& cl) {
    return InstanceLock::held(StationDir::locate(cl.dir).root());
}

// Sends one request to the running station; the reply without its "ok " in *reply. False with
// the station's or the socket's reason reported.
bool askStation(const CommandLine& cl, const std::string& request, std::string& reply,
                std::ostream& err) {
    const StationDir dir = StationDir::locate(cl.dir);
    if (request.find_first_of("\r\n") != std::string::npos) {
        err << "zarnik: line breaks are not allowed here\n";
        return false;
    }
    std::string answer, why;
    bool delivered = false;
    switch (sendStationRequest(dir.root(), request, answer, &why, 10000, &delivered)) {
        case QueryStatus::Ok:
            break;
        case QueryStatus::NoStation:
            err << "zarnik: the station running on " << dir.root().string()
                << " does not answer on its socket; nothing was changed\n";
            return false;
        case QueryStatus::Failed:
            // The station had the request: it may have made the change and lost only the answer.
            err << "zarnik: " << why
                << (delivered ? "; the result is unknown (see 'zarnik list')\n"
                              : "; nothing was changed\n");
            return false;
    }
    if (answer.rfind("ok", 0) != 0) {
        const std::string text = answer.rfind("error ", 0) == 0 ? answer.substr(6) : answer;
        if (text == "empty") {
            err << kEmptyServerMessage << "\n";
        } else if (text == "full") {
            err << kListFullMessage << "\n";
        } else if (text == kAddressCharactersMessage || text == kAddressLengthMessage) {
            err << text << "\n";
        } else {
            err << "zarnik: " << text << "\n";
        }
        return false;
    }
    reply = answer.size() > 3 ? answer.substr(3) : "";
    return true;
}

// A row number as typed; the running station checks it against its list.
bool rowSyntax(const std::string& text, std::ostream& err) {
    std::size_t row = 0;
    const char* end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, row);
    if (text.empty() || ec != std::errc() || p != end || row > 0x7fffffff) {
        err << "zarnik: '" << text << "' is not a row number (rows are counted from 0)\n";
        return false;
    }
    return true;
}

// A command on one row (`name ROW`): sent to a station running on the directory, else applied
// to the list in its files and saved.
int rowCommand(const CommandLine& cl, const std::string& name, std::ostream& err,
               const std::function<void(ServerList&, std::size_t)>& apply) {
    if (!wantArgs(cl, 1, (name + " ROW").c_str(), err)) return 2;
    FilesLock files;
    if (!lockFiles(cl, files, err)) return 1;
    if (stationRunning(cl)) {
        files.release();
        std::string reply;
        return rowSyntax(cl.args[0], err) && askStation(cl, name + " " + cl.args[0], reply, err)
                   ? 0
                   : 1;
    }
    Station st;
    if (!openStation(cl, err, st) || refuseDamagedSession(st, err)) return 1;
    std::size_t row = 0;
    if (!parseRow(cl.args[0], st.list, row, err)) return 1;
    apply(st.list, row);
    return saveAll(st, err);
}

}  // namespace

int cmdList(const CommandLine& cl, std::ostream& out, std::ostream& err) {
    bool json = false;
    for (const std::string& a : cl.args) {
        if (a != "--json") {
            err << "Usage: zarnik [--dir DIR] list [--json]\n";
            return 2;
        }
        json = true;
    }
    Station st;
    if (!openStation(cl, err, st)) return 1;
    int def = st.list.defaultServer();
    std::size_t n = st.list.size();
    Json rows = Json::array();
    for (std::size_t i = 0; i < n; ++i) {
        RowView v = st.list.view(i);
        const std::string& address = v.cells[static_cast<std::size_t>(Column::Server)];
        const std::string& description = v.cells[static_cast<std::size_t>(Column::Description)];
        bool isDefault = static_cast<int>(i) == def;
        if (json) {
            rows.push_back({{"address", jsonText(address)},
                            {"description", jsonText(description)},
                            {"default", isDefault}});
        } else {
            // Descriptions come from the servers: no line breaks or escapes onto the terminal.
            out << i << (isDefault ? " * " : "   ") << blankControls(address);
            if (!description.empty()) out << "  " << blankControls(description);
            out << "\n";
        }
    }
    if (json) out << jsonLine(rows);
    return st.sessionIntact ? 0 : 1;
}

int cmdOpen(const CommandLine& cl, std::ostream& out, std::ostream& err) {
    if (cl.args.empty()) {
        err << "Usage: zarnik [--dir DIR] open FILE...\n";
        return 2;
    }
    // Every file must be readable before the list is emptied, so a mistyped name costs nothing.
    // A file of an unknown type is reported and left out, as Open does.
    int status = 0;
    std::vector<std::filesystem::path> files;
    for (const std::string& f : cl.args) {
        if (listFileType(f) == ListFileType::Unknown) {
            err << unrecognizedTypeMessage(f) << "\n";
            status = 1;
            continue;
        }
        std::string probe;
        if (!readWholeFile(f, probe)) {
            err << "zarnik: cannot read " << f << "\n";
            return 1;
        }
        files.emplace_back(f);
    }
    if (files.empty()) return 1;  // each was reported
    FilesLock filesLock;
    if (!lockFiles(cl, filesLock, err)) return 1;
    if (stationRunning(cl)) {
        err << "zarnik: a station is running on " << StationDir::locate(cl.dir).root().string()
            << "; stop it before replacing its list\n";
        return 1;
    }
    Station st;
    if (!openStation(cl, err, st, false)) return 1;
    // The files are loaded as Open loads them; but a session file refused before any of its rows
    // (not a session, a newer version, broken at once) must not cost the operator the saved list.
    bool anyList = false;
    st.list.clear();
    for (const auto& f : files) {
        ListLoadResult r = loadListFile(f, st.list, st.totals, st.settings.Ssd, st.sink);
        if (r.status == ListLoadResult::Refused && r.added == 0) {
            err << "zarnik: nothing was read from " << f.string()
                << "; the list was left unchanged\n";
            return 1;
        }
        if (r.status != ListLoadResult::Loaded) status = 1;
        if (!r.holdsList) {
            err << "zarnik: no server addresses found in " << f.string() << "\n";
            status = 1;
        }
        anyList = anyList || r.holdsList;
    }
    if (!anyList) {
        // Files of garbage are almost always the wrong files: keep the list. A well-formed empty
        // list is what the operator asked for.
        err << "zarnik: no server addresses found in the files; the list was left unchanged\n";
        return 1;
    }
    st.list.fixDefault();
    out << st.list.size() << (st.list.size() == 1 ? " server" : " servers") << " in the list\n";
    std::string why;
    if (!saveSettingsAndSession(st.dir, st.settings, st.list, st.totals, st.sink, &why)) {
        err << "zarnik: the list was not saved: " << why << "\n";
        status = 1;
    }
    return status;
}

int cmdSave(const CommandLine& cl, std::ostream&, std::ostream& err) {
    if (!wantArgs(cl, 1, "save FILE", err)) return 2;
    const std::string& file = cl.args[0];
    if (listFileType(file) == ListFileType::Unknown) {
        err << "Cannot Save " << file << ", Unrecognized File Type Extension\n";
        return 1;
    }
    Station st;
    if (!openStation(cl, err, st)) return 1;
    std::string why;
    if (writeListFile(file, st.list, st.totals, st.settings.Ssd, {}, &why) !=
        ListWriteResult::Written) {
        err << "zarnik: " << why << "\n";
        return 1;
    }
    return st.sessionIntact ? 0 : 1;
}

int cmdAdd(const CommandLine& cl, std::ostream& out, std::ostream& err) {
    if (!wantArgs(cl, 1, "add ADDRESS", err)) return 2;
    if (!addressAcceptable(cl.args[0], err)) return 1;
    FilesLock files;
    if (!lockFiles(cl, files, err)) return 1;
    if (stationRunning(cl)) {
        files.release();
        std::string reply;
        if (!askStation(cl, "add " + cl.args[0], reply, err)) return 1;
        // "added ROW ADDRESS" or "duplicate ROW ADDRESS"
        std::istringstream in(reply);
        std::string verdict, row;
        in >> verdict >> row;
        if (verdict == "duplicate") {
            err << kDuplicateServerMessage << "\n";
            return 1;
        }
        std::string address;
        std::getline(in >> std::ws, address);
        out << "Row " << row << ": " << address << "\n";
        return 0;
    }
    Station st;
    if (!openStation(cl, err, st) || refuseDamagedSession(st, err)) return 1;
    int existing = -1;
    switch (st.list.add(cl.args[0], &existing)) {
        case ServerList::AddResult::Added:
            break;
        case ServerList::AddResult::Empty:
            err << kEmptyServerMessage << "\n";
            return 1;
        case ServerList::AddResult::Duplicate:
            err << kDuplicateServerMessage << "\n";
            return 1;
        case ServerList::AddResult::Full:
            err << kListFullMessage << "\n";
            return 1;
        case ServerList::AddResult::Invalid:
            addressAcceptable(cl.args[0], err);
            return 1;
    }
    std::size_t row = st.list.size() - 1;
    out << "Row " << row << ": " << st.list.view(row).cells[0] << "\n";
    return saveAll(st, err);
}

int cmdRemove(const CommandLine& cl, std::ostream&, std::ostream& err) {
    return rowCommand(cl, "remove", err,
                      [](ServerList& list, std::size_t row) { list.remove(row); });
}

int cmdDefault(const CommandLine& cl, std::ostream&, std::ostream& err) {
    return rowCommand(cl, "default", err,
                      [](ServerList& list, std::size_t row) { list.setDefault(row); });
}

}  // namespace zarnik

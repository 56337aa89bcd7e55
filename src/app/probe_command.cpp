// `zarnik probe ADDRESS [--user U --password P] [--json]`: what Zarnik makes of one server,
// before the operator adds it. Nothing of the station is changed.
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "app/commands.h"
#include "app/json_output.h"
#include "model/app_settings.h"
#include "model/ini_file.h"
#include "model/server_list.h"
#include "model/setting_keys.h"
#include "model/station_dir.h"
#include "model/text.h"
#include "probe/cancel_token.h"
#include "probe/probe.h"
#include "probe/standalone_host.h"

namespace zarnik {

namespace {

// Options of the probe command; once parseProbeArgs accepts them, user and password are either
// both set or both empty.
struct ProbeArgs {
    std::string address;
    std::optional<std::string> user, password;
    bool json = false;
};

// Walks the arguments once, so options may stand before or after the address; stops at the first
// problem with its text in error. For example "host:8000 --user a" fails at the end because
// --password is missing.
bool parseProbeArgs(const std::vector<std::string>& args, ProbeArgs& out, std::string& error) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--json") {
            out.json = true;
        } else if (a == "--user" || a == "--password") {
            // An option in last place has no value to take; the ++i below consumes the value so it
            // is never mistaken for the address.
            if (i + 1 >= args.size()) {
                error = a + " needs a value";
                return false;
            }
            (a == "--user" ? out.user : out.password) = args[++i];
        } else if (a.size() > 1 && a[0] == '-') {
            // Only words longer than one character count as options, so a lone "-" is taken as the
            // address.
            error = "unknown option '" + a + "'";
            return false;
        } else if (out.address.empty()) {
            out.address = a;
        } else {
            error = "only one address can be probed at a time";
            return false;
        }
    }
    if (out.address.empty()) {
        error = "probe needs an address (host:port[/path])";
        return false;
    }
    // Either one alone is refused, since the two are only stored together.
    if (out.user.has_value() != out.password.has_value()) {
        error = "--user and --password go together";
        return false;
    }
    return true;
}

// Labels for the text output, indexed like RowView::cells; there must be one per column.
const char* const kCellNames[kColumnCount] = {"Server", "Description", "Song",
                                              "Status", "Listeners",   "Bitrate"};

// The entry's fields as name and text pairs in one fixed order, shared by both outputs so JSON
// keys and text labels match; counters are turned into their text first.
std::vector<std::pair<const char*, std::string>> entryFields(const ServerEntry& e) {
    return {{"serverType", e.serverType},
            {"listeners", e.listeners.text()},
            {"maxListeners", e.maxListeners.text()},
            {"bitrate", e.bitrate.text()},
            {"description", e.description},
            {"currentSong", e.currentSong},
            {"trueLocation", e.trueLocation},
            {"status", e.status},
            {"lastError", e.lastError}};
}

// One object on one line: the entry fields, then "cells" in column order, then "icon".
void printJson(const RowView& v, std::ostream& out) {
    Json result = Json::object();
    for (const auto& [name, value] : entryFields(v.entry)) result[name] = jsonText(value);
    Json cells = Json::array();
    for (std::size_t i = 0; i < kColumnCount; ++i) cells.push_back(jsonText(v.cells[i]));
    result["cells"] = std::move(cells);
    result["icon"] = v.icon;
    out << jsonLine(result);
}

// Every value here is the server's own text: one line each, no escapes onto the terminal.
void printText(const RowView& v, std::ostream& out) {
    for (const auto& [name, value] : entryFields(v.entry)) {
        out << name << ": " << blankControls(value) << "\n";
    }
    // The displayed cells follow the fields, labelled by column name.
    for (std::size_t i = 0; i < kColumnCount; ++i) {
        out << "cell " << kCellNames[i] << ": " << blankControls(v.cells[i]) << "\n";
    }
    out << "icon: " << v.icon << "\n";
}

}  // namespace

// Returns 2 for bad arguments or an address the list refuses, and 0 once the probe has run,
// whatever the server answered; its outcome shows in status and lastError.
int cmdProbe(const CommandLine& cl, std::ostream& out, std::ostream& err) {
    ProbeArgs args;
    std::string error;
    if (!parseProbeArgs(cl.args, args, error)) {
        err << "zarnik: " << error
            << "\nUsage: zarnik probe ADDRESS [--user U --password P] "
               "[--json]\n";
        return 2;
    }

    // Settings are read, never written: a station directory that does not exist gives defaults.
    const StationDir dir = StationDir::locate(cl.dir);
    IniFile ini;
    ini.load(dir.ini());
    AppSettings settings;
    readSettings(ini, settings);

    ServerList list;
    // The same add the station's list uses decides what can be probed; this list lives only in
    // memory and is never saved.
    if (list.add(args.address) != ServerList::AddResult::Added) {
        err << "zarnik: '" << args.address << "' is not an address to probe\n";
        return 2;
    }
    RowHandle row = list.row(0);
    // The credentials are written under the row's listGuard.
    if (args.user) {
        std::lock_guard lock(row->listGuard);
        row->entry.authUser = *args.user;
        row->entry.authPassword = *args.password;
    }

    StandaloneProbeHost host(list, settings.TouchInterval, std::move(ini), dir.root());
    CancelToken cancel;
    // The cancel token is never set here, so the probe runs to its own end before the row is read
    // back.
    runProbe(host, row, cancel);

    RowView v = list.view(0);
    if (args.json) {
        printJson(v, out);
    } else {
        printText(v, out);
    }
    return 0;
}

}  // namespace zarnik

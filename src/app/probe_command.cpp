// `zarnik probe ADDRESS [--user U --password P] [--json]`: what Zarnik makes of one server,
// before the operator adds it. Nothing of the station is changed.
#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "app/commands.h"
#include "model/app_settings.h"
#include "model/ini_file.h"
#include "model/server_list.h"
#include "model/station_dir.h"
#include "model/text.h"
#include "probe/cancel_token.h"
#include "probe/probe.h"
#include "probe/standalone_host.h"

namespace zarnik {

namespace {

struct ProbeArgs {
    std::string address;
    std::optional<std::string> user, password;
    bool json = false;
};

bool parseProbeArgs(const std::vector<std::string>& args, ProbeArgs& out, std::string& error) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--json") {
            out.json = true;
        } else if (a == "--user" || a == "--password") {
            if (i + 1 >= args.size()) {
                error = a + " needs a value";
                return false;
            }
            (a == "--user" ? out.user : out.password) = args[++i];
        } else if (a.size() > 1 && a[0] == '-') {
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
    if (out.user.has_value() != out.password.has_value()) {
        error = "--user and --password go together";
        return false;
    }
    return true;
}

bool validUtf8(const std::string& s) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    for (std::size_t i = 0; i < s.size();) {
        unsigned char c = byte(i);
        std::size_t more = 0;
        unsigned char lo = 0x80, hi = 0xBF;  // range of the first continuation byte
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            more = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            return false;
        }
        if (i + more >= s.size()) return false;
        if (byte(i + 1) < lo || byte(i + 1) > hi) return false;
        for (std::size_t k = 2; k <= more; ++k) {
            if ((byte(i + k) & 0xC0) != 0x80) return false;
        }
        i += more + 1;
    }
    return true;
}

// Servers send single-byte texts in whatever code page they use; text that is not UTF-8 is
// read as Latin-1 so the output stays valid JSON.
std::string jsonString(const std::string& s) {
    const bool utf8 = validUtf8(s);
    std::string out = "\"";
    for (char ch : s) {
        auto c = static_cast<unsigned char>(ch);
        char buf[8];
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20 || (c >= 0x80 && !utf8)) {
                    std::snprintf(buf, sizeof buf, "\\u%04X", c);
                    out += buf;
                } else {
                    out += ch;
                }
        }
    }
    return out + "\"";
}

const char* const kCellNames[kColumnCount] = {"Server", "Description", "Song",
                                              "Status", "Listeners",   "Bitrate"};

std::vector<std::pair<const char*, const std::string*>> entryFields(const ServerEntry& e) {
    return {{"serverType", &e.serverType},     {"listeners", &e.listeners},
            {"maxListeners", &e.maxListeners}, {"bitrate", &e.bitrate},
            {"description", &e.description},   {"currentSong", &e.currentSong},
            {"trueLocation", &e.trueLocation}, {"status", &e.status},
            {"lastError", &e.lastError}};
}

void printJson(const RowView& v, std::ostream& out) {
    out << "{";
    for (const auto& [name, value] : entryFields(v.entry)) {
        out << "\"" << name << "\": " << jsonString(*value) << ", ";
    }
    out << "\"cells\": [";
    for (std::size_t i = 0; i < kColumnCount; ++i) {
        out << (i ? ", " : "") << jsonString(v.cells[i]);
    }
    out << "], \"icon\": " << v.icon << "}\n";
}

// Every value here is the server's own text: one line each, no escapes onto the terminal.
void printText(const RowView& v, std::ostream& out) {
    for (const auto& [name, value] : entryFields(v.entry)) {
        out << name << ": " << blankControls(*value) << "\n";
    }
    for (std::size_t i = 0; i < kColumnCount; ++i) {
        out << "cell " << kCellNames[i] << ": " << blankControls(v.cells[i]) << "\n";
    }
    out << "icon: " << v.icon << "\n";
}

}  // namespace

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
    IniFile ini;
    ini.load(StationDir::locate(cl.dir).ini());
    AppSettings settings;
    settings.load(ini);

    ServerList list;
    if (list.add(args.address) != ServerList::AddResult::Added) {
        err << "zarnik: '" << args.address << "' is not an address to probe\n";
        return 2;
    }
    RowHandle row = list.row(0);
    if (args.user) {
        std::lock_guard lock(row->listGuard);
        row->entry.authUser = *args.user;
        row->entry.authPassword = *args.password;
    }

    StandaloneProbeHost host(list, settings.TouchInterval, std::move(ini));
    CancelToken cancel;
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

// zarnik status: what the running station is doing, its totals and its services' status words.
#include <ostream>
#include <utility>

#include "app/ask_station.h"
#include "app/commands.h"
#include "model/station_dir.h"

namespace zarnik {

namespace {

// The reply's KEY=VALUE fields, separated by tabs.
std::vector<std::pair<std::string, std::string>> replyFields(const std::string& text) {
    // Pieces are cut at tabs and only those holding "=" are kept; the key ends at the first "=",
    // so "a=b=c" gives key "a" and value "b=c".
    std::vector<std::pair<std::string, std::string>> fields;
    std::size_t start = 0;
    // "<=" lets the last piece, after the final tab, be read. start then passes size() and the
    // loop ends. An empty reply yields no fields.
    while (start <= text.size()) {
        std::size_t end = text.find('\t', start);
        if (end == std::string::npos) end = text.size();
        const std::string f = text.substr(start, end - start);
        const std::size_t eq = f.find('=');
        if (eq != std::string::npos) fields.emplace_back(f.substr(0, eq), f.substr(eq + 1));
        start = end + 1;
    }
    return fields;
}

}  // namespace

// Lines are printed in the order the reply gives the fields, and unknown keys are skipped.
int cmdStatus(const CommandLine& cl, std::ostream& out, std::ostream& err) {
    if (!cl.args.empty()) {
        err << "Usage: zarnik [--dir DIR] status\n";
        return 2;
    }
    const StationDir dir = StationDir::locate(cl.dir);
    const std::optional<std::string> reply = askStation(dir, "status", err);
    if (!reply) return 1;
    std::string listeners, capacity;
    for (const auto& [key, value] : replyFields(*reply)) {
        if (key == "logging") out << "Logging: " << value << "\n";
        if (key == "next")
            out << "Next check: " << (value == "-" ? "-" : "in " + value + " s") << "\n";
        // listeners is only remembered here and printed together with capacity. If the reply sends
        // capacity first, the line shows an empty count, e.g. "Listeners: /50".
        if (key == "listeners") listeners = value;
        if (key == "capacity") out << "Listeners: " << listeners << "/" << value << "\n";
        if (key == "average") out << "Average listeners: " << value << "\n";
        if (key == "checks") out << "Checks: " << value << "\n";
        if (key == "online") out << "Time online: " << value << " s\n";
        if (key == "transferred") out << "Transferred: " << value << " kbit\n";
        if (key == "listening") out << "Listening time: " << value << " s\n";
        if (key == "web") out << "Web service: " << value << "\n";
        if (key == "script") out << "Script service: " << value << "\n";
        if (key == "log") out << "Log service: " << value << "\n";
        if (key == "ftp") out << "FTP: " << value << "\n";
        if (key == "alert") out << "Last alert: " << value << "\n";
    }
    return 0;
}

}  // namespace zarnik

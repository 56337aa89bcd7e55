// zarnik query SELECTOR [ROW]: asks the station running on the station directory for a number.
#include <charconv>
#include <ostream>

#include "app/ask_station.h"
#include "app/commands.h"
#include "model/station_dir.h"

namespace zarnik {

namespace {

// True only when from_chars consumes the whole text as a decimal int that fits, so "12x", "+5" and
// "99999999999" are refused.
bool isInt(const std::string& text) {
    int v = 0;
    const char* end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, v);
    return !text.empty() && ec == std::errc() && p == end;
}

}  // namespace

int cmdQuery(const CommandLine& cl, std::ostream& out, std::ostream& err) {
    // Exit code 2 means bad usage: no selector, more than two arguments, or either argument not an
    // integer.
    if (cl.args.empty() || cl.args.size() > 2 || !isInt(cl.args[0]) ||
        (cl.args.size() == 2 && !isInt(cl.args[1]))) {
        err << "Usage: zarnik [--dir DIR] query SELECTOR [ROW]\n"
               "  0 version, 100 rows, 101 default row, 102 listeners, 103 capacity,\n"
               "  104 bitrate; ROW -1 (the default) means the whole list\n";
        return 2;
    }
    const StationDir dir = StationDir::locate(cl.dir);
    // Without a ROW the request carries "-1", so "zarnik query 101" sends "query 101 -1"; the
    // argument text is passed as the user typed it.
    std::string request = "query " + cl.args[0] + " " + (cl.args.size() == 2 ? cl.args[1] : "-1");
    const std::optional<std::string> reply = askStation(dir, request, err);
    // err goes to askStation for any reason, and nothing more is printed here.
    if (!reply) return 1;
    out << *reply << "\n";
    return 0;
}

}  // namespace zarnik

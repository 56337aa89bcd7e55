/*
 * Answers one-line text requests sent to a running station: status, query, add, remove, default
 * and config. handleStationRequest splits a request into a command and blank-separated words and
 * dispatches to them; every reply starts with "ok" or "error". Changes run inside station.call as
 * one station command, and a change the station took but could not save is answered as an error.
 * The status reply is built from one fresh snapshot as key=value fields.
 */
#include "monitor/query_requests.h"

#include <charconv>
#include <cstdio>
#include <sstream>
#include <vector>

#include "model/setting_keys.h"
#include "model/station_dir.h"
#include "monitor/station.h"

namespace zarnik {

namespace {

// The whole text must be a number: "12" passes, while "", " 12", "12x", "+3" and values past int's
// range fail.
bool parseInt(const std::string& text, int& value) {
    const char* end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, value);
    return !text.empty() && ec == std::errc() && p == end;
}

// "1 row", but "0 rows" and "2 rows".
std::string rowsText(std::size_t n) {
    return std::to_string(n) + (n == 1 ? " row" : " rows");
}

// The row number and its Server column text; callers pass an index of the snapshot's rows.
std::string rowText(const StationSnapshot& snapshot, int row) {
    return std::to_string(row) + " " +
           snapshot.cells[static_cast<std::size_t>(row)][static_cast<std::size_t>(Column::Server)];
}

// A setting kept in a file of its own (the media folder): written now, taken by the service
// that reads it at its next start.
std::string ownFileRequest(Station& station, const SettingKey& key, const std::string& value) {
    // Parsed into a throwaway settings object only to check the value.
    AppSettings unused;
    std::string why;
    if (!parseSetting(key, value, unused, &why))
        return "error " + std::string(key.name) + ": " + why + " Nothing was changed.";
    if (station.stationDir().empty()) return "error this station keeps no files";
    const StationDir dir(station.stationDir());
    if (!key.file->write(dir, value, &why))
        return "error " + std::string(key.name) + " was not saved: " + why;
    // The reply echoes what the file holds after writing, not the text sent.
    return "ok " + std::string(key.name) + "=" + key.file->read(dir) +
           "; the web service takes it at its next start";
}

// One setting changed as the options dialog would change it: checked, applied in the dialog's
// order on the station thread, and saved.
std::string configRequest(Station& station, const std::string& request) {
    // The key starts after the first "config" (6 characters) and any blanks, so "config  FtpPort
    // 2121" yields at on the F.
    std::size_t at = request.find_first_not_of(" \t", request.find("config") + 6);
    if (at == std::string::npos) return "error usage: config KEY VALUE";
    // The key ends at the next blank; the value is the rest of the line after that blank, inner
    // blanks kept, so "config FtpFile a b.html" gives the value "a b.html". A key alone gives an
    // empty value.
    const std::size_t keyEnd = request.find(' ', at);
    const std::string name = request.substr(at, keyEnd == std::string::npos ? keyEnd : keyEnd - at);
    const std::string value = keyEnd == std::string::npos ? "" : request.substr(keyEnd + 1);
    const SettingKey* key = findSettingKey(name);
    if (!key) return "error there is no setting '" + name + "'";
    if (key->file) return ownFileRequest(station, *key, value);
    std::string reply;
    station.call([&] {
        // Starts from the current settings, so only this one key differs from what the station
        // runs with.
        AppSettings next = *station.freshSnapshot()->settings;
        std::string why;
        if (!parseSetting(*key, value, next, &why)) {
            reply = "error " + std::string(key->name) + ": " + why + " Nothing was changed.";
            return;
        }
        station.applySettings(next);
        // The shown value is read back from the station after applySettings, so the reply tells
        // what the station actually holds.
        const std::string shown =
            std::string(key->name) + "=" + showSetting(*key, *station.freshSnapshot()->settings);
        // Taken by the running station but lost at its next start: the sender must hear of it.
        if (!station.saveFailure().empty()) {
            reply = "error " + shown + " was applied but not saved: " + station.saveFailure();
            return;
        }
        reply = "ok " + shown;
        // A web port change also reports the web service's word (index 0, the one status shows as
        // "web") and its error, if any.
        if (key->integer == &AppSettings::WebAdminPort) {
            reply += "; web service: " + station.freshSnapshot()->serviceWords[0];
            const std::string why = station.webServiceError();
            if (!why.empty()) reply += " (" + why + ")";
        }
    });
    return reply;
}

// A value of the status reply: tabs and line breaks would split the reply, and a peer's long
// message must not push it past what a client reads as one line.
std::string field(const std::string& key, const std::string& value) {
    // A 300-character message is cut to 240 characters followed by "...".
    constexpr std::size_t kMaxValue = 240;
    std::string out = key + "=";
    for (char c : value.substr(0, kMaxValue))
        out += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? ' ' : c;
    if (value.size() > kMaxValue) out += "...";
    return out;
}

std::string statusReply(Station& station) {
    const SnapshotPtr snap = station.freshSnapshot();
    const AppSettings& s = *snap->settings;
    const ListTotals& t = snap->totals;
    std::string next = "-";
    if (snap->logging) {
        // The tick that finds cycleTick at the touch interval starts the next cycle.
        const int left = s.TouchInterval - snap->cycleTick + 1;
        next = std::to_string(left < 1 ? 1 : left);
    }
    char average[32];
    std::snprintf(average, sizeof average, "%.1f", static_cast<double>(t.averageListeners));
    const std::string fields[] = {
        field("logging", snap->logging ? "on" : "off"),
        field("next", next),
        field("listeners", std::to_string(snap->sums.listeners)),
        field("capacity", std::to_string(snap->sums.capacity)),
        field("average", average),
        field("checks", std::to_string(t.touchCount)),
        field("online", std::to_string(t.timeOnline)),
        field("transferred", std::to_string(t.totalTransferred)),
        field("listening", std::to_string(t.listenerSeconds)),
        field("web", snap->serviceWords[0]),
        field("script", snap->serviceWords[1]),
        field("log", snap->serviceWords[2]),
        field("ftp", snap->serviceWords[3]),
        field("alert", snap->lastAlert),
    };
    std::string reply = "ok";
    // The first field follows "ok" after a blank and the rest are tab-separated: "ok
    // logging=on\tnext=3\t...".
    for (const std::string& f : fields) reply += (reply == "ok" ? " " : "\t") + f;
    return reply;
}

}  // namespace

std::string handleStationRequest(Station& station, const std::string& request) {
    // Words are split on any whitespace; the first is the command.
    std::istringstream in(request);
    std::string command;
    in >> command;
    std::vector<std::string> args;
    for (std::string w; in >> w;) args.push_back(w);

    if (command == "status") return statusReply(station);
    if (command == "query") {
        int selector = 0, row = -1;
        // One or two integer words; without the second, row stays -1.
        if (args.empty() || args.size() > 2 || !parseInt(args[0], selector) ||
            (args.size() == 2 && !parseInt(args[1], row)))
            return "error usage: query SELECTOR [ROW]";
        return "ok " + std::to_string(station.query(selector, row));
    }
    if (command == "add") {
        // The address is the rest of the line, so that one holding blanks arrives whole.
        std::string address = request.substr(request.find("add") + 3);
        address.erase(0, address.find_first_not_of(" \t"));
        if (address.empty()) return "error usage: add ADDRESS";
        std::string reply;
        // One station command, so the row read back is the one this request added.
        station.call([&] {
            int existing = -1;
            switch (station.addServer(address, &existing)) {
                case ServerList::AddResult::Added: {
                    // Saved, so published: the snapshot holds the new row last.
                    const SnapshotPtr snap = station.snapshot();
                    const std::string row =
                        rowText(*snap, static_cast<int>(snap->servers.size()) - 1);
                    reply = station.saveFailure().empty()
                                ? "ok added " + row
                                : "error row " + row + " was added but the list was not saved: " +
                                      station.saveFailure();
                    break;
                }
                case ServerList::AddResult::Duplicate:
                    // A duplicate is answered with "ok" and the row that already holds the
                    // address.
                    reply = "ok duplicate " + rowText(*station.snapshot(), existing);
                    break;
                case ServerList::AddResult::Empty:
                    reply = "error empty";
                    break;
                case ServerList::AddResult::Full:
                    reply = "error full";
                    break;
                case ServerList::AddResult::Invalid:
                    // The reason is worked out again from the normalized address.
                    reply = std::string("error ") + addressProblem(normalizeAddress(address));
                    break;
            }
        });
        return reply;
    }
    if (command == "remove" || command == "default") {
        int row = -1;
        if (args.size() != 1 || !parseInt(args[0], row)) return "error usage: " + command + " ROW";
        bool done = false;
        std::string unsaved;
        station.call([&] {
            // The save failure is read only when the change was made.
            done = command == "remove" ? station.removeServer(row) : station.setDefaultServer(row);
            if (done) unsaved = station.saveFailure();
        });
        // The reply gives the list's size, as in "the list has 1 row".
        if (!done)
            return "error there is no row " + args[0] + "; the list has " +
                   rowsText(station.freshSnapshot()->servers.size());
        const std::string what = (command == "remove" ? "removed " : "default ") + args[0];
        // Done in the running station, but its list file did not take the change.
        if (!unsaved.empty()) return "error " + what + ", but the list was not saved: " + unsaved;
        return "ok " + what;
    }
    if (command == "config") return configRequest(station, request);
    return "error unknown request";
}

}  // namespace zarnik

/*
 * Keeps a station's settings, session and auth list entries in its station directory through the
 * model's file helpers. A failed save reaches the report callback with a prefix, and save also
 * hands the reason back through `why`.
 */
#include "monitor/file_store.h"

#include "model/station_files.h"

namespace zarnik {

bool FileStore::save(const AppSettings& settings, ServerList& list, const ListTotals& totals,
                     std::string* why) {
    std::string error;
    if (saveSettingsAndSession(dir_, settings, list, totals, sink_, &error)) return true;
    if (report_) report_("Settings or session not saved: " + error);
    if (why) *why = error;
    return false;
}

void FileStore::saveSession(const AppSettings& settings, ServerList& list,
                            const ListTotals& totals) {
    std::string why;
    // Any result other than Ok counts as a failure; the reason is only reported, never returned.
    if (zarnik::saveSession(dir_, settings, list, totals, sink_, &why) != SessionResult::Ok &&
        report_)
        report_("Session not saved: " + why);
}

std::string FileStore::authListGet(const std::string& key, const std::string& def) {
    return readStationIni(dir_, "AuthList", key, def);
}

void FileStore::authListSet(const std::string& key, const std::string& value) {
    writeStationIni(dir_, "AuthList", key, value);
}

}  // namespace zarnik

/*
 * Loads and saves a station's znk.ini settings and its session file in the station folder, and
 * writes single-entry play files there. Each read or rewrite of znk.ini in this file holds one
 * process-wide lock, so two rewrites from this process cannot interleave and drop each other's
 * keys. A rewrite first loads the existing file, so other sections and lines keep their place. It
 * refuses to write when the file exists but cannot be read. saveSettingsAndSession writes the
 * session only after the settings are saved, and openListFiles saves through it once the list is
 * replaced.
 */
#include "model/station_files.h"

#include <mutex>

#include "model/ini_file.h"
#include "model/setting_keys.h"

namespace zarnik {

namespace {

std::mutex& iniLock() {
    static std::mutex m;
    return m;
}

// Reads znk.ini before it is rewritten. False when it exists but cannot be read: writing then
// would lose whatever else the unreadable file holds.
bool loadForRewrite(const StationDir& dir, IniFile& ini, std::string* error) {
    std::error_code ec;
    if (!ini.load(dir.ini()) && std::filesystem::exists(dir.ini(), ec)) {
        if (error) *error = "Cannot read " + dir.ini().string();
        return false;
    }
    return true;
}

}  // namespace

bool loadSettings(const StationDir& dir, AppSettings& settings) {
    IniFile ini;
    bool read;
    {
        // The lock covers only the file read; readSettings then works on the loaded copy, so a
        // missing or unreadable file gives every key its default and only the return value tells
        // the difference.
        std::lock_guard lock(iniLock());
        read = ini.load(dir.ini());
    }
    readSettings(ini, settings);
    return read;
}

bool saveSettings(const StationDir& dir, const AppSettings& settings, std::string* error) {
    std::lock_guard lock(iniLock());
    IniFile ini;
    if (!loadForRewrite(dir, ini, error)) return false;
    writeSettings(settings, ini);
    return ini.save(dir.ini(), error);
}

bool saveSettingKey(const StationDir& dir, const AppSettings& settings, std::string_view key,
                    std::string* error) {
    std::lock_guard lock(iniLock());
    IniFile ini;
    if (!loadForRewrite(dir, ini, error)) return false;
    // Builds the whole section in a scratch file and copies just `key` from it, so the key gets
    // the exact text and `persist` rule writeSettings would apply, while every other key in
    // znk.ini stays as it is on disk.
    IniFile all;
    writeSettings(settings, all);
    constexpr const char* kSection = "Configuration";
    if (all.has(kSection, key)) {
        ini.set(kSection, key, all.get(kSection, key));
    } else {
        // writeSettings left the key out (say, a WhenNotDefault key at its default), so it is
        // removed here as a full save would remove it.
        ini.remove(kSection, key);
    }
    return ini.save(dir.ini(), error);
}

SessionResult loadSession(const StationDir& dir, const AppSettings& settings, ServerList& list,
                          ListTotals& totals, const MessageSink& sink) {
    SessionResult r = readSessionFile(dir.session(), list, totals, settings.Ssd, sink);
    list.fixDefault();
    return r;
}

SessionResult saveSession(const StationDir& dir, const AppSettings& settings, ServerList& list,
                          const ListTotals& totals, const MessageSink& sink, std::string* error) {
    return writeSessionFile(dir.session(), list, totals, settings.Ssd, sink, error,
                            FileAccess::Private);
}

bool saveSettingsAndSession(const StationDir& dir, const AppSettings& settings, ServerList& list,
                            const ListTotals& totals, const MessageSink& sink, std::string* error) {
    // The two files go together: a session is not written beside settings that could not be,
    // so that the next start never pairs a new list with old settings (or their defaults).
    std::string settingsError;
    if (!saveSettings(dir, settings, &settingsError)) {
        if (error) *error = settingsError + "; the session was not written either";
        return false;
    }
    return saveSession(dir, settings, list, totals, sink, error) == SessionResult::Ok;
}

OpenResult openListFiles(const StationDir& dir, const std::vector<std::filesystem::path>& files,
                         const AppSettings& settings, ServerList& list, ListTotals& totals,
                         const MessageSink& sink) {
    OpenResult result;
    // The list is emptied first, so the files' entries replace the current ones; each path gets
    // one result, in order.
    list.clear();
    result.files.reserve(files.size());
    for (const auto& f : files) {
        result.files.push_back(loadListFile(f, list, totals, settings.Ssd, sink));
    }
    list.fixDefault();
    // The save runs whatever the single files gave.
    result.saved = saveSettingsAndSession(dir, settings, list, totals, sink, &result.saveError);
    return result;
}

std::filesystem::path writePlayFile(const StationDir& dir, const AppSettings& settings,
                                    ServerList& list, std::size_t row, bool quick) {
    // Quick play always writes tmp.pls, otherwise the extension follows SPF; one fixed name per
    // extension, so each call overwrites the previous file.
    std::filesystem::path path =
        dir.file("tmp." + (quick ? std::string("pls") : listenFormatExtension(settings.SPF)));
    ListWriteOptions options;
    options.singleEntry = true;
    options.row = row;
    options.titleFallback = !quick;
    options.access = FileAccess::Private;
    if (writeListFile(path, list, ListTotals{}, settings.Ssd, options) !=
        ListWriteResult::Written) {
        return {};
    }
    return path;
}

std::string readStationIni(const StationDir& dir, std::string_view section, std::string_view key,
                           std::string_view def) {
    IniFile ini;
    std::lock_guard lock(iniLock());
    // The load result is ignored: a missing or unreadable file gives `def`.
    ini.load(dir.ini());
    return ini.get(section, key, def);
}

bool writeStationIni(const StationDir& dir, std::string_view section, std::string_view key,
                     std::string_view value) {
    std::lock_guard lock(iniLock());
    IniFile ini;
    std::error_code ec;
    // The same refusal as loadForRewrite, without a message.
    if (!ini.load(dir.ini()) && std::filesystem::exists(dir.ini(), ec)) return false;
    if (!ini.set(section, key, value)) return false;
    return ini.save(dir.ini());
}

}  // namespace zarnik

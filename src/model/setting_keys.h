#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "model/app_settings.h"

namespace zarnik {

class IniFile;
class StationDir;

// How a setting is typed and stored.
enum class SettingKind {
    Integer,  // decimal text, within [min, max]
    Choice,   // an index into `choices`, given as the index or the choice's name
    Flag,     // "TRUE" / "FALSE"
    Text,     // plain text
    Encoded,  // plain text in memory, Base64 in the file
};

// Whether the web administration page may change a key. Only keys a browser may safely set:
// no user names or passwords (nor addresses their holders are sent to), no files or folders,
// nothing that decides who reaches the web service or where it listens.
enum class WebUse {
    None,    // changed only by `zarnik config` and the options dialog
    Shown,   // changed on the page, its value shown there
    Hidden,  // changed on the page, its value never shown (a webhook address carries a token)
};

// When a new value takes effect while the station runs: the stages are taken one after another
// in the options dialog's order, each at once under the settings' lock.
enum class ApplyStage : std::uint8_t {
    General,  // read where they are used (checks, posts, the list's columns)
    Tray,     // the tray picture is redrawn for it
    Ftp,
    WebPort,  // the web service moves to a new port (port 0: stopped)
    Web,      // read by the web service at every request
    Alerts,   // read at every cycle and service change; queued alerts take them at once
};
inline constexpr ApplyStage kApplyStages[] = {ApplyStage::General, ApplyStage::Tray,
                                              ApplyStage::Ftp,     ApplyStage::WebPort,
                                              ApplyStage::Web,     ApplyStage::Alerts};

// When a key of "Configuration" is written to znk.ini. A key left unwritten is removed, so its
// default applies at the next load and files of stations that never set it stay as they were.
enum class Persist : std::uint8_t {
    Always,
    WhenSet,         // text: only when not empty
    WhenNotDefault,  // only when not at its default
    WithAlerts,      // the alert keys together, once any of them is not at its default
};

// A key kept in a file of its own instead of znk.ini's "Configuration" section.
struct SettingFile {
    const char* fileName;
    std::string (*read)(const StationDir& dir);
    bool (*write)(const StationDir& dir, const std::string& value, std::string* error);
};

// One key as the operator sees it: its name, how it is checked, and where it lives. Keys of
// "Configuration" are fields of AppSettings; a key with `file` set has its own storage.
struct SettingKey {
    const char* name;
    SettingKind kind;
    std::int32_t AppSettings::*integer = nullptr;  // Integer, Choice
    bool AppSettings::*flag = nullptr;             // Flag
    std::string AppSettings::*text = nullptr;      // Text, Encoded
    std::int32_t min = 0;
    std::int32_t max = 0;
    std::span<const char* const> choices{};
    bool secret = false;    // shown as "********"
    bool readOnly = false;  // read and held, never written by the program
    const SettingFile* file = nullptr;
    WebUse web = WebUse::None;
    // Text only: nullptr when the value is fine, else the operator's message.
    const char* (*check)(std::string_view value) = nullptr;
    // Text only: how a value that is set is shown when it is not shown whole; nullptr: whole.
    std::string (*shown)(std::string_view value) = nullptr;
    Persist persist = Persist::Always;
    ApplyStage stage = ApplyStage::General;
    // The key's text when znk.ini lacks it (Encoded: as stored); nullptr: the field's default.
    const char* storedDefault = nullptr;
    // Text only: a value `check` refuses reads as empty (it is sent on as it is).
    bool dropInvalidOnLoad = false;
    // The station changes it itself: an edit that left it alone keeps the station's value.
    bool stationMayChange = false;
};

inline constexpr const char* kMaskedSecret = "********";
// The shortest web password the settings take (empty brings the built-in one back).
inline constexpr std::size_t kMinWebPassword = 8;

// Every key, in the order of the settings file.
std::span<const SettingKey> settingKeys();
// The key named `name`, matched without regard to ASCII case; nullptr when there is none.
const SettingKey* findSettingKey(std::string_view name);

// The value as the operator sees it: numbers in decimal, flags as "TRUE"/"FALSE", user names
// decoded, passwords masked (empty stays empty; the built-in web password says so), a webhook
// address by its origin only.
std::string showSetting(const SettingKey& key, const AppSettings& settings);

// Checks `value` as the options dialog and the settings file would take it and, when it is
// good, puts it into `settings` in the form a reload of the file would give back (so that what
// runs is what is stored). False with a message for the operator, `settings` unchanged.
bool parseSetting(const SettingKey& key, std::string_view value, AppSettings& settings,
                  std::string* error);

// The administration page's answer to a key it does not offer.
inline constexpr const char* kNotFromTheWebMessage =
    "This setting is not changed from the web page; use zarnik config or the Options dialog.";

// The key named `name` checked and put into `settings` as parseSetting does, for the web
// administration page: only keys it offers. False with the operator's message, prefixed by the
// key's name as `zarnik config` says it ("TouchInterval: Please enter ...").
bool parseWebSetting(std::string_view name, std::string_view value, AppSettings& settings,
                     std::string* error);

// What the administration page shows of `key`'s value: showSetting's text, or for a hidden
// key only whether it is set.
std::string showWebSetting(const SettingKey& key, const AppSettings& settings);

// The values `key` takes, for a hint beside its field: "1 to 65535", "TRUE or FALSE",
// "0 (PLS), 1 (M3U), ..."; empty for text.
std::string settingHint(const SettingKey& key);

// Copies the one field of `key` from `from` into `to`.
void copySetting(const SettingKey& key, const AppSettings& from, AppSettings& to);

// Puts every number outside its key's range back to the key's default, so that a hand-edited
// znk.ini cannot run, say, a check every second (TouchInterval 0) or a web service that turns
// every client away (WebAdminMaxUser 0).
void keepWithinRules(AppSettings& settings);

// What an editor of `opened` hands back, put onto `current`: only the keys whose value in
// `edited` differs from `opened`, so that a value the station changed meanwhile (the log
// service's interval) survives an editor that left it alone.
AppSettings takeChanges(const AppSettings& current, const AppSettings& opened,
                        const AppSettings& edited);

// Every key of section "Configuration" from `ini`, a missing one at its default; numbers out of
// their range at their default too (keepWithinRules).
void readSettings(const IniFile& ini, AppSettings& settings);
// Every key into section "Configuration" of `ini`, in the order of settingKeys(); each key's
// `persist` says whether it is written or removed. Read-only keys and keys kept in a file of
// their own are left as they are. Other sections and lines keep their place.
void writeSettings(const AppSettings& settings, IniFile& ini);

// The keys of `stage` taken from `next` into `into` (the running settings); `old` is what ran
// before the change, for keys the station changes itself.
void takeStage(ApplyStage stage, const AppSettings& next, const AppSettings& old,
               AppSettings& into);

// `settings` as saving and loading znk.ini would give it back: surrounding blanks of plain text
// dropped, an encoded value the file cannot hold back at its default.
AppSettings storedForm(const AppSettings& settings);

}  // namespace zarnik

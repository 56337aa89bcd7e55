#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "model/app_settings.h"

namespace zarnik {

class StationDir;

// How a setting is typed and stored.
enum class SettingKind {
    Integer,  // decimal text, within [min, max]
    Choice,   // an index into `choices`, given as the index or the choice's name
    Flag,     // "TRUE" / "FALSE"
    Text,     // plain text
    Encoded,  // plain text in memory, Base64 in the file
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
    // Text: a further check of a value that is not empty; false with a message.
    bool (*check)(std::string_view value, std::string* error) = nullptr;
};

inline constexpr const char* kMaskedSecret = "********";
// The shortest web password the settings take (empty brings the built-in one back).
inline constexpr std::size_t kMinWebPassword = 8;

// Every key, in the order of the settings file.
std::span<const SettingKey> settingKeys();
// The key named `name`, matched without regard to ASCII case; nullptr when there is none.
const SettingKey* findSettingKey(std::string_view name);

// The value as the operator sees it: numbers in decimal, flags as "TRUE"/"FALSE", user names
// decoded, passwords masked (empty stays empty; the built-in web password says so).
std::string showSetting(const SettingKey& key, const AppSettings& settings);

// Checks `value` as the options dialog and the settings file would take it and, when it is
// good, puts it into `settings` in the form a reload of the file would give back (so that what
// runs is what is stored). False with a message for the operator, `settings` unchanged.
bool parseSetting(const SettingKey& key, std::string_view value, AppSettings& settings,
                  std::string* error);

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

// `settings` as saving and loading znk.ini would give it back: surrounding blanks of plain text
// dropped, an encoded value the file cannot hold back at its default.
AppSettings storedForm(const AppSettings& settings);

}  // namespace zarnik

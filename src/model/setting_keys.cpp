#include "model/setting_keys.h"

#include <array>
#include <charconv>
#include <limits>

#include "model/ini_file.h"
#include "model/media_folder_file.h"
#include "model/service_url.h"
#include "model/station_dir.h"
#include "model/text.h"
#include "model/webhook_url.h"

namespace zarnik {

namespace {

constexpr std::int32_t kIntMax = std::numeric_limits<std::int32_t>::max();

constexpr std::array<const char*, 5> kListenFormats{"PLS", "M3U", "B4S", "ASX", "RAM"};
constexpr std::array<const char*, 4> kTrayModes{"Zarnik Icon", "Status / Alerts", "Server Status",
                                                "Listener Graph"};

// The password a fresh settings file gives: known to everyone, so it is marked when shown.
constexpr const char* kBuiltInWebPassword = "BNqNfpRs";

constexpr SettingKey integer(const char* name, std::int32_t AppSettings::*field, std::int32_t min,
                             std::int32_t max) {
    SettingKey k{name, SettingKind::Integer};
    k.integer = field;
    k.min = min;
    k.max = max;
    return k;
}

constexpr SettingKey choice(const char* name, std::int32_t AppSettings::*field,
                            std::span<const char* const> names) {
    SettingKey k{name, SettingKind::Choice};
    k.integer = field;
    k.min = 0;
    k.max = static_cast<std::int32_t>(names.size()) - 1;
    k.choices = names;
    return k;
}

constexpr SettingKey flag(const char* name, bool AppSettings::*field) {
    SettingKey k{name, SettingKind::Flag};
    k.flag = field;
    return k;
}

constexpr SettingKey text(const char* name, std::string AppSettings::*field,
                          SettingKind kind = SettingKind::Text, bool secret = false) {
    SettingKey k{name, kind};
    k.text = field;
    k.secret = secret;
    return k;
}

constexpr SettingKey checked(SettingKey k, const char* (*check)(std::string_view)) {
    k.check = check;
    return k;
}

constexpr SettingKey shownAs(SettingKey k, std::string (*shown)(std::string_view)) {
    k.shown = shown;
    return k;
}

// An address with everything after its host masked, and any user and password dropped:
// "https://hooks.example/********".
std::string maskedUrl(std::string_view url) {
    const std::size_t scheme = url.find("://");
    if (scheme == std::string_view::npos) return kMaskedSecret;
    const std::size_t from = scheme + 3;
    std::string_view authority = url.substr(from, url.find_first_of("/?#", from) - from);
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    return std::string(url.substr(0, from)) + std::string(authority) + "/" + kMaskedSecret;
}

// The script's address may carry its key in the path or query: shown as the webhook's is, unless
// nothing follows its host.
std::string maskedScriptUrl(std::string_view url) {
    const std::size_t scheme = url.find("://");
    if (scheme != std::string_view::npos &&
        url.find_first_of("/?#", scheme + 3) == std::string_view::npos)
        return std::string(url);
    return maskedUrl(url);
}

constexpr SettingKey readOnly(SettingKey k) {
    k.readOnly = true;
    return k;
}

constexpr SettingKey web(SettingKey k, WebUse use = WebUse::Shown) {
    k.web = use;
    return k;
}

constexpr SettingKey persisted(SettingKey k, Persist persist) {
    k.persist = persist;
    return k;
}

// Written only when set, so that files of stations that never use them stay as they were.
constexpr SettingKey whenSet(SettingKey k) {
    return persisted(k, Persist::WhenSet);
}

constexpr SettingKey stationChanges(SettingKey k) {
    k.stationMayChange = true;
    return k;
}

constexpr SettingKey droppedWhenInvalid(SettingKey k) {
    k.dropInvalidOnLoad = true;
    return k;
}

constexpr SettingKey appliedIn(ApplyStage stage, SettingKey k) {
    k.stage = stage;
    return k;
}

constexpr SettingKey storedDefault(SettingKey k, const char* stored) {
    k.storedDefault = stored;
    return k;
}

constexpr SettingKey ownFile(const char* name, const SettingFile* file) {
    SettingKey k{name, SettingKind::Text};
    k.file = file;
    return k;
}

std::string readMediaFolder(const StationDir& dir) {
    return readMediaFolderFile(dir.root()).value_or("");
}

// A folder is taken only when the media directory could serve it; empty turns it off.
bool writeMediaFolder(const StationDir& dir, const std::string& value, std::string* error) {
    std::string why;
    if (value.find_first_not_of(" \t") != std::string::npos &&
        !checkMediaFolder(value, dir.root(), &why)) {
        if (error) *error = why;
        return false;
    }
    return writeMediaFolderFile(dir.root(), value, error);
}

constexpr SettingFile kMediaFolderSetting{kMediaFolderFile, readMediaFolder, writeMediaFolder};

const char* webhookUrlProblem(std::string_view value) {
    if (value.empty()) return nullptr;
    // The reasons are the parser's fixed texts; kept per thread for the caller to read.
    thread_local std::string why;
    WebhookTarget unused;
    return parseWebhookUrl(value, unused, &why) ? nullptr : why.c_str();
}

using A = AppSettings;
constexpr SettingKind kEncoded = SettingKind::Encoded;

// Ranges: a cycle needs at least a second; ports are what TCP can carry (the FTP page's old
// limit of 65999 would reach a different port than the one typed); at least one web client;
// at least one failed check before a server is offline for alerts.
// Offered on the web page: timings, the listen format and switches of the desktop and the
// publishers, alerts. Not: accounts and passwords, the script, log-service and FTP addresses
// (the accounts are sent there), files and folders, and the web service's own port, client
// limit, whether its pages ask for the password and which other sites may read them.
using S = ApplyStage;

// The stored defaults of the web login, in Base64 as a fresh file gives them.
constexpr const char* kDefaultWebAdminUser = "FNQiiA0=";
constexpr const char* kDefaultWebAdminPass = "Qk5xTmZwUnM=";

// Alerts are taken, and written to the file, as a pair.
constexpr SettingKey withAlerts(SettingKey k) {
    return appliedIn(S::Alerts, persisted(k, Persist::WithAlerts));
}

// The options dialog's order, which is also the order keys are added to a file lacking them.
const SettingKey kKeys[]{
    web(integer("TouchInterval", &A::TouchInterval, 1, kIntMax)),
    // The log service hands out its own report interval.
    stationChanges(web(integer("OnlineLogTouchInterval", &A::OnlineLogTouchInterval, 1, kIntMax))),
    web(choice("SPF", &A::SPF, kListenFormats)),
    appliedIn(S::Tray, web(choice("SysDisp", &A::SysDisp, kTrayModes))),
    readOnly(text("Flag", &A::Flag)),
    shownAs(checked(text("PHPurl", &A::PHPurl), scriptUrlProblem), maskedScriptUrl),
    web(flag("SendDetail", &A::SendDetail)),
    text("Username", &A::Username, kEncoded),
    text("Password", &A::Password, kEncoded, true),
    web(flag("LogAccount", &A::LogAccount)),
    web(flag("Sos", &A::Sos)),
    web(flag("Moc", &A::Moc)),
    web(flag("Ssd", &A::Ssd)),
    web(flag("Ssl", &A::Ssl)),
    web(flag("Rle", &A::Rle)),
    web(flag("Ebm", &A::Ebm)),
    appliedIn(S::Ftp, text("FtpUser", &A::FtpUser, kEncoded)),
    appliedIn(S::Ftp, text("FtpPass", &A::FtpPass, kEncoded, true)),
    appliedIn(S::Ftp, text("FtpServer", &A::FtpServer)),
    appliedIn(S::Ftp, integer("FtpPort", &A::FtpPort, 1, 65535)),
    appliedIn(S::Ftp, text("FtpFolder", &A::FtpFolder)),
    appliedIn(S::Ftp, text("FtpFile", &A::FtpFile)),
    appliedIn(S::Ftp, text("FtpTemplate", &A::FtpTemplate)),
    appliedIn(S::WebPort, integer("WebAdminPort", &A::WebAdminPort, 0, 65535)),
    appliedIn(S::Web, integer("WebAdminMaxUser", &A::WebAdminMaxUser, 1, kIntMax)),
    appliedIn(S::Web, web(flag("WebAdminAutoRefresh", &A::WebAdminAutoRefresh))),
    appliedIn(S::Web, storedDefault(text("WebAdminUser", &A::WebAdminUser, kEncoded),
                                    kDefaultWebAdminUser)),
    appliedIn(S::Web, storedDefault(text("WebAdminPass", &A::WebAdminPass, kEncoded, true),
                                    kDefaultWebAdminPass)),
    appliedIn(S::Web, flag("WebAdminAuthorizeAll", &A::WebAdminAuthorizeAll)),
    ownFile("MediaFolder", &kMediaFolderSetting),
    whenSet(text("TlsCaFile", &A::TlsCaFile)),
    whenSet(checked(text("LogServiceHost", &A::LogServiceHost), logServiceHostProblem)),
    // A chat service's webhook address carries its token: shown by its origin only.
    withAlerts(web(shownAs(checked(text("AlertWebhookUrl", &A::AlertWebhookUrl), webhookUrlProblem),
                           maskedUrl),
                   WebUse::Hidden)),
    withAlerts(web(integer("AlertAfterChecks", &A::AlertAfterChecks, 1, 1000))),
    // Sent as a header as it is: a hand-edited value browsers would not take is dropped.
    appliedIn(S::Web, droppedWhenInvalid(whenSet(
                          checked(text("WebCorsOrigin", &A::WebCorsOrigin), corsOriginProblem)))),
    // More than the web service ever holds at once would mean no share at all.
    appliedIn(S::Web, persisted(integer("WebClientsPerAddress", &A::WebClientsPerAddress, 1, 4096),
                                Persist::WhenNotDefault)),
};

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool sameIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

bool fail(std::string* error, std::string text) {
    if (error) *error = std::move(text);
    return false;
}

bool sameSetting(const SettingKey& k, const AppSettings& a, const AppSettings& b) {
    return (!k.integer || a.*k.integer == b.*k.integer) && (!k.flag || a.*k.flag == b.*k.flag) &&
           (!k.text || a.*k.text == b.*k.text);
}

constexpr const char* kSection = "Configuration";

std::string readText(const IniFile& ini, const SettingKey& k, const AppSettings& defaults) {
    if (!ini.has(kSection, k.name) && !k.storedDefault) return defaults.*k.text;
    std::string v = ini.get(kSection, k.name, k.storedDefault ? k.storedDefault : "");
    // A value the decoder refuses reads as empty text.
    if (k.kind == SettingKind::Encoded) v = base64Decode(v).value_or(std::string());
    if (k.dropInvalidOnLoad && k.check && k.check(v)) v.clear();
    return v;
}

bool written(const SettingKey& k, const AppSettings& settings, bool alertsSet) {
    switch (k.persist) {
        case Persist::Always:
            return true;
        case Persist::WhenSet:
            return !k.text || !(settings.*k.text).empty();
        case Persist::WhenNotDefault:
            return !sameSetting(k, settings, AppSettings{});
        case Persist::WithAlerts:
            return alertsSet;
    }
    return true;
}

bool parseInteger(const SettingKey& key, std::string_view value, std::int32_t& out,
                  std::string* error) {
    value = trim(value);
    const char* begin = value.data();
    const char* end = begin + value.size();
    if (!value.empty() && *begin == '+') ++begin;
    auto [p, ec] = std::from_chars(begin, end, out);
    if (value.empty() || ec == std::errc::invalid_argument || p != end)
        return fail(error, "Please enter an integer.");
    if (ec == std::errc::result_out_of_range || out < key.min || out > key.max) {
        return fail(error, "Please enter an integer between " + std::to_string(key.min) + " and " +
                               std::to_string(key.max) + ".");
    }
    return true;
}

bool parseChoice(const SettingKey& key, std::string_view value, std::int32_t& out,
                 std::string* error) {
    value = trim(value);
    for (std::size_t i = 0; i < key.choices.size(); ++i) {
        if (sameIgnoringCase(value, key.choices[i]) || value == std::to_string(i)) {
            out = static_cast<std::int32_t>(i);
            return true;
        }
    }
    return fail(error, "Please choose one of " + settingHint(key) + ".");
}

bool parseFlag(std::string_view value, bool& out, std::string* error) {
    value = trim(value);
    for (const char* yes : {"TRUE", "on", "yes", "1"}) {
        if (sameIgnoringCase(value, yes)) {
            out = true;
            return true;
        }
    }
    for (const char* no : {"FALSE", "off", "no", "0"}) {
        if (sameIgnoringCase(value, no)) {
            out = false;
            return true;
        }
    }
    return fail(error, "Please enter TRUE or FALSE.");
}

// Text the settings file can hold and give back as it was typed.
bool checkText(const SettingKey& key, std::string_view value, std::string* error) {
    for (char c : value) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) return fail(error, "Control characters cannot be stored.");
        if (key.kind == SettingKind::Encoded && u >= 0x80) {
            return fail(error,
                        "Only ASCII characters can be stored here; the settings file "
                        "would drop this value.");
        }
    }
    // A short web password is guessed quickly, even with guesses slowed down. Empty stays
    // allowed: it brings the built-in one back.
    if (key.kind == SettingKind::Encoded && key.text == &AppSettings::WebAdminPass &&
        !value.empty() && value.size() < kMinWebPassword)
        return fail(error, "The web password needs at least " + std::to_string(kMinWebPassword) +
                               " characters.");
    // A read gives back at most IniFile::kMaxRead characters of the stored form.
    const std::size_t stored =
        key.kind == SettingKind::Encoded ? (value.size() + 2) / 3 * 4 : trim(value).size();
    if (stored > IniFile::kMaxRead) {
        const std::size_t most =
            key.kind == SettingKind::Encoded ? IniFile::kMaxRead / 4 * 3 : IniFile::kMaxRead;
        return fail(error, "Please enter at most " + std::to_string(most) + " characters.");
    }
    return true;
}

}  // namespace

std::span<const SettingKey> settingKeys() {
    return kKeys;
}

const SettingKey* findSettingKey(std::string_view name) {
    for (const SettingKey& k : kKeys) {
        if (sameIgnoringCase(name, k.name)) return &k;
    }
    return nullptr;
}

std::string showSetting(const SettingKey& key, const AppSettings& settings) {
    if (key.file) return {};  // kept in its own file, not in AppSettings
    switch (key.kind) {
        case SettingKind::Integer:
        case SettingKind::Choice:
            return std::to_string(settings.*key.integer);
        case SettingKind::Flag:
            return settings.*key.flag ? "TRUE" : "FALSE";
        case SettingKind::Text:
        case SettingKind::Encoded:
            break;
    }
    const std::string& v = settings.*key.text;
    if (key.shown && !v.empty()) return key.shown(v);
    if (!key.secret || v.empty()) return v;
    if (key.text == &AppSettings::WebAdminPass && v == kBuiltInWebPassword)
        return std::string(kMaskedSecret) + " (the built-in default)";
    return kMaskedSecret;
}

bool parseSetting(const SettingKey& key, std::string_view value, AppSettings& settings,
                  std::string* error) {
    if (key.readOnly) {
        return fail(error, "Only read from the settings file; Zarnik never writes it.");
    }
    if (key.file) return checkText(key, value, error);
    AppSettings next = settings;
    switch (key.kind) {
        case SettingKind::Integer:
            if (!parseInteger(key, value, next.*key.integer, error)) return false;
            break;
        case SettingKind::Choice:
            if (!parseChoice(key, value, next.*key.integer, error)) return false;
            break;
        case SettingKind::Flag:
            if (!parseFlag(value, next.*key.flag, error)) return false;
            break;
        case SettingKind::Text:
        case SettingKind::Encoded:
            if (!checkText(key, value, error)) return false;
            if (key.check) {
                if (const char* problem = key.check(trim(value))) return fail(error, problem);
            }
            next.*key.text = std::string(value);
            break;
    }
    settings = storedForm(next);
    return true;
}

bool parseWebSetting(std::string_view name, std::string_view value, AppSettings& settings,
                     std::string* error) {
    const SettingKey* key = findSettingKey(name);
    if (!key || key->web == WebUse::None) return fail(error, kNotFromTheWebMessage);
    std::string why;
    if (parseSetting(*key, value, settings, &why)) return true;
    return fail(error, std::string(key->name) + ": " + why);
}

std::string showWebSetting(const SettingKey& key, const AppSettings& settings) {
    if (key.web != WebUse::Hidden) return showSetting(key, settings);
    return showSetting(key, settings).empty() ? "(empty)" : "(set; not shown)";
}

std::string settingHint(const SettingKey& key) {
    switch (key.kind) {
        case SettingKind::Integer:
            return std::to_string(key.min) + " to " + std::to_string(key.max);
        case SettingKind::Flag:
            return "TRUE or FALSE";
        case SettingKind::Choice: {
            std::string list;
            for (std::size_t i = 0; i < key.choices.size(); ++i)
                list += (i ? ", " : "") + std::to_string(i) + " (" + key.choices[i] + ")";
            return list;
        }
        case SettingKind::Text:
        case SettingKind::Encoded:
            break;
    }
    return {};
}

void copySetting(const SettingKey& key, const AppSettings& from, AppSettings& to) {
    if (key.integer) to.*key.integer = from.*key.integer;
    if (key.flag) to.*key.flag = from.*key.flag;
    if (key.text) to.*key.text = from.*key.text;
}

void keepWithinRules(AppSettings& settings) {
    const AppSettings defaults;
    for (const SettingKey& k : kKeys) {
        if (k.kind != SettingKind::Integer || !k.integer) continue;
        std::int32_t& v = settings.*k.integer;
        if (v < k.min || v > k.max) v = defaults.*k.integer;
    }
}

AppSettings takeChanges(const AppSettings& current, const AppSettings& opened,
                        const AppSettings& edited) {
    AppSettings out = current;
    for (const SettingKey& k : kKeys) {
        if (k.readOnly) continue;
        if (!sameSetting(k, edited, opened)) copySetting(k, edited, out);
    }
    return out;
}

void readSettings(const IniFile& ini, AppSettings& settings) {
    const AppSettings d;
    for (const SettingKey& k : kKeys) {
        if (k.file) continue;
        switch (k.kind) {
            case SettingKind::Integer:
            case SettingKind::Choice:
                settings.*k.integer = ini.getInt(kSection, k.name, d.*k.integer);
                break;
            case SettingKind::Flag:
                // Only the exact word is true, as the file has always been read.
                settings.*k.flag =
                    ini.get(kSection, k.name, d.*k.flag ? "TRUE" : "FALSE") == "TRUE";
                break;
            case SettingKind::Text:
            case SettingKind::Encoded:
                settings.*k.text = readText(ini, k, d);
                break;
        }
    }
    keepWithinRules(settings);
}

void writeSettings(const AppSettings& settings, IniFile& ini) {
    bool alertsSet = false;
    for (const SettingKey& k : kKeys) {
        if (k.persist == Persist::WithAlerts && !sameSetting(k, settings, AppSettings{}))
            alertsSet = true;
    }
    for (const SettingKey& k : kKeys) {
        if (k.file || k.readOnly) continue;
        if (!written(k, settings, alertsSet)) {
            ini.remove(kSection, k.name);
            continue;
        }
        switch (k.kind) {
            case SettingKind::Integer:
            case SettingKind::Choice:
                ini.set(kSection, k.name, std::to_string(settings.*k.integer));
                break;
            case SettingKind::Flag:
                ini.set(kSection, k.name, settings.*k.flag ? "TRUE" : "FALSE");
                break;
            case SettingKind::Text:
                ini.set(kSection, k.name, settings.*k.text);
                break;
            case SettingKind::Encoded:
                // Text the encoder refuses (empty, or holding a byte of 0x80 or more) is not
                // stored: the key goes, and its default applies at the next load.
                if (auto e = base64(settings.*k.text)) {
                    ini.set(kSection, k.name, *e);
                } else {
                    ini.remove(kSection, k.name);
                }
                break;
        }
    }
}

void takeStage(ApplyStage stage, const AppSettings& next, const AppSettings& old,
               AppSettings& into) {
    for (const SettingKey& k : kKeys) {
        if (k.stage != stage) continue;
        // Left alone by the edit: the station's own value, which may be newer, stays.
        if (k.stationMayChange && sameSetting(k, next, old)) continue;
        copySetting(k, next, into);
    }
}

AppSettings storedForm(const AppSettings& settings) {
    IniFile ini;
    writeSettings(settings, ini);
    AppSettings back;
    readSettings(ini, back);
    for (const SettingKey& k : kKeys) {
        if (k.readOnly) copySetting(k, settings, back);  // never written, held as read
    }
    return back;
}

}  // namespace zarnik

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
const std::array<SettingKey, 36> kKeys{
    web(integer("TouchInterval", &A::TouchInterval, 1, kIntMax)),
    web(integer("OnlineLogTouchInterval", &A::OnlineLogTouchInterval, 1, kIntMax)),
    web(choice("SPF", &A::SPF, kListenFormats)),
    web(choice("SysDisp", &A::SysDisp, kTrayModes)),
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
    text("FtpUser", &A::FtpUser, kEncoded),
    text("FtpPass", &A::FtpPass, kEncoded, true),
    text("FtpServer", &A::FtpServer),
    integer("FtpPort", &A::FtpPort, 1, 65535),
    text("FtpFolder", &A::FtpFolder),
    text("FtpFile", &A::FtpFile),
    text("FtpTemplate", &A::FtpTemplate),
    integer("WebAdminPort", &A::WebAdminPort, 0, 65535),
    integer("WebAdminMaxUser", &A::WebAdminMaxUser, 1, kIntMax),
    web(flag("WebAdminAutoRefresh", &A::WebAdminAutoRefresh)),
    text("WebAdminUser", &A::WebAdminUser, kEncoded),
    text("WebAdminPass", &A::WebAdminPass, kEncoded, true),
    flag("WebAdminAuthorizeAll", &A::WebAdminAuthorizeAll),
    ownFile("MediaFolder", &kMediaFolderSetting),
    text("TlsCaFile", &A::TlsCaFile),
    checked(text("LogServiceHost", &A::LogServiceHost), logServiceHostProblem),
    // A chat service's webhook address carries its token: shown by its origin only.
    web(shownAs(checked(text("AlertWebhookUrl", &A::AlertWebhookUrl), webhookUrlProblem),
                maskedUrl),
        WebUse::Hidden),
    web(integer("AlertAfterChecks", &A::AlertAfterChecks, 1, 1000)),
    checked(text("WebCorsOrigin", &A::WebCorsOrigin), corsOriginProblem),
    // More than the web service ever holds at once would mean no share at all.
    integer("WebClientsPerAddress", &A::WebClientsPerAddress, 1, 4096),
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
        const bool changed = (k.integer && edited.*k.integer != opened.*k.integer) ||
                             (k.flag && edited.*k.flag != opened.*k.flag) ||
                             (k.text && edited.*k.text != opened.*k.text);
        if (changed) copySetting(k, edited, out);
    }
    return out;
}

AppSettings storedForm(const AppSettings& settings) {
    IniFile ini;
    settings.save(ini);
    AppSettings back;
    back.load(ini);
    back.Flag = settings.Flag;  // never written, held as read
    return back;
}

}  // namespace zarnik

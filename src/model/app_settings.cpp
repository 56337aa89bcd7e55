#include "model/app_settings.h"

#include "model/ini_file.h"
#include "model/service_url.h"
#include "model/setting_keys.h"
#include "model/text.h"

namespace zarnik {

namespace {

constexpr const char* kSection = "Configuration";

struct Reader {
    const IniFile& ini;
    std::int32_t integer(const char* key, std::int32_t def) const {
        return ini.getInt(kSection, key, def);
    }
    std::string text(const char* key, const char* def) const { return ini.get(kSection, key, def); }
    bool flag(const char* key, bool def) const {
        return ini.get(kSection, key, def ? "TRUE" : "FALSE") == "TRUE";
    }
    // A value the decoder refuses reads as empty text.
    std::string encoded(const char* key, const char* def) const {
        return base64Decode(ini.get(kSection, key, def)).value_or(std::string());
    }
};

struct Writer {
    IniFile& ini;
    void integer(const char* key, std::int32_t v) const {
        ini.set(kSection, key, std::to_string(v));
    }
    void text(const char* key, const std::string& v) const { ini.set(kSection, key, v); }
    void flag(const char* key, bool v) const { ini.set(kSection, key, v ? "TRUE" : "FALSE"); }
    // Text the encoder refuses (empty, or holding a byte of 0x80 or more) is not stored: the key
    // goes, and its default applies at the next load.
    void encoded(const char* key, const std::string& v) const {
        if (auto e = base64(v)) {
            ini.set(kSection, key, *e);
        } else {
            ini.remove(kSection, key);
        }
    }
};

constexpr const char* kDefaultWebAdminUser = "FNQiiA0=";
constexpr const char* kDefaultWebAdminPass = "Qk5xTmZwUnM=";

}  // namespace

void AppSettings::load(const IniFile& ini) {
    const AppSettings d;
    Reader r{ini};
    TouchInterval = r.integer("TouchInterval", d.TouchInterval);
    OnlineLogTouchInterval = r.integer("OnlineLogTouchInterval", d.OnlineLogTouchInterval);
    SPF = r.integer("SPF", d.SPF);
    SysDisp = r.integer("SysDisp", d.SysDisp);
    Flag = r.text("Flag", "");
    PHPurl = r.text("PHPurl", "http://");
    SendDetail = r.flag("SendDetail", d.SendDetail);
    Username = r.encoded("Username", "");
    Password = r.encoded("Password", "");
    LogAccount = r.flag("LogAccount", d.LogAccount);
    Moc = r.flag("Moc", d.Moc);
    Sos = r.flag("Sos", d.Sos);
    Ssd = r.flag("Ssd", d.Ssd);
    Ssl = r.flag("Ssl", d.Ssl);
    Rle = r.flag("Rle", d.Rle);
    Ebm = r.flag("Ebm", d.Ebm);
    FtpUser = r.encoded("FtpUser", "");
    FtpPass = r.encoded("FtpPass", "");
    FtpServer = r.text("FtpServer", "");
    FtpPort = r.integer("FtpPort", d.FtpPort);
    FtpFolder = r.text("FtpFolder", "");
    FtpFile = r.text("FtpFile", "");
    FtpTemplate = r.text("FtpTemplate", "");
    WebAdminPort = r.integer("WebAdminPort", d.WebAdminPort);
    WebAdminMaxUser = r.integer("WebAdminMaxUser", d.WebAdminMaxUser);
    WebAdminAutoRefresh = r.flag("WebAdminAutoRefresh", d.WebAdminAutoRefresh);
    WebAdminUser = r.encoded("WebAdminUser", kDefaultWebAdminUser);
    WebAdminPass = r.encoded("WebAdminPass", kDefaultWebAdminPass);
    WebAdminAuthorizeAll = r.flag("WebAdminAuthorizeAll", d.WebAdminAuthorizeAll);
    TlsCaFile = r.text("TlsCaFile", "");
    AlertWebhookUrl = r.text("AlertWebhookUrl", "");
    AlertAfterChecks = r.integer("AlertAfterChecks", d.AlertAfterChecks);
    // Sent as a header as it is: a hand-edited value browsers would not take is dropped.
    WebCorsOrigin = r.text("WebCorsOrigin", "");
    if (corsOriginProblem(WebCorsOrigin)) WebCorsOrigin.clear();
    WebClientsPerAddress = r.integer("WebClientsPerAddress", d.WebClientsPerAddress);
    LogServiceHost = r.text("LogServiceHost", "");
    keepWithinRules(*this);
}

void AppSettings::save(IniFile& ini) const {
    Writer w{ini};
    w.integer("TouchInterval", TouchInterval);
    w.integer("OnlineLogTouchInterval", OnlineLogTouchInterval);
    w.integer("SPF", SPF);
    w.integer("SysDisp", SysDisp);
    w.text("PHPurl", PHPurl);
    w.flag("SendDetail", SendDetail);
    w.encoded("Username", Username);
    w.encoded("Password", Password);
    w.flag("LogAccount", LogAccount);
    w.flag("Sos", Sos);
    w.flag("Moc", Moc);
    w.flag("Ssd", Ssd);
    w.flag("Ssl", Ssl);
    w.flag("Rle", Rle);
    w.flag("Ebm", Ebm);
    w.encoded("FtpUser", FtpUser);
    w.encoded("FtpPass", FtpPass);
    w.text("FtpServer", FtpServer);
    w.integer("FtpPort", FtpPort);
    w.text("FtpFolder", FtpFolder);
    w.text("FtpFile", FtpFile);
    w.text("FtpTemplate", FtpTemplate);
    w.integer("WebAdminPort", WebAdminPort);
    w.integer("WebAdminMaxUser", WebAdminMaxUser);
    w.flag("WebAdminAutoRefresh", WebAdminAutoRefresh);
    w.encoded("WebAdminUser", WebAdminUser);
    w.encoded("WebAdminPass", WebAdminPass);
    w.flag("WebAdminAuthorizeAll", WebAdminAuthorizeAll);
    // Written only when set, so files of stations that never use them stay as they were.
    auto optionalText = [&w](const char* key, const std::string& value) {
        if (value.empty()) {
            w.ini.remove(kSection, key);
        } else {
            w.text(key, value);
        }
    };
    optionalText("TlsCaFile", TlsCaFile);
    optionalText("LogServiceHost", LogServiceHost);
    // The same for alerts: written once the operator set either of them.
    if (AlertWebhookUrl.empty() && AlertAfterChecks == AppSettings{}.AlertAfterChecks) {
        w.ini.remove(kSection, "AlertWebhookUrl");
        w.ini.remove(kSection, "AlertAfterChecks");
    } else {
        w.text("AlertWebhookUrl", AlertWebhookUrl);
        w.integer("AlertAfterChecks", AlertAfterChecks);
    }
    optionalText("WebCorsOrigin", WebCorsOrigin);
    if (WebClientsPerAddress == AppSettings{}.WebClientsPerAddress) {
        w.ini.remove(kSection, "WebClientsPerAddress");
    } else {
        w.integer("WebClientsPerAddress", WebClientsPerAddress);
    }
}

std::string authKeyBase(std::string_view serverCell) {
    return std::string(serverCell);
}

AuthListEntry readAuthList(const IniFile& ini, std::string_view serverCell) {
    std::string base = authKeyBase(serverCell);
    return AuthListEntry{ini.get(kAuthListSection, base + "_USER"),
                         ini.get(kAuthListSection, base + "_PASS")};
}

void writeAuthList(IniFile& ini, std::string_view serverCell, const AuthListEntry& entry) {
    std::string base = authKeyBase(serverCell);
    ini.set(kAuthListSection, base + "_USER", entry.user);
    ini.set(kAuthListSection, base + "_PASS", entry.password);
}

}  // namespace zarnik

#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zarnik {

class IniFile;

// Every setting of the "Configuration" section of znk.ini, one field per key.
struct AppSettings {
    std::int32_t TouchInterval = 30;
    std::int32_t OnlineLogTouchInterval = 60;
    std::int32_t SPF = 0;
    std::int32_t SysDisp = 0;
    std::string Flag;
    std::string PHPurl = "http://";
    bool SendDetail = true;
    std::string Username;
    std::string Password;
    bool LogAccount = false;
    bool Sos = false;
    bool Moc = false;
    bool Ssd = false;
    bool Ssl = true;
    bool Rle = true;
    bool Ebm = true;
    std::string FtpUser;
    std::string FtpPass;
    std::string FtpServer;
    std::int32_t FtpPort = 21;
    std::string FtpFolder;
    std::string FtpFile;
    std::string FtpTemplate;
    std::int32_t WebAdminPort = 4000;
    std::int32_t WebAdminMaxUser = 32;
    bool WebAdminAutoRefresh = true;
    std::string WebAdminUser;  // defaults come from the stored Base64 defaults on load
    std::string WebAdminPass;
    bool WebAdminAuthorizeAll = true;
    std::string TlsCaFile;  // certificates trusted for "https://" servers besides the system's
    std::string AlertWebhookUrl;        // where alerts are posted as JSON; empty: no alerts
    std::int32_t AlertAfterChecks = 2;  // failed checks in a row that make a server offline

    // Fills every field from section "Configuration" (defaults for missing keys).
    void load(const IniFile& ini);
    // Writes every key back (Flag excepted) into section "Configuration".
    void save(IniFile& ini) const;
};

// Section "AuthList": per server, "<address>_USER" and "<address>_PASS" in plain text, where the
// address is the row's "Server" cell. An empty value means nothing is kept.
inline constexpr const char* kAuthListSection = "AuthList";
std::string authKeyBase(std::string_view serverCell);
struct AuthListEntry {
    std::string user;
    std::string password;
};
AuthListEntry readAuthList(const IniFile& ini, std::string_view serverCell);
void writeAuthList(IniFile& ini, std::string_view serverCell, const AuthListEntry& entry);

}  // namespace zarnik

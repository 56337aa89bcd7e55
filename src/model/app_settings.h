#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zarnik {

class IniFile;

// Every setting of the "Configuration" section of znk.ini, one field per key, at its default.
// Each has its line in settingKeys() (setting_keys.cpp), which reads, writes, checks, shows and
// applies it.
struct AppSettings {
    std::int32_t TouchInterval = 30;           // seconds between two check cycles
    std::int32_t OnlineLogTouchInterval = 60;  // seconds between two log-service reports
    std::int32_t SPF = 0;      // format of the listen file Play writes: PLS, M3U, B4S, ASX, RAM
    std::int32_t SysDisp = 0;  // tray picture: program icon, countdown, server status, gauge
    std::string Flag;          // read and kept, never written back
    std::string PHPurl = "http://";  // the script service's address
    bool SendDetail = true;          // the script post carries the rows' details
    std::string Username;            // log-service account
    std::string Password;            // log-service account
    bool LogAccount = false;         // reports go out under the log-service account
    bool Sos = false;                // start logging when the program starts
    bool Moc = false;                // the Close button minimises to the tray
    bool Ssd = false;                // the session keeps the rows' data for the next start
    bool Ssl = true;                 // snap the list's columns to their standard widths
    bool Rle = true;                 // be listed in the log service's directory
    bool Ebm = true;                 // balloon messages from the tray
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
    std::string WebAdminUser;  // on load, from the stored Base64 defaults of their keys
    std::string WebAdminPass;
    bool WebAdminAuthorizeAll = true;
    std::string TlsCaFile;  // certificates trusted for "https://" servers besides the system's
    std::string AlertWebhookUrl;        // where alerts are posted as JSON; empty: no alerts
    std::int32_t AlertAfterChecks = 2;  // failed checks in a row that make a server offline
    std::string WebCorsOrigin;  // web sites allowed to read the public documents; empty: none
    std::int32_t WebClientsPerAddress = 32;  // open web connections one client address may hold
    // The log service's "host[:port]", optionally after "http://" or "https://"; empty: no
    // reports are sent.
    std::string LogServiceHost;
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

// The settings as the operator names, checks, shows and stores them.
#include "model/setting_keys.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "model/ini_file.h"
#include "model/scratch_dir.h"
#include "model/station_dir.h"
#include "model/station_files.h"

namespace zarnik {
namespace {

TEST(SettingKeys, EveryConfigurationKeyOnceAndFoundInAnyCase) {
    IniFile ini;
    AppSettings all;  // every key away from its default: some are saved only then
    for (const SettingKey& k : settingKeys()) {
        if (k.integer) all.*k.integer += 1;
        if (k.flag) all.*k.flag = !(all.*k.flag);
        if (k.text) all.*k.text += "x";
    }
    writeSettings(all, ini);
    std::vector<std::string> saved = ini.keys("Configuration");
    std::size_t configurationKeys = 0;
    for (const SettingKey& k : settingKeys()) {
        EXPECT_EQ(findSettingKey(k.name), &k);
        if (!k.file && !k.readOnly) {
            ++configurationKeys;
            EXPECT_NE(std::find(saved.begin(), saved.end(), k.name), saved.end()) << k.name;
        }
    }
    EXPECT_EQ(configurationKeys, saved.size());
    EXPECT_EQ(findSettingKey("webadminport"), findSettingKey("WebAdminPort"));
    EXPECT_EQ(findSettingKey("TOUCHINTERVAL")->name, std::string("TouchInterval"));
    EXPECT_EQ(findSettingKey("Flag")->readOnly, true);
    EXPECT_EQ(findSettingKey("WebAdminPor"), nullptr);
    EXPECT_EQ(findSettingKey(""), nullptr);
}

// znk.ini as loading and saving it gives it back, byte for byte: every key, hand-edited values
// (out of range, refused by the decoder, an origin browsers would not take), the keys written
// only when set or not at their default, the alert pair, and lines that are not settings.
TEST(SettingKeys, TheSettingsFileRoundTripsToItsBytes) {
    const auto roundTrip = [](const std::string& file) {
        IniFile ini;
        ini.parse(file);
        AppSettings s;
        readSettings(ini, s);
        writeSettings(s, ini);
        return ini.text();
    };
    struct FileCase {
        const char* name;
        std::string file;
        std::string saved;
    };
    const FileCase cases[] = {
        {"every key",
         "; kept\r\n[Other]\r\nKeep=1\r\n[Configuration]\r\nWebClientsPerAddress=8\r\nFlag=held\r\n"
         "touchinterval= 45 \r\nOnlineLogTouchInterval=0\r\nSPF=9\r\nSysDisp=2\r\n"
         "PHPurl=https://s.example/post.php?key=k\r\nSendDetail=true\r\nUsername=dXNlcg==\r\n"
         "Password=bad!\r\nLogAccount=TRUE\r\nSos=TRUE\r\nMoc=TRUE\r\nSsd=TRUE\r\nSsl=FALSE\r\n"
         "Rle=FALSE\r\nEbm=FALSE\r\nFtpUser=Zm9v\r\nFtpPass=YmFy\r\nFtpServer=ftp.example\r\n"
         "FtpPort=65999\r\nFtpFolder= /pub \r\nFtpFile=index.html\r\nFtpTemplate=tpl.html\r\n"
         "WebAdminPort=0\r\nWebAdminMaxUser=7\r\nWebAdminAutoRefresh=FALSE\r\n"
         "WebAdminUser=YWRtaW4=\r\nWebAdminPass=c2VjcmV0cGFzcw==\r\nWebAdminAuthorizeAll=FALSE\r\n"
         "MediaFolder=media\r\nTlsCaFile=ca.pem\r\nLogServiceHost=log.example:8080\r\n"
         "AlertWebhookUrl=https://hooks.example/t\r\nAlertAfterChecks=3\r\n"
         "WebCorsOrigin=not an origin\r\nExtra=stays\r\n[AuthList]\r\nh:1_USER=u\r\n",
         "; kept\r\n[Other]\r\nKeep=1\r\n[Configuration]\r\nWebClientsPerAddress=8\r\n"
         "Flag=held\r\ntouchinterval=45\r\nOnlineLogTouchInterval=60\r\nSPF=9\r\nSysDisp=2\r\n"
         "PHPurl=https://s.example/post.php?key=k\r\nSendDetail=FALSE\r\nUsername=dXNlcg==\r\n"
         "LogAccount=TRUE\r\nSos=TRUE\r\nMoc=TRUE\r\nSsd=TRUE\r\nSsl=FALSE\r\nRle=FALSE\r\n"
         "Ebm=FALSE\r\nFtpUser=Zm9v\r\nFtpPass=YmFy\r\nFtpServer=ftp.example\r\nFtpPort=21\r\n"
         "FtpFolder=/pub\r\nFtpFile=index.html\r\nFtpTemplate=tpl.html\r\nWebAdminPort=0\r\n"
         "WebAdminMaxUser=7\r\nWebAdminAutoRefresh=FALSE\r\nWebAdminUser=YWRtaW4=\r\n"
         "WebAdminPass=c2VjcmV0cGFzcw==\r\nWebAdminAuthorizeAll=FALSE\r\nMediaFolder=media\r\n"
         "TlsCaFile=ca.pem\r\nLogServiceHost=log.example:8080\r\n"
         "AlertWebhookUrl=https://hooks.example/t\r\nAlertAfterChecks=3\r\nExtra=stays\r\n"
         "[AuthList]\r\nh:1_USER=u\r\n"},
        {"a fresh file", "",
         "[Configuration]\r\nTouchInterval=30\r\nOnlineLogTouchInterval=60\r\nSPF=0\r\n"
         "SysDisp=0\r\nPHPurl=http://\r\nSendDetail=TRUE\r\nLogAccount=FALSE\r\nSos=FALSE\r\n"
         "Moc=FALSE\r\nSsd=FALSE\r\nSsl=TRUE\r\nRle=TRUE\r\nEbm=TRUE\r\nFtpServer=\r\n"
         "FtpPort=21\r\nFtpFolder=\r\nFtpFile=\r\nFtpTemplate=\r\nWebAdminPort=4000\r\n"
         "WebAdminMaxUser=32\r\nWebAdminAutoRefresh=TRUE\r\nWebAdminPass=Qk5xTmZwUnM=\r\n"
         "WebAdminAuthorizeAll=TRUE\r\n"},
        {"keys at their defaults",
         "[Configuration]\r\nAlertAfterChecks=2\r\nWebClientsPerAddress=32\r\nTlsCaFile=\r\n"
         "LogServiceHost=\r\nWebCorsOrigin=https://a.example\r\nWebAdminUser=\r\n",
         "[Configuration]\r\nWebCorsOrigin=https://a.example\r\nTouchInterval=30\r\n"
         "OnlineLogTouchInterval=60\r\nSPF=0\r\nSysDisp=0\r\nPHPurl=http://\r\n"
         "SendDetail=TRUE\r\nLogAccount=FALSE\r\nSos=FALSE\r\nMoc=FALSE\r\nSsd=FALSE\r\n"
         "Ssl=TRUE\r\nRle=TRUE\r\nEbm=TRUE\r\nFtpServer=\r\nFtpPort=21\r\nFtpFolder=\r\n"
         "FtpFile=\r\nFtpTemplate=\r\nWebAdminPort=4000\r\nWebAdminMaxUser=32\r\n"
         "WebAdminAutoRefresh=TRUE\r\nWebAdminPass=Qk5xTmZwUnM=\r\nWebAdminAuthorizeAll=TRUE\r\n"},
        {"one alert key set", "[Configuration]\r\nAlertWebhookUrl=http://h.example/x\r\n",
         "[Configuration]\r\nAlertWebhookUrl=http://h.example/x\r\nTouchInterval=30\r\n"
         "OnlineLogTouchInterval=60\r\nSPF=0\r\nSysDisp=0\r\nPHPurl=http://\r\n"
         "SendDetail=TRUE\r\nLogAccount=FALSE\r\nSos=FALSE\r\nMoc=FALSE\r\nSsd=FALSE\r\n"
         "Ssl=TRUE\r\nRle=TRUE\r\nEbm=TRUE\r\nFtpServer=\r\nFtpPort=21\r\nFtpFolder=\r\n"
         "FtpFile=\r\nFtpTemplate=\r\nWebAdminPort=4000\r\nWebAdminMaxUser=32\r\n"
         "WebAdminAutoRefresh=TRUE\r\nWebAdminPass=Qk5xTmZwUnM=\r\nWebAdminAuthorizeAll=TRUE\r\n"
         "AlertAfterChecks=2\r\n"},
        {"the other alert key set", "[Configuration]\r\nAlertAfterChecks=1000\r\n",
         "[Configuration]\r\nAlertAfterChecks=1000\r\nTouchInterval=30\r\n"
         "OnlineLogTouchInterval=60\r\nSPF=0\r\nSysDisp=0\r\nPHPurl=http://\r\n"
         "SendDetail=TRUE\r\nLogAccount=FALSE\r\nSos=FALSE\r\nMoc=FALSE\r\nSsd=FALSE\r\n"
         "Ssl=TRUE\r\nRle=TRUE\r\nEbm=TRUE\r\nFtpServer=\r\nFtpPort=21\r\nFtpFolder=\r\n"
         "FtpFile=\r\nFtpTemplate=\r\nWebAdminPort=4000\r\nWebAdminMaxUser=32\r\n"
         "WebAdminAutoRefresh=TRUE\r\nWebAdminPass=Qk5xTmZwUnM=\r\nWebAdminAuthorizeAll=TRUE\r\n"
         "AlertWebhookUrl=\r\n"},
    };
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string saved = roundTrip(c.file);
        EXPECT_EQ(saved, c.saved);
        EXPECT_EQ(roundTrip(saved), saved) << "a second round changes nothing";
    }
}

// A change to one key is taken in exactly one stage of a running station's change, and only
// that key; one the station changes itself is taken only when the edit changed it.
TEST(SettingKeys, EveryKeyIsTakenInExactlyOneStage) {
    const auto same = [](const SettingKey& k, const AppSettings& a, const AppSettings& b) {
        return (!k.integer || a.*k.integer == b.*k.integer) &&
               (!k.flag || a.*k.flag == b.*k.flag) && (!k.text || a.*k.text == b.*k.text);
    };
    const AppSettings old;
    for (const SettingKey& k : settingKeys()) {
        if (k.file) continue;  // kept in its own file, not in the running settings
        SCOPED_TRACE(k.name);
        AppSettings next = old;
        if (k.integer) next.*k.integer += 1;
        if (k.flag) next.*k.flag = !(next.*k.flag);
        if (k.text) next.*k.text += "x";
        int stages = 0;
        for (const ApplyStage stage : kApplyStages) {
            AppSettings into = old;
            takeStage(stage, next, old, into);
            if (same(k, into, next)) {
                ++stages;
                EXPECT_EQ(stage, k.stage);
            }
            // No other key moved: the rest still reads as the old settings do.
            for (const SettingKey& other : settingKeys()) {
                if (&other != &k) {
                    EXPECT_TRUE(same(other, into, old)) << other.name;
                }
            }
        }
        EXPECT_EQ(stages, 1);
    }

    // The log service changed its interval meanwhile; an edit that left it alone keeps it.
    AppSettings running = old;
    running.OnlineLogTouchInterval = 300;
    AppSettings edited = old;
    edited.TouchInterval = 10;
    takeStage(ApplyStage::General, edited, old, running);
    EXPECT_EQ(running.OnlineLogTouchInterval, 300);
    EXPECT_EQ(running.TouchInterval, 10);
    edited.OnlineLogTouchInterval = 90;
    takeStage(ApplyStage::General, edited, old, running);
    EXPECT_EQ(running.OnlineLogTouchInterval, 90);
}

struct Case {
    const char* key;
    const char* value;
    const char* shown;  // nullptr: refused, with `error` in the message
    const char* error = "";
};

TEST(SettingKeys, ValuesAreCheckedAsTheOptionsDialogChecksThem) {
    const std::string long254(254, 'f'), long255(255, 'f');
    const std::string user189(189, 'u'), user190(190, 'u');
    const Case cases[] = {
        // integers: whole text, 32-bit, within the key's range
        {"TouchInterval", "45", "45"},
        {"TouchInterval", " +7 ", "7"},
        {"TouchInterval", "0", nullptr, "between 1 and 2147483647"},
        {"TouchInterval", "-5", nullptr, "between 1 and"},
        {"TouchInterval", "12s", nullptr, "Please enter an integer."},
        {"TouchInterval", "", nullptr, "Please enter an integer."},
        {"TouchInterval", "99999999999", nullptr, "between 1 and 2147483647"},
        {"OnlineLogTouchInterval", "600", "600"},
        {"FtpPort", "65535", "65535"},
        {"FtpPort", "1", "1"},
        {"FtpPort", "0", nullptr, "Please enter an integer between 1 and 65535."},
        {"FtpPort", "65999", nullptr, "between 1 and 65535"},
        {"FtpPort", "70000", nullptr, "between 1 and 65535"},
        {"WebAdminPort", "0", "0"},
        {"WebAdminPort", "8080", "8080"},
        {"WebAdminPort", "65536", nullptr, "between 0 and 65535"},
        {"WebAdminMaxUser", "1", "1"},
        {"WebClientsPerAddress", "1", "1"},
        {"WebClientsPerAddress", "4096", "4096"},
        {"WebClientsPerAddress", "0", nullptr, "between 1 and 4096"},
        {"WebClientsPerAddress", "5000", nullptr, "between 1 and 4096"},
        {"WebAdminMaxUser", "0", nullptr, "between 1 and"},
        // choices: index or name
        {"SPF", "4", "4"},
        {"SPF", "m3u", "1"},
        {"SPF", "5", nullptr, "0 (PLS), 1 (M3U), 2 (B4S), 3 (ASX), 4 (RAM)"},
        {"SysDisp", "listener graph", "3"},
        {"SysDisp", "-1", nullptr, "3 (Listener Graph)"},
        // flags
        {"Ssl", "FALSE", "FALSE"},
        {"Ssl", "true", "TRUE"},
        {"Sos", "on", "TRUE"},
        {"Ebm", "0", "FALSE"},
        {"Moc", "maybe", nullptr, "Please enter TRUE or FALSE."},
        // plain text: blanks around dropped as the file drops them, 254 characters at most
        {"FtpServer", "  ftp.example.com ", "ftp.example.com"},
        {"FtpFolder", long254.c_str(), long254.c_str()},
        {"FtpFolder", long255.c_str(), nullptr, "at most 254 characters"},
        {"PHPurl", "", ""},
        // service addresses: no user name or password in them; a log service host is a host
        {"PHPurl", "http://joe:pw@example.com/in.php", nullptr, "may not hold a user name"},
        {"PHPurl", "http://joe@example.com", nullptr, "may not hold a user name"},
        {"PHPurl", "example.com/in.php", nullptr, "must begin with http:// or https://"},
        {"PHPurl", "http:///in.php", nullptr, "names no host"},
        // a script address's path and query may carry a key: shown by its origin only
        {"PHPurl", "https://example.com/in.php?key=k", "https://example.com/********"},
        {"PHPurl", "https://example.com:8443", "https://example.com:8443"},
        {"LogServiceHost", "", ""},
        {"LogServiceHost", " log.example.com:8080 ", "log.example.com:8080"},
        {"LogServiceHost", "https://log.example.com", "https://log.example.com"},
        {"LogServiceHost", "me:pw@log.example.com", nullptr, "may not hold a user name"},
        {"LogServiceHost", "log.example.com/tch.php", nullptr, "only the log service's host"},
        {"LogServiceHost", "log.example.com:0", nullptr, "between 1 and 65535"},
        {"LogServiceHost", "log.example.com:80x", nullptr, "between 1 and 65535"},
        {"LogServiceHost", "https://", nullptr, "a host name or address"},
        {"FtpFile", "a\tb", nullptr, "Control characters"},
        {"FtpTemplate", "/srv/tmpl/caf\xc3\xa9.html", "/srv/tmpl/caf\xc3\xa9.html"},
        // encoded: ASCII only, Base64 must fit the 254-character read
        {"Username", " dj ", " dj "},
        {"FtpUser", user189.c_str(), user189.c_str()},
        {"FtpUser", user190.c_str(), nullptr, "at most 189 characters"},
        {"Username", "j\xc3\xb6rg", nullptr, "Only ASCII"},
        {"Password", "s3cret", "********"},
        {"Password", "", ""},
        // an empty web password comes back as the built-in one, as after a restart
        {"WebAdminPass", "", "******** (the built-in default)"},
        {"WebAdminPass", "BNqNfpRs", "******** (the built-in default)"},
        {"WebAdminPass", "7-chars", nullptr, "at least 8 characters"},
        {"WebAdminPass", "8-chars!", "********"},
        {"WebAdminUser", "", ""},
        {"Flag", "x", nullptr, "never writes it"},
        // alerts: an http or https URL, or nothing; at least one failed check
        // its token is never shown
        {"AlertWebhookUrl", "https://hooks.slack.com/services/T0/B0/x",
         "https://hooks.slack.com/********"},
        {"AlertWebhookUrl", "http://127.0.0.1:9/hooks?token=x", "http://127.0.0.1:9/********"},
        {"AlertWebhookUrl", "", ""},
        {"AlertWebhookUrl", "ftp://chat.example/hook", nullptr, "http:// or https://"},
        {"AlertWebhookUrl", "http://chat.example:99999/", nullptr, "from 1 to 65535"},
        {"AlertAfterChecks", "1", "1"},
        {"AlertAfterChecks", "0", nullptr, "between 1 and 1000"},
        // web sites allowed to read the public documents: what a browser sends as its origin
        {"WebCorsOrigin", "*", "*"},
        {"WebCorsOrigin", " https://radio.example.org ", "https://radio.example.org"},
        {"WebCorsOrigin", "http://127.0.0.1:8080", "http://127.0.0.1:8080"},
        {"WebCorsOrigin", "http://[::1]:8080", "http://[::1]:8080"},
        {"WebCorsOrigin", "", ""},
        {"WebCorsOrigin", "https://radio.example.org/", nullptr, "no path"},
        {"WebCorsOrigin", "https://Radio.example.org", nullptr, "lower case"},
        {"WebCorsOrigin", "radio.example.org", nullptr, "one origin"},
        {"WebCorsOrigin", "https://a.example, https://b.example", nullptr, "one origin"},
        {"WebCorsOrigin", "https://radio.example.org:0", nullptr, "from 1 to 65535"},
        {"WebCorsOrigin", "https://:8080", nullptr, "one origin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = '" + c.value + "'");
        const SettingKey* key = findSettingKey(c.key);
        ASSERT_NE(key, nullptr);
        AppSettings s;
        s.TouchInterval = 33;  // marks the untouched record
        std::string error;
        const bool ok = parseSetting(*key, c.value, s, &error);
        if (c.shown) {
            EXPECT_TRUE(ok) << error;
            EXPECT_EQ(showSetting(*key, s), c.shown);
        } else {
            EXPECT_FALSE(ok);
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
            AppSettings untouched;
            untouched.TouchInterval = 33;
            EXPECT_EQ(showSetting(*key, s), showSetting(*key, untouched));
            EXPECT_EQ(s.TouchInterval, 33);
        }
    }
}

// What was accepted is what the file gives back: credentials go in Base64 and come back whole.
TEST(SettingKeys, AcceptedValuesSurviveTheSettingsFile) {
    ScratchDir scratch;
    const StationDir dir(scratch.path());
    scratch.write("znk.ini",
                  "; kept\r\n[Configuration]\r\nFlag=held\r\nfTPpASS=b2xk\r\n"
                  "[AuthList]\r\nh:1_USER=u\r\n");
    const std::pair<const char*, const char*> changes[] = {
        {"FtpPass", "p@ss word=="}, {"WebAdminUser", "admin"},      {"Username", " dj "},
        {"FtpPort", "2121"},        {"WebAdminAuthorizeAll", "no"}, {"FtpFolder", " /up "},
    };
    AppSettings s;
    loadSettings(dir, s);
    for (const auto& [key, value] : changes) {
        std::string error;
        ASSERT_TRUE(parseSetting(*findSettingKey(key), value, s, &error)) << key << error;
        ASSERT_TRUE(saveSettingKey(dir, s, findSettingKey(key)->name, &error)) << error;
    }
    AppSettings back;
    loadSettings(dir, back);
    EXPECT_EQ(back.FtpPass, "p@ss word==");
    EXPECT_EQ(back.WebAdminUser, "admin");
    EXPECT_EQ(back.Username, " dj ");
    EXPECT_EQ(back.FtpPort, 2121);
    EXPECT_FALSE(back.WebAdminAuthorizeAll);
    EXPECT_EQ(back.FtpFolder, "/up");
    EXPECT_EQ(back.Flag, "held");

    // Stored encoded, in the key's existing line; nothing else written or lost.
    const std::string text = scratch.read("znk.ini");
    EXPECT_NE(text.find("=cEBzcyB3b3JkPT0=\r\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("p@ss"), std::string::npos);
    EXPECT_NE(text.find("WebAdminUser=YWRtaW4=\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("; kept\r\n"), std::string::npos);
    EXPECT_NE(text.find("h:1_USER=u\r\n"), std::string::npos);
    EXPECT_EQ(text.find("TouchInterval"), std::string::npos) << "only the changed keys";

    // An empty password is not stored at all: the key goes.
    std::string error;
    ASSERT_TRUE(parseSetting(*findSettingKey("FtpPass"), "", s, &error));
    ASSERT_TRUE(saveSettingKey(dir, s, "FtpPass", &error));
    EXPECT_EQ(scratch.read("znk.ini").find("cEBzcyB3b3JkPT0="), std::string::npos);
    IniFile ini;
    ASSERT_TRUE(ini.load(dir.ini()));
    EXPECT_FALSE(ini.has("Configuration", "FtpPass"));
}

}  // namespace
}  // namespace zarnik

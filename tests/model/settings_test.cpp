/*
 * Tests the INI reader and writer and the settings layer on top of it. IniFile parses text,
 * matches section and key names without regard to case and after trimming, and writes every line
 * with CRLF. It refuses keys that cannot sit on one line, and a failed save leaves the old file
 * and no stray file. The AppSettings tests load a station's znk.ini into defaults, turn
 * out-of-range numbers and undecodable text into defaults, and write each owned key in a fixed
 * order while keeping foreign keys and the AuthList section. Settings are written before the
 * session, so a failed settings write leaves session.znk as it was.
 */
#include <gtest/gtest.h>

#include "model/app_settings.h"
#include "model/file_io.h"
#include "model/ini_file.h"
#include "model/scratch_dir.h"
#include "model/server_list.h"
#include "model/setting_keys.h"
#include "model/station_files.h"

using namespace zarnik;

// The input mixes LF and CRLF line ends, a comment, a blank line and padded spacing around '='.
// Lookups must ignore case, and a missing key or section gives the caller's default. Edits must
// leave every untouched line where it was.
TEST(IniFile, MatchesNamesWithoutCaseAndKeepsTheRestOfTheFile) {
    IniFile ini;
    // The value ' 45 ' is read trimmed, so getInt sees 45. The '\r' before '\n' is dropped as part
    // of the line end.
    ini.parse("; note\n[Other]\nKeep=1\n\n[Configuration]\r\nTouchInterval = 45 \r\nzeta=z\n");
    EXPECT_EQ(ini.get("configuration", "TOUCHINTERVAL", "x"), "45");
    EXPECT_EQ(ini.getInt("CONFIGURATION", "touchinterval", 0), 45);
    EXPECT_EQ(ini.get("Configuration", "Missing", "dflt"), "dflt");
    EXPECT_EQ(ini.getInt("Configuration", "Missing", 7), 7);
    EXPECT_EQ(ini.get("Nowhere", "Keep", "d"), "d");

    ini.set("CONFIGURATION", "touchInterval", "30");  // replaced in place
    ini.set("Configuration", "New", "v");             // appended to its section
    ini.set("Fresh", "K", "line\nbreak");             // a new section at the end
    ini.remove("configuration", "ZETA");
    // text() writes every line with CRLF. The replaced key keeps its stored case, giving
    // 'TouchInterval=30' and not 'touchInterval'. The newline inside the Fresh value becomes a
    // space, so the value stays on one line.
    EXPECT_EQ(ini.text(),
              "; note\r\n[Other]\r\nKeep=1\r\n\r\n[Configuration]\r\nTouchInterval=30\r\n"
              "New=v\r\n[Fresh]\r\nK=line break\r\n");
    // keys() lists a section's names in file order with their stored case. The removed zeta no
    // longer appears.
    EXPECT_EQ(ini.keys("configuration"), (std::vector<std::string>{"TouchInterval", "New"}));
}

// Values are written whole but read back at most 254 characters long. getInt takes an optional
// sign and the leading digits, and holds values past the int32 range at its limit.
TEST(IniFile, ReadsAreCutAt254AndNumbersAreLeadingDigits) {
    IniFile ini;
    ini.set("S", "Long", std::string(300, 'f'));
    // The written line holds all 300 characters; only reads are cut.
    EXPECT_EQ(ini.text().size(), std::string("[S]\r\nLong=\r\n").size() + 300);
    EXPECT_EQ(ini.get("S", "Long"), std::string(254, 'f'));
    struct Case {
        const char* stored;
        std::int32_t value;
    } cases[] = {{"abc", 0}, {"12abc", 12}, {"-5", -5}, {"", 0}, {"99999999999", 2147483647}};
    for (const Case& c : cases) {
        ini.set("S", "N", c.stored);
        EXPECT_EQ(ini.getInt("S", "N", 77), c.value) << c.stored;
    }
}

// AuthList keys come from server addresses the operator or a web client typed. A key that the
// file cannot hold as one "key=value" line is refused, so it can neither add lines or sections to
// the file nor turn into a section header that hides the keys after it.
TEST(IniFile, RefusesKeysTheFileCannotHold) {
    // Each bad key below is tried on a fresh copy of this text. The first carries CRLF and a
    // [Configuration] header; the others hold a line break, a leading bracket, an '=', nothing at
    // all, or only blanks.
    const std::string before = "[Configuration]\r\nWebAdminAuthorizeAll=TRUE\r\n[AuthList]\r\n";
    for (const std::string key : {"h:1\r\n[Configuration]\r\nWebAdminAuthorizeAll", "h:1\nx",
                                  "[h]:1_USER", "h:1/a=b_USER", "", "  "}) {
        IniFile ini;
        ini.parse(before);
        // set reports the refusal by returning false, and the text stays exactly as it was parsed.
        EXPECT_FALSE(ini.set("AuthList", key, "FALSE")) << key;
        EXPECT_EQ(ini.text(), before) << key;
        EXPECT_EQ(ini.get("AuthList", key, "none"), "none") << key;
    }
    IniFile ini;
    ini.parse(before);
    // A slash is allowed in a key. Reparsing proves the new line reads back and that the
    // Configuration key before it is still found.
    EXPECT_TRUE(ini.set("AuthList", "h:1/a_USER", "u"));
    ini.parse(ini.text());
    EXPECT_EQ(ini.get("AuthList", "h:1/a_USER"), "u");
    EXPECT_EQ(ini.get("Configuration", "WebAdminAuthorizeAll"), "TRUE");
}

// The file keeps keys and section names trimmed; lookups with outer blanks must find them, or
// every save of such a key appends another line.
TEST(IniFile, NamesWithOuterBlanksAreTheTrimmedNames) {
    IniFile ini;
    // Three rounds of set and reparse with padded names must keep replacing the same single line,
    // ending with u2.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(ini.set(" AuthList ", " h:1_USER\t", "u" + std::to_string(i)));
        ini.parse(ini.text());
    }
    EXPECT_EQ(ini.text(), "[AuthList]\r\nh:1_USER=u2\r\n");
    EXPECT_EQ(ini.get("AuthList", " h:1_USER "), "u2");
    // Trimming and case-blind matching combine: ' authlist' and 'H:1_user' still find the key.
    EXPECT_EQ(ini.get(" authlist", "H:1_user"), "u2");
    EXPECT_TRUE(ini.has("AuthList", "\th:1_USER"));
    ini.remove("AuthList", " h:1_USER ");
    // remove drops the key's line but keeps the now empty section header.
    EXPECT_EQ(ini.text(), "[AuthList]\r\n");
}

// A save whose write fails returns false, names the file in its reason and keeps the old contents.
TEST(IniFile, AFailedSaveLeavesTheOldFile) {
    ScratchDir dir;
    IniFile ini;
    ini.set("S", "K", "old");
    ASSERT_TRUE(ini.save(dir / "znk.ini"));
    ini.set("S", "K", std::string(1000, 'n'));
    injectWriteFailures(1);
    std::string why;
    EXPECT_FALSE(ini.save(dir / "znk.ini", &why));
    EXPECT_NE(why.find("znk.ini"), std::string::npos);
    EXPECT_EQ(dir.read("znk.ini"), "[S]\r\nK=old\r\n");
    // Exactly one entry is in the folder, so no temporary is left beside znk.ini.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
    // A save into a folder that does not exist fails as well.
    EXPECT_FALSE(ini.save(dir / "no-such-folder" / "znk.ini"));
}

// Settings and session are written together: when the settings cannot be written, the session
// is left as it was.
TEST(AppSettings, NoSessionIsWrittenBesideSettingsThatFailed) {
    ScratchDir scratch;
    const StationDir station(scratch.path());
    AppSettings settings;
    ServerList list;
    list.add("a:1");
    // The first save writes both files; the session text is kept to compare against after the
    // failure.
    ASSERT_TRUE(saveSettingsAndSession(station, settings, list, {}, {}));
    const std::string session = scratch.read("session.znk");
    list.add("b:2");
    settings.TouchInterval = 45;
    // The single failing write is the settings one. The session write after it is then skipped,
    // and the reason says so.
    injectWriteFailures(1);
    std::string why;
    EXPECT_FALSE(saveSettingsAndSession(station, settings, list, {}, {}, &why));
    EXPECT_NE(why.find("the session was not written"), std::string::npos) << why;
    EXPECT_EQ(scratch.read("session.znk"), session);
    // The ini still holds the 30 saved earlier, not 45.
    EXPECT_EQ(readStationIni(station, "Configuration", "TouchInterval"), "30");
    ASSERT_TRUE(saveSettingsAndSession(station, settings, list, {}, {}));
    EXPECT_NE(scratch.read("session.znk"), session);
    EXPECT_EQ(readStationIni(station, "Configuration", "TouchInterval"), "45");
}

// loadSettings returns false when there is no znk.ini. It still resets every field to its default
// instead of keeping what was set before the call.
TEST(AppSettings, AFreshDirectoryGivesEveryDefault) {
    ScratchDir dir;
    AppSettings s;
    s.TouchInterval = 1;
    s.Ssl = false;
    EXPECT_FALSE(loadSettings(StationDir(dir.path()), s));
    EXPECT_EQ(s.TouchInterval, 30);
    EXPECT_EQ(s.OnlineLogTouchInterval, 60);
    EXPECT_EQ(s.SPF, 0);
    EXPECT_EQ(s.SysDisp, 0);
    EXPECT_EQ(s.WebAdminPort, 4000);
    EXPECT_EQ(s.WebAdminMaxUser, 32);
    EXPECT_EQ(s.FtpPort, 21);
    EXPECT_EQ(s.PHPurl, "http://");
    EXPECT_EQ(s.Flag, "");
    for (bool on :
         {s.SendDetail, s.Ssl, s.Rle, s.Ebm, s.WebAdminAutoRefresh, s.WebAdminAuthorizeAll}) {
        EXPECT_TRUE(on);
    }
    for (bool off : {s.LogAccount, s.Sos, s.Moc, s.Ssd}) EXPECT_FALSE(off);
    for (const std::string* t : {&s.Username, &s.Password, &s.FtpUser, &s.FtpPass, &s.FtpServer,
                                 &s.FtpFolder, &s.FtpFile, &s.FtpTemplate}) {
        EXPECT_EQ(*t, "");
    }
    // The stored defaults of the web login, decoded: the user name's bytes are not ASCII, so the
    // strict decoder gives nothing; the password decodes.
    EXPECT_EQ(s.WebAdminUser, "");
    EXPECT_EQ(s.WebAdminPass, "BNqNfpRs");
}

// A flag is on only for the exact text TRUE; 'true' and 'yes' read as off. Text fields are stored
// encoded and decoded on load. Text the decoder refuses, or text that decodes to non-ASCII bytes,
// reads as empty.
TEST(AppSettings, LoadReadsFlagsExactlyAndDecodesStoredText) {
    IniFile ini;
    ini.parse(
        "[Configuration]\nSsl=true\nEbm=TRUE\nSendDetail=yes\nTouchInterval=abc\nSPF=9\n"
        "Username=dXNlcg==\nPassword=bad!\nFtpUser=gA==\nFlag=kept\n");
    AppSettings s;
    readSettings(ini, s);
    EXPECT_FALSE(s.Ssl);
    EXPECT_TRUE(s.Ebm);
    EXPECT_FALSE(s.SendDetail);
    EXPECT_EQ(s.TouchInterval, 30);  // "abc" reads as 0, which is no interval: the default
    EXPECT_EQ(s.SPF, 9);             // a list choice the dialog simply does not show
    EXPECT_EQ(s.Username, "user");
    EXPECT_EQ(s.Password, "");  // refused by the decoder
    EXPECT_EQ(s.FtpUser, "");   // decodes to a byte of 0x80
    EXPECT_EQ(s.Flag, "kept");
}

// A hand-edited file cannot run a check every second, turn every web client away or reach a
// port TCP cannot carry: numbers out of their range read as their defaults.
TEST(AppSettings, NumbersOutOfTheirRangeReadAsTheirDefaults) {
    IniFile ini;
    ini.parse(
        "[Configuration]\nTouchInterval=0\nOnlineLogTouchInterval=-4\nFtpPort=65999\n"
        "WebAdminPort=70000\nWebAdminMaxUser=0\n");
    AppSettings s;
    readSettings(ini, s);
    const AppSettings d;
    EXPECT_EQ(s.TouchInterval, d.TouchInterval);
    EXPECT_EQ(s.OnlineLogTouchInterval, d.OnlineLogTouchInterval);
    EXPECT_EQ(s.FtpPort, d.FtpPort);
    EXPECT_EQ(s.WebAdminPort, d.WebAdminPort);
    EXPECT_EQ(s.WebAdminMaxUser, d.WebAdminMaxUser);
    // Values at the edge of each range are kept: interval 1, FTP port 65535, web port 0 and a
    // single web user.
    ini.parse(
        "[Configuration]\nTouchInterval=1\nFtpPort=65535\nWebAdminPort=0\n"
        "WebAdminMaxUser=1\n");
    readSettings(ini, s);
    EXPECT_EQ(s.TouchInterval, 1);
    EXPECT_EQ(s.FtpPort, 65535);
    EXPECT_EQ(s.WebAdminPort, 0);  // the web service off
    EXPECT_EQ(s.WebAdminMaxUser, 1);
}

// saveSettings writes the owned Configuration keys in a fixed order after any key it does not own,
// and leaves other sections alone. It leaves out the encoded fields the encoder refuses: here the
// empty FtpPass, WebAdminPass and FtpUser, and the non-ASCII password.
TEST(AppSettings, SaveWritesEveryKeyInOrderAndDropsWhatTheEncoderRefuses) {
    ScratchDir dir;
    StationDir station(dir.path());
    // Flag is a key saveSettings does not write, and the AuthList entry lies outside
    // Configuration; both must survive the save.
    dir.write("znk.ini",
              "[Configuration]\r\nFlag=mine\r\nFtpPass=b2xk\r\n[AuthList]\r\nh:8000_USER=u\r\n");
    AppSettings s;
    loadSettings(station, s);
    EXPECT_EQ(s.FtpPass, "old");
    s.FtpPass = "";
    s.WebAdminPass = "";
    s.Password = "p\xC3\xA4ss";  // non-ASCII: cannot be stored
    s.Username = "me";
    // The 300 characters are written whole, though a later load reads only 254 of them.
    s.FtpFolder = std::string(300, 'd');
    s.Flag = "changed";
    ASSERT_TRUE(saveSettings(station, s));

    IniFile ini;
    ASSERT_TRUE(ini.load(station.ini()));
    EXPECT_FALSE(ini.has("Configuration", "FtpPass"));
    EXPECT_FALSE(ini.has("Configuration", "WebAdminPass"));
    EXPECT_FALSE(ini.has("Configuration", "Password"));
    EXPECT_EQ(ini.get("Configuration", "Username"), "bWU=");
    EXPECT_EQ(ini.get("Configuration", "Flag"), "mine");  // never written
    EXPECT_EQ(ini.get("AuthList", "h:8000_USER"), "u");
    EXPECT_NE(dir.read("znk.ini").find("FtpFolder=" + std::string(300, 'd') + "\r\n"),
              std::string::npos);
    // Flag keeps its old place first, and each written key follows in the fixed order.
    EXPECT_EQ(ini.keys("Configuration"), (std::vector<std::string>{"Flag",
                                                                   "TouchInterval",
                                                                   "OnlineLogTouchInterval",
                                                                   "SPF",
                                                                   "SysDisp",
                                                                   "PHPurl",
                                                                   "SendDetail",
                                                                   "Username",
                                                                   "LogAccount",
                                                                   "Sos",
                                                                   "Moc",
                                                                   "Ssd",
                                                                   "Ssl",
                                                                   "Rle",
                                                                   "Ebm",
                                                                   "FtpServer",
                                                                   "FtpPort",
                                                                   "FtpFolder",
                                                                   "FtpFile",
                                                                   "FtpTemplate",
                                                                   "WebAdminPort",
                                                                   "WebAdminMaxUser",
                                                                   "WebAdminAutoRefresh",
                                                                   "WebAdminAuthorizeAll"}));

    // Reloading shows the cut to 254 characters, and the web password falling back to its default
    // once its key is gone.
    AppSettings back;
    loadSettings(station, back);
    EXPECT_EQ(back.FtpFolder, std::string(254, 'd'));
    EXPECT_EQ(back.WebAdminPass, "BNqNfpRs");  // the default again
    EXPECT_EQ(back.Username, "me");
    EXPECT_EQ(back.FtpPass, "");
}

// writeAuthList stores a server's login as '<address>_USER' and '<address>_PASS' in [AuthList].
// readAuthList finds the entry whatever the case of the address.
TEST(AppSettings, AuthListKeysAreTheAddressWithUserAndPass) {
    ScratchDir dir;
    StationDir station(dir.path());
    IniFile ini;
    writeAuthList(ini, "h:8000", {"admin", "secret"});
    EXPECT_EQ(ini.text(), "[AuthList]\r\nh:8000_USER=admin\r\nh:8000_PASS=secret\r\n");
    AuthListEntry e = readAuthList(ini, "H:8000");
    EXPECT_EQ(e.user, "admin");
    EXPECT_EQ(e.password, "secret");

    // A key written straight into the station's ini survives a later full settings save and reads
    // back without regard to case.
    ASSERT_TRUE(writeStationIni(station, kAuthListSection, "h:8000_USER", "u2"));
    ASSERT_TRUE(saveSettings(station, AppSettings{}));
    EXPECT_EQ(readStationIni(station, "authlist", "H:8000_user"), "u2");
}

// The script service against the example receiving script, and the log service against the
// reference tch.php, both run by PHP's built-in web server.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>

#include <nlohmann/json.hpp>

#include "integration/service_peers.h"
#include "integration/tls_proxy.h"
#include "model/station_dir.h"
#include "monitor/file_store.h"
#include "monitor/log_service.h"
#include "monitor/script_service.h"
#include "monitor/station.h"

namespace zarnik {
namespace {

namespace fs = std::filesystem;
using service_peers::PhpPeer;
using service_peers::slurp;

// tm_mon counts from zero, so 2 is posted as mh "03". The other time parts are posted zero-padded
// to two digits ("09", "05", "03"), as the first test expects.
TsForm form(const std::string& user, const std::string& pass, const std::string& lastName,
            int lastValue) {
    TsForm f;
    f.user = user;
    f.pass = pass;
    // The ampersand checks that form encoding keeps the title in one field.
    f.song = "Tom & Jerry";
    f.local.tm_year = 2026 - 1900;
    f.local.tm_mon = 2;
    f.local.tm_mday = 2;
    f.local.tm_hour = 9;
    f.local.tm_min = 5;
    f.local.tm_sec = 3;
    f.listeners = 12;
    f.maxListeners = 250;
    f.lastName = lastName;
    f.lastValue = lastValue;
    return f;
}

// Runs a service and records what it reported.
struct Hooks {
    // words and lines keep every report in arrival order; errors counts serviceError calls.
    std::vector<std::string> words, lines;
    int errors = 0;
    ServiceHooks get() {
        ServiceHooks h;
        // The lambdas capture this, so the Hooks object must outlive every call that uses the
        // returned hooks.
        h.status = [this](const std::string& w) { words.push_back(w); };
        h.statusLine = [this](const std::string& l) { lines.push_back(l); };
        h.serviceError = [this] { ++errors; };
        return h;
    }
    // word and line return the latest report, or an empty string when none came.
    std::string word() const { return words.empty() ? "" : words.back(); }
    std::string line() const { return lines.empty() ? "" : lines.back(); }
};

// The fields PHP decoded from the last stored post or report.
nlohmann::json lastRecord(const fs::path& log) {
    // end skips trailing newlines and start is the newline before that point. For "a\nb\n", end is
    // 2 and start is 1, so the substring at 2 of length 1 is "b". When there is no earlier
    // newline, the unsigned difference end - start equals end + 1, so the text is read from 0. An
    // empty log or an unparsable line gives null.
    const std::string text = slurp(log);
    const std::size_t end = text.find_last_not_of('\n');
    const std::size_t start = text.rfind('\n', end);
    nlohmann::json v =
        nlohmann::json::parse(text.substr(start == std::string::npos ? 0 : start + 1,
                                          end == std::string::npos ? 0 : end - start),
                              nullptr, false);
    return v.is_discarded() ? nlohmann::json() : v;
}

// Each key selects an index when the current value is an array, and a member otherwise. An index
// past the end or an absent member gives "<missing>", and a final value that is not a string gives
// "".
std::string text(const nlohmann::json& v, std::initializer_list<std::string> path) {
    const nlohmann::json* at = &v;
    for (const std::string& key : path) {
        if (at->is_array()) {
            const std::size_t i = std::stoul(key);
            if (i >= at->size()) return "<missing>";
            at = &(*at)[i];
        } else {
            if (!at->is_object() || !at->contains(key)) return "<missing>";
            at = &(*at)[key];
        }
    }
    return at->is_string() ? at->get<std::string>() : "";
}

class PhpServices : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        // An assertion failure in SetUp stops the test before its body runs.
        ASSERT_TRUE(php.start(&error)) << error;
    }
    void config(const std::string& folder, const std::string& ini) {
        fs::create_directories(php.root() / folder);
        // The temporary stream is closed at the end of the statement, so the scripts see the whole
        // file.
        std::ofstream(php.root() / folder / "config.ini") << ini;
    }
    ScriptPost post(const std::string& path, const std::string& pass, bool markerMissing) {
        ScriptPost p;
        p.url = php.url(path);
        // The lastName "ti" with value 30 becomes the posted field ti=30.
        p.form = form("me", pass, "ti", 30);
        // The second row's status, "Offline (Timed Out)", sits at index 5.
        p.rows = {
            {"a.example:8000", "SHOUTcast", "12", "200", "128", "Online", "Rock & Roll", "A & B"},
            {"b.example:8010", "Icecast2", "0", "50", "64", "Offline (Timed Out)", "", ""}};
        p.markerMissing = markerMissing;
        p.waitSeconds = 10;
        return p;
    }
    PhpPeer php;
};

TEST_F(PhpServices, ScriptReceivesTheFormAndRefusesAWrongPassword) {
    config("zarnik_data", "[account]\nuser = me\npass = s3cret\n");
    Hooks hooks;
    // postToScript returns whether the marker was missing. The example script answers with it, so
    // false is expected.
    EXPECT_FALSE(postToScript(post("zarnik_script.php", "s3cret", false), hooks.get()));
    EXPECT_EQ(hooks.word(), "Script Updated") << php.log();
    const nlohmann::json rec = lastRecord(php.root() / "zarnik_data" / "posts.log");
    const std::vector<std::pair<std::string, std::string>> fields = {
        {"user", "me"}, {"cmd", "ts"}, {"tit", "Tom & Jerry"}, {"hr", "09"},
        {"mt", "05"},   {"sd", "03"},  {"mh", "03"},           {"dy", "02"},
        {"yr", "2026"}, {"l", "12"},   {"ml", "250"},          {"ti", "30"},
    };
    for (const auto& [key, value] : fields) EXPECT_EQ(text(rec, {"fields", key}), value) << key;
    // The form carries the password, but the stored record has no pass field.
    EXPECT_EQ(text(rec, {"fields", "pass"}), "<missing>");
    const std::vector<std::string> first = {"a.example:8000", "SHOUTcast",   "12",   "200", "128",
                                            "Online",         "Rock & Roll", "A & B"};
    // Every cell of the first row, including the ampersands, arrives as its own indexed value.
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ(text(rec, {"fields", "server", "0", std::to_string(k)}), first[k]) << k;
    EXPECT_EQ(text(rec, {"fields", "server", "1", "5"}), "Offline (Timed Out)");

    // A wrong password is reported by word and line but does not count as a service error.
    EXPECT_FALSE(postToScript(post("zarnik_script.php", "wrong", false), hooks.get()));
    EXPECT_EQ(hooks.word(), "Bad Password");
    EXPECT_EQ(hooks.line(),
              "The script at http://" + php.address() + " has returned a password error!");
    EXPECT_EQ(hooks.errors, 0);
}

// Texts from the operator and from hostile servers reach PHP exactly as they were: no value
// adds or overrides a field.
TEST_F(PhpServices, EveryValueArrivesWholeWhateverItHolds) {
    // These hold &, =, +, % and #, which would split or alter an unencoded form.
    const std::string user = "st&tion one", pass = "p&ss=1+2 %41#";
    config("zarnik_data", "[account]\nuser = \"" + user + "\"\npass = \"" + pass + "\"\n");
    config("tch_data", "");
    // The final byte on its own is not valid UTF-8; the record shows it as the replacement
    // character's bytes EF BF BD.
    const std::string song = "Tom & Jerry + 100% = x;\xE9";
    // Each cell tries to inject or override a field. The record must show them unchanged, with l
    // and ml still holding the form's values.
    const std::vector<std::string> hostile = {"h:8000&server[0][0]=forged",
                                              "SHOUTcast&l=999",
                                              "12&ml=1",
                                              "200",
                                              "128&ml=1",
                                              "Online",
                                              "a=b&c=d %2B",
                                              song};
    ScriptPost p = post("zarnik_script.php", pass, false);
    p.form.user = user;
    p.form.song = song;
    p.rows.front() = {hostile[0], hostile[1], hostile[2], hostile[3],
                      hostile[4], hostile[5], hostile[6], hostile[7]};
    Hooks hooks;
    EXPECT_FALSE(postToScript(p, hooks.get()));
    ASSERT_EQ(hooks.word(), "Script Updated") << php.log();

    LogReport report;
    report.endpoint = cutLogServiceHost(php.address());
    report.form = p.form;
    // The log report is sent without a user but with the password, and uses the field rle with
    // value 1.
    report.form.user.clear();
    report.form.pass = pass;
    report.form.lastName = "rle";
    report.form.lastValue = 1;
    report.rows = p.rows;
    EXPECT_EQ(touchLogService(report, hooks.get()), 0);
    EXPECT_EQ(hooks.word(), "Log Service Touched") << php.log();

    for (const fs::path& log :
         {php.root() / "zarnik_data" / "posts.log", php.root() / "tch_data" / "reports.log"}) {
        SCOPED_TRACE(log.string());
        const nlohmann::json rec = lastRecord(log);
        EXPECT_EQ(text(rec, {"fields", "tit"}), "Tom & Jerry + 100% = x;\xEF\xBF\xBD");
        EXPECT_EQ(text(rec, {"fields", "l"}), "12");
        EXPECT_EQ(text(rec, {"fields", "ml"}), "250");
        // Only the first seven cells are compared, because the eighth holds the song with its
        // invalid byte, which the record stores replaced.
        for (int k = 0; k < 7; ++k)
            EXPECT_EQ(text(rec, {"fields", "server", "0", std::to_string(k)}), hostile[k]) << k;
        EXPECT_EQ(text(rec, {"fields", "server", "1", "0"}), "b.example:8010");
    }
    // Only the script's record is checked for user, because the log report cleared it.
    EXPECT_EQ(text(lastRecord(php.root() / "zarnik_data" / "posts.log"), {"fields", "user"}), user);
}

// Both services over https: nginx ends TLS with a certificate made for "localhost" and passes
// the bytes on to PHP. The certificate is checked as the probes check a server's.
TEST_F(PhpServices, ScriptAndLogServiceOverHttps) {
    icecast_peer::TlsProxy proxy;
    std::string error;
    // The proxy forwards to the PHP server's port, so both services are reached only through TLS.
    ASSERT_TRUE(proxy.start(php.port(), &error)) << error;
    config("zarnik_data", "[account]\nuser = me\npass = s3cret\n");
    config("tch_data", "[service]\nwelcome = \"Hello\"\n");
    // Only the host name differs between cases; the port is the proxy's.
    const std::string port = std::to_string(proxy.port());

    // Each case runs both services and expects the same failure word from both when the
    // certificate check fails.
    struct Case {
        const char* name;
        std::string host, caFile, scriptWord, logWord;
    } cases[] = {
        {"trusted", "localhost", proxy.certificate(), "Script Updated",
         "Log Service Touched: (Hello)"},
        {"no CA file named", "localhost", "", "Secure Connection Failed (certificate not trusted)",
         "Secure Connection Failed (certificate not trusted)"},
        {"another name", "127.0.0.1", proxy.certificate(),
         "Secure Connection Failed (certificate names another host)",
         "Secure Connection Failed (certificate names another host)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptPost p = post("zarnik_script.php", "s3cret", false);
        p.url = "https://" + c.host + ":" + port + "/zarnik_script.php";
        p.caFile = c.caFile;
        Hooks hooks;
        postToScript(p, hooks.get());
        EXPECT_EQ(hooks.word(), c.scriptWord) << php.log();
        // Only a failed connection counts as a service error.
        EXPECT_EQ(hooks.errors, c.scriptWord == "Script Updated" ? 0 : 1);

        LogReport report;
        report.endpoint = cutLogServiceHost("https://" + c.host + ":" + port);
        report.caFile = c.caFile;
        report.form = form("", "", "rle", 1);
        touchLogService(report, hooks.get());
        EXPECT_EQ(hooks.word(), c.logWord);
        // For the log service, the word and the status line are the same text.
        EXPECT_EQ(hooks.line(), c.logWord);
    }
    // Only the trusted case got through, so these records come from its posts.
    const nlohmann::json rec = lastRecord(php.root() / "zarnik_data" / "posts.log");
    EXPECT_EQ(text(rec, {"fields", "tit"}), "Tom & Jerry");
    EXPECT_EQ(text(rec, {"fields", "server", "0", "6"}), "Rock & Roll");
    EXPECT_EQ(text(lastRecord(php.root() / "tch_data" / "reports.log"), {"fields", "rle"}), "1");

    // A station takes the CA file of its settings for both services.
    ManualClock clock;
    StationOptions o;
    o.clock = &clock;
    // A ManualClock drives the station, so time advances only through tick.
    Station station(std::move(o));
    AppSettings s;
    s.PHPurl = "https://localhost:" + port + "/zarnik_script.php";
    s.Username = "me";
    s.Password = "s3cret";
    s.LogServiceHost = "https://localhost:" + port;
    // A single TlsCaFile setting is expected to serve both the script URL and the log host.
    s.TlsCaFile = proxy.certificate();
    station.setSettings(s);
    station.toggleLogging();
    // Eleven ticks with logging on lead to both services being run, as the later expectations on
    // serviceWords require.
    for (int i = 0; i < 11; ++i) station.tick();
    ASSERT_TRUE(station.waitIdle(30000));
    // serviceWords[1] holds the script's word and serviceWords[2] the log service's.
    EXPECT_EQ(station.freshSnapshot()->serviceWords[1], "Script Updated") << php.log();
    EXPECT_EQ(station.freshSnapshot()->serviceWords[2], "Log Service Touched: (Hello)");
}

TEST_F(PhpServices, ScriptWithoutTheMarkerGetsTheBareCommandUntilItAnswersProperly) {
    // Only the example script reads this account; other.php ignores it.
    config("zarnik_data", "[account]\nuser = me\npass = s3cret\n");
    // A script that is not a Zarnik script: records what came and prints no marker.
    php.write("other.php",
              "<?php file_put_contents(__DIR__ . '/other.txt', $_SERVER['CONTENT_LENGTH'] . ' ' . "
              "file_get_contents('php://input'));\necho \"thanks\\n\";\n");
    Hooks hooks;
    // Without the marker, the call returns true and the word names the host as returning a
    // malformed header.
    bool missing = postToScript(post("other.php", "s3cret", false), hooks.get());
    EXPECT_TRUE(missing);
    EXPECT_EQ(hooks.word(), "http://" + php.address() + " Returned Malformed Header");
    // other.txt holds the content length, a space, then the body. The last " user=..." being at
    // the first space means the body starts with the full form.
    EXPECT_EQ(slurp(php.root() / "other.txt").rfind(" user=me&pass=s3cret&cmd=ts&tit="),
              slurp(php.root() / "other.txt").find(' '));

    // Passing the previous true makes the next post send only the bare command: "cmd=ts", whose
    // length is 6.
    missing = postToScript(post("other.php", "s3cret", missing), hooks.get());
    EXPECT_TRUE(missing);
    EXPECT_EQ(slurp(php.root() / "other.txt"), "6 cmd=ts");

    // The example answers the bare command with the marker; the whole form follows again.
    missing = postToScript(post("zarnik_script.php", "s3cret", missing), hooks.get());
    EXPECT_FALSE(missing);
    EXPECT_EQ(hooks.word(), "Script Updated");
    EXPECT_FALSE(fs::exists(php.root() / "zarnik_data" / "posts.log"));
    // With missing false again, the whole form is sent and stored.
    missing = postToScript(post("zarnik_script.php", "s3cret", missing), hooks.get());
    EXPECT_EQ(text(lastRecord(php.root() / "zarnik_data" / "posts.log"), {"fields", "tit"}),
              "Tom & Jerry");
}

TEST_F(PhpServices, AScriptThatDoesNotAnswerOrNeverEndsTimesOut) {
    php.write("slow.php", "<?php sleep(4); echo 'late';\n");
    // The marker is sent and flushed at once, then the script stalls while holding the connection
    // open.
    php.write("endless.php",
              std::string("<?php echo '") + kScriptMarker + "'; flush(); sleep(4); echo 'x';\n");
    // The endless one first: the built-in server answers one request at a time.
    for (const char* script : {"endless.php", "slow.php"}) {
        SCOPED_TRACE(script);
        Hooks hooks;
        ScriptPost p = post(script, "s3cret", false);
        // A one-second limit ends both calls well before the scripts' four-second sleep finishes.
        p.waitSeconds = 1;
        const auto t0 = std::chrono::steady_clock::now();
        postToScript(p, hooks.get());
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(4));
        EXPECT_EQ(hooks.word(), "Connection Timed Out");
        EXPECT_EQ(hooks.errors, 1);
        // "Retrieving Info..." is reported only when bytes arrived, which happens for the script
        // that flushed the marker first.
        const bool gotData = std::find(hooks.words.begin(), hooks.words.end(),
                                       "Retrieving Info...") != hooks.words.end();
        EXPECT_EQ(gotData, std::string(script) == "endless.php");
    }
}

TEST_F(PhpServices, LogServiceCodesFromTheReferenceService) {
    LogReport report;
    report.endpoint = cutLogServiceHost(php.address());
    report.form = form("", "", "rle", 1);
    // Twenty-five rows are sent, yet the record's checks below show index 19 present and index 20
    // missing.
    for (int i = 0; i < 25; ++i)
        report.rows.push_back(
            {"h" + std::to_string(i) + ":8000", "SHOUTcast", "1", "2", "3", "Online", "", ""});
    struct Case {
        const char* name;
        std::string config;
        std::string user, pass;
        std::string logStatus, statusLine;
        // tchint is touchLogService's expected return: the interval the service hands out, or 0
        // when it gives none.
        int tchint;
    } cases[] = {
        {"200 with a message", "[service]\ninterval = 120\nwelcome = \"Hello\"\n", "", "",
         "Log Service Touched: (Hello)", "Log Service Touched: (Hello)", 120},
        {"200 without one", "", "", "", "Log Service Touched", "Log Service Touched", 0},
        {"800: the account is refused", "[accounts]\nme = right\n", "me", "wrong", "Access Denied",
         "Access is denied to the log service, please check your password settings.", 0},
        {"505: a message", "[service]\nnotice = \"Maintenance tonight\"\n", "", "",
         "Message: (Maintenance tonight)", "Message: (Maintenance tonight)", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case rewrites the service's config.ini before the report is sent.
        config("tch_data", c.config);
        report.form.user = c.user;
        report.form.pass = c.pass;
        Hooks hooks;
        EXPECT_EQ(touchLogService(report, hooks.get()), c.tchint);
        EXPECT_EQ(hooks.word(), c.logStatus) << php.log();
        EXPECT_EQ(hooks.line(), c.statusLine);
        // Refusals and notices from the service are reported by word but never counted as service
        // errors.
        EXPECT_EQ(hooks.errors, 0);
    }
    const nlohmann::json rec = lastRecord(php.root() / "tch_data" / "reports.log");
    EXPECT_EQ(text(rec, {"fields", "user"}), "");
    EXPECT_EQ(text(rec, {"fields", "rle"}), "1");
    EXPECT_EQ(text(rec, {"fields", "tit"}), "Tom & Jerry");
    EXPECT_EQ(text(rec, {"fields", "server", "19", "0"}), "h19:8000");
    EXPECT_EQ(text(rec, {"fields", "server", "20", "0"}), "<missing>");

    // 500: the service cannot store the report.
    config("tch_data", "");
    // Replacing the log file with a directory makes storing the report fail, which the service
    // answers with its 500 code.
    fs::remove(php.root() / "tch_data" / "reports.log");
    fs::create_directory(php.root() / "tch_data" / "reports.log");
    Hooks hooks;
    touchLogService(report, hooks.get());
    EXPECT_EQ(hooks.word(), "Database Error: (the report could not be stored)");

    // A host without the service.
    PhpPeer bare;
    std::string error;
    // The false argument starts a server without the log service, so its answer carries no code
    // the client recognizes.
    ASSERT_TRUE(bare.start(&error, false)) << error;
    report.endpoint = cutLogServiceHost(bare.address());
    touchLogService(report, hooks.get());
    EXPECT_EQ(hooks.word(), "Unrecognized Data");
    EXPECT_EQ(hooks.line(), "The script has returned unrecognized data");
}

TEST_F(PhpServices, TheIntervalTheServiceHandsOutIsSavedInTheSettingsFile) {
    // The service hands out an interval of 120, which the station is expected to store in its
    // settings.
    config("tch_data", "[service]\ninterval = 120\n");
    service_peers::TempDir home("zarnik-station-");
    const StationDir dir(home.path());
    ASSERT_TRUE(dir.ensure());
    // Giving the station a FileStore makes it write settings to the station folder's ini file.
    FileStore store(dir, {}, {});
    ManualClock clock;
    StationOptions o;
    o.clock = &clock;
    o.store = &store;
    Station station(std::move(o));
    AppSettings s;
    s.LogServiceHost = php.address();
    station.setSettings(s);
    station.toggleLogging();
    // As in the https test, eleven ticks with logging on lead to the log service being touched.
    for (int i = 0; i < 11; ++i) station.tick();
    ASSERT_TRUE(station.waitIdle(30000));
    EXPECT_EQ(station.freshSnapshot()->serviceWords[2], "Log Service Touched");
    EXPECT_EQ(station.freshSnapshot()->settings->OnlineLogTouchInterval, 120);
    // The saved ini text must contain the new interval, not just the in-memory settings.
    EXPECT_NE(slurp(dir.ini()).find("OnlineLogTouchInterval=120"), std::string::npos)
        << slurp(dir.ini());
}

}  // namespace
}  // namespace zarnik

// zarnik config through the built binary: on a station's files, and on a running station.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "model/ini_file.h"
#include "model/setting_keys.h"
#include "monitor/query_socket.h"
#include "support/free_port.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "web/web_fixture.h"

namespace zarnik {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::waitFor;

// A loopback port chosen by the system; a Taken one stays bound and listening meanwhile.
struct Taken {
    int fd = -1;
    int port = 0;
    Taken() { fd = test::bindLoopback(1, &port); }
    ~Taken() { ::close(fd); }
};

using Result = test::RunResult;

class ConfigCommand : public ::testing::Test {
  protected:
    fs::path station() const { return dir.path / "station"; }
    fs::path ini() const { return station() / "znk.ini"; }

    pid_t spawn(std::vector<std::string> args, const std::string& tag) {
        args.insert(args.begin(), {ZARNIK_BINARY, "--dir", station().string()});
        pid_t pid = -1;
        test::spawnLogged(args, dir.path / (tag + ".out"), dir.path / (tag + ".err"), pid);
        return pid;
    }
    Result run(std::vector<std::string> args) {
        return test::finishLogged(spawn(std::move(args), "run"), dir.path / "run.out",
                                  dir.path / "run.err");
    }
    Result config(std::vector<std::string> args) {
        args.insert(args.begin(), "config");
        return run(std::move(args));
    }

    // A headless station on the directory, answering on its socket.
    void startStation() {
        daemon = spawn({"--headless"}, "daemon");
        ASSERT_TRUE(waitFor([&] {
            std::string reply;
            return sendStationRequest(station(), "query 0", reply, nullptr) == QueryStatus::Ok;
        })) << daemonOut();
    }
    int stopStation() {
        ::kill(daemon, SIGTERM);
        int raw = 0;
        ::waitpid(daemon, &raw, 0);
        daemon = -1;
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    }
    std::string daemonOut() const { return readFile(dir.path / "daemon.out"); }

    void TearDown() override {
        if (daemon > 0) {
            ::kill(daemon, SIGKILL);
            ::waitpid(daemon, nullptr, 0);
        }
    }

    test::TempDir dir{"zarnik-config-"};
    pid_t daemon = -1;
};

TEST_F(ConfigCommand, ShowsEverySettingWithPasswordsMasked) {
    fs::create_directories(station());
    // Password "hunter2", FTP password "ftp-secret", a user name, an out-of-range value as stored.
    std::ofstream(ini())
        << "[Configuration]\r\nPassword=aHVudGVyMg==\r\nFtpPass=ZnRwLXNlY3JldA==\r\n"
           "FtpUser=dXBsb2Fk\r\nSPF=9\r\nFlag=abc\r\n";
    const Result all = config({});
    ASSERT_EQ(all.status, 0) << all.err;
    EXPECT_EQ(all.out,
              "TouchInterval=30\nOnlineLogTouchInterval=60\nSPF=9\nSysDisp=0\nFlag=abc\n"
              "PHPurl=http://\nSendDetail=TRUE\nUsername=\nPassword=********\n"
              "LogAccount=FALSE\nSos=FALSE\nMoc=FALSE\nSsd=FALSE\nSsl=TRUE\nRle=TRUE\nEbm=TRUE\n"
              "FtpUser=upload\nFtpPass=********\nFtpServer=\nFtpPort=21\nFtpFolder=\nFtpFile=\n"
              "FtpTemplate=\nWebAdminPort=4000\nWebAdminMaxUser=32\nWebAdminAutoRefresh=TRUE\n"
              "WebAdminUser=\nWebAdminPass=******** (the built-in default)\n"
              "WebAdminAuthorizeAll=TRUE\nMediaFolder=\nTlsCaFile=\nLogServiceHost=\n"
              "AlertWebhookUrl=\nAlertAfterChecks=2\nWebCorsOrigin=\nWebClientsPerAddress=32\n");
    EXPECT_EQ(config({"ftppass"}).out, "********\n");
    EXPECT_EQ(config({"FTPUSER"}).out, "upload\n");
    // Showing changes nothing, and makes no files in a station directory that does not exist.
    EXPECT_EQ(readFile(ini()).find("TouchInterval"), std::string::npos);
    fs::remove_all(station());
    EXPECT_EQ(config({"TouchInterval"}).out, "30\n");
    EXPECT_FALSE(fs::exists(station()));
    // A settings file that is there but cannot be read is said so, not shown as the defaults.
    fs::create_directories(ini());
    const Result unreadable = config({});
    EXPECT_EQ(unreadable.status, 1);
    EXPECT_NE(unreadable.err.find("cannot read"), std::string::npos) << unreadable.err;
    EXPECT_EQ(unreadable.out, "");
}

TEST_F(ConfigCommand, ChangesTheFilesWhenNoStationRuns) {
    fs::create_directories(station());
    const std::string before =
        "; operator's note\r\n[Configuration]\r\nTouchInterval=45\r\n"
        "[AuthList]\r\nh:8000_USER=u\r\nh:8000_PASS=p\r\n";
    std::ofstream(ini()) << before;
    ::chmod(ini().c_str(), 0644);

    // Refused: unknown key, bad values, read-only key, a stray third word. Nothing changes.
    struct Bad {
        std::vector<std::string> args;
        const char* message;
    };
    const Bad bad[] = {
        {{"NoSuchKey", "1"}, "there is no setting 'NoSuchKey'"},
        {{"FtpPort", "65999"}, "FtpPort: Please enter an integer between 1 and 65535."},
        {{"TouchInterval", "ten"}, "TouchInterval: Please enter an integer."},
        {{"TouchInterval", "0"},
         "TouchInterval: Please enter an integer between 1 and 2147483647."},
        {{"WebAdminMaxUser", "0"},
         "WebAdminMaxUser: Please enter an integer between 1 and 2147483647."},
        {{"WebClientsPerAddress", "0"},
         "WebClientsPerAddress: Please enter an integer between 1 and 4096."},
        {{"Sos", "sometimes"}, "Please enter TRUE or FALSE."},
        {{"SysDisp", "7"}, "Please choose one of 0 (Zarnik Icon)"},
        {{"WebAdminPass", "p\xc3\xa4ss"}, "Only ASCII"},
        {{"WebAdminPass", "1234567"},
         "WebAdminPass: The web password needs at least 8 characters."},
        {{"Flag", "x"}, "never writes it"},
        {{"FtpFolder", "two", "words"}, "quote a value"},
        {{"PHPurl", "http://dj:pw@example.com/in.php"},
         "PHPurl: The script address may not hold a user name or password (user@host)"},
        {{"LogServiceHost", "log.example.com/tch.php"}, "LogServiceHost: Please enter only"},
    };
    for (const Bad& b : bad) {
        const Result r = config(b.args);
        EXPECT_EQ(r.status, 2) << b.args[0];
        EXPECT_NE(r.err.find(b.message), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(readFile(ini()), before);

    struct Good {
        std::vector<std::string> args;
        const char* out;
    };
    const Good good[] = {
        {{"touchinterval", "20"}, "TouchInterval=20\n"},
        {{"WebAdminPass", "correct horse"}, "WebAdminPass=********\n"},
        {{"FtpUser", "dj"}, "FtpUser=dj\n"},
        {{"SPF", "RAM"}, "SPF=4\n"},
        {{"Rle", "off"}, "Rle=FALSE\n"},
        {{"tlscafile", "/etc/zarnik/radio-ca.pem"}, "TlsCaFile=/etc/zarnik/radio-ca.pem\n"},
        {{"LogServiceHost", "https://log.example.com"}, "LogServiceHost=https://log.example.com\n"},
    };
    for (const Good& g : good) {
        const Result r = config(g.args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, g.out);
    }
    const std::string after = readFile(ini());
    EXPECT_EQ(after.rfind("; operator's note\r\n[Configuration]\r\nTouchInterval=20\r\n", 0), 0u)
        << after;
    for (const char* line :
         {"WebAdminPass=Y29ycmVjdCBob3JzZQ==\r\n", "FtpUser=ZGo=\r\n", "SPF=4\r\n", "Rle=FALSE\r\n",
          "TlsCaFile=/etc/zarnik/radio-ca.pem\r\n", "LogServiceHost=https://log.example.com\r\n",
          "h:8000_USER=u\r\nh:8000_PASS=p\r\n"}) {
        EXPECT_NE(after.find(line), std::string::npos) << line << after;
    }
    EXPECT_EQ(after.find("correct horse"), std::string::npos);

    // "-" takes the value from standard input, kept off the command line.
    const std::string piped = "printf 'from a pipe\\n' | '" + std::string(ZARNIK_BINARY) +
                              "' --dir '" + station().string() + "' config FtpPass - >/dev/null";
    ASSERT_EQ(std::system(piped.c_str()), 0);
    EXPECT_NE(readFile(ini()).find("FtpPass=ZnJvbSBhIHBpcGU=\r\n"), std::string::npos);
    // A file holding a password is kept from other users.
    struct stat st {};
    ASSERT_EQ(::stat(ini().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u);

    // An empty web password cannot be stored: the built-in one is back, as after a restart.
    EXPECT_EQ(config({"WebAdminPass", ""}).out, "WebAdminPass=******** (the built-in default)\n");
    EXPECT_EQ(readFile(ini()).find("Y29ycmVjdCBob3JzZQ=="), std::string::npos);
    EXPECT_EQ(config({"WebAdminPass"}).out, "******** (the built-in default)\n");
}

TEST_F(ConfigCommand, ARunningStationAppliesAndKeepsTheChange) {
    fs::create_directories(station());
    std::ofstream(ini()) << "[Configuration]\r\nWebAdminPort=0\r\n";
    startStation();

    Result r = config({"TouchInterval", "7"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "TouchInterval=7 (applied by the running station)\n");
    // The station saved it at once.
    EXPECT_NE(readFile(ini()).find("TouchInterval=7\r\n"), std::string::npos);
    EXPECT_EQ(config({"TouchInterval"}).out, "7\n");

    r = config({"FtpPass", "t0p-secret"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "FtpPass=******** (applied by the running station)\n");

    // A bad value is refused before it reaches the station; the file stays as it is.
    const std::string saved = readFile(ini());
    r = config({"TouchInterval", "0"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("between 1 and"), std::string::npos) << r.err;
    EXPECT_EQ(readFile(ini()), saved);

    // The station saves its settings at close: what it holds is the changed value.
    EXPECT_EQ(stopStation(), 0);
    const std::string closed = readFile(ini());
    EXPECT_NE(closed.find("TouchInterval=7\r\n"), std::string::npos) << closed;
    EXPECT_NE(closed.find("FtpPass=dDBwLXNlY3JldA==\r\n"), std::string::npos) << closed;
    EXPECT_NE(daemonOut().find("Setting changed: TouchInterval=7\n"), std::string::npos);
    EXPECT_NE(daemonOut().find("Setting changed: FtpPass=********\n"), std::string::npos);
    EXPECT_EQ(daemonOut().find("t0p-secret"), std::string::npos);
}

// Every key of the settings table reaches a running station and is kept: a key the station
// forgot to take over would be answered with its old value and lost at the next save.
TEST_F(ConfigCommand, EveryKeyReachesARunningStation) {
    fs::create_directories(station());
    std::ofstream(ini()) << "[Configuration]\r\nWebAdminPort=0\r\n";
    startStation();
    AppSettings expected;
    readSettings(IniFile{}, expected);
    std::vector<std::pair<const SettingKey*, std::string>> changed;
    for (const SettingKey& key : settingKeys()) {
        // The web port moves the service (a test of its own); the others are never written.
        if (key.readOnly || key.file || key.integer == &AppSettings::WebAdminPort) continue;
        std::vector<std::string> candidates;
        if (key.integer) {
            const std::int32_t now = expected.*key.integer;
            candidates.push_back(std::to_string(now < key.max ? now + 1 : now - 1));
        } else if (key.flag) {
            candidates.push_back(expected.*key.flag ? "FALSE" : "TRUE");
        } else {
            candidates = {"value-one", "http://value.example/x", "*"};
        }
        std::string value;
        for (const std::string& c : candidates) {
            if (parseSetting(key, c, expected, nullptr)) {
                value = c;
                break;
            }
        }
        ASSERT_FALSE(value.empty()) << key.name;
        changed.emplace_back(&key, value);
        const Result r = config({key.name, value});
        EXPECT_EQ(r.status, 0) << key.name << r.err;
        EXPECT_EQ(r.out, std::string(key.name) + "=" + showSetting(key, expected) +
                             " (applied by the running station)\n");
    }
    EXPECT_EQ(stopStation(), 0);
    const std::string all = config({}).out;
    for (const auto& [key, value] : changed) {
        const std::string line = std::string(key->name) + "=" + showSetting(*key, expected);
        EXPECT_NE(("\n" + all).find("\n" + line + "\n"), std::string::npos) << line << "\n" << all;
    }
}

// Changes made while a station starts are neither lost to the files it loaded nor saved over.
TEST_F(ConfigCommand, ChangesRacingAStationStartAreKept) {
    fs::create_directories(station());
    std::ofstream(ini()) << "[Configuration]\r\nWebAdminPort=0\r\n";
    const std::vector<std::vector<std::string>> changes = {
        {"config", "TouchInterval", "11"}, {"config", "FtpServer", "ftp.example.org"},
        {"config", "SPF", "B4S"},          {"config", "Rle", "FALSE"},
        {"config", "FtpPort", "2100"},     {"config", "Username", "dj-one"},
    };
    std::vector<pid_t> pids;
    for (std::size_t i = 0; i < changes.size(); ++i) {
        if (i == changes.size() / 2) daemon = spawn({"--headless"}, "daemon");
        pids.push_back(spawn(changes[i], "change" + std::to_string(i)));
    }
    for (std::size_t i = 0; i < pids.size(); ++i) {
        int raw = 0;
        ASSERT_EQ(::waitpid(pids[i], &raw, 0), pids[i]);
        EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0)
            << readFile(dir.path / ("change" + std::to_string(i) + ".err"));
    }
    ASSERT_TRUE(waitFor([&] {
        std::string reply;
        return sendStationRequest(station(), "query 0", reply, nullptr) == QueryStatus::Ok;
    })) << daemonOut();
    EXPECT_EQ(stopStation(), 0);
    const std::string all = config({}).out;
    for (const char* line : {"TouchInterval=11\n", "FtpServer=ftp.example.org\n", "SPF=2\n",
                             "Rle=FALSE\n", "FtpPort=2100\n", "Username=dj-one\n"}) {
        EXPECT_NE(all.find(line), std::string::npos) << line << all;
    }
}

// The web service moves to a new port without a restart of the station; a bad port changes
// nothing, port 0 stops the service, and a port in use is reported but kept.
TEST_F(ConfigCommand, AWebPortChangeMovesTheRunningWebService) {
    ::setenv("ZARNIK_WEB_ADDRESS", "127.0.0.1", 1);
    const int first = test::freeLoopbackPort();
    fs::create_directories(station());
    std::ofstream(ini()) << "[Configuration]\r\nWebAdminAuthorizeAll=FALSE\r\nWebAdminPort="
                         << first << "\r\n";
    startStation();
    const pid_t pid = daemon;
    ASSERT_NE(test::get(first, "/about.html").find("200 OK"), std::string::npos) << daemonOut();

    const int second = test::freeLoopbackPort();
    Result r = config({"WebAdminPort", std::to_string(second)});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "WebAdminPort=" + std::to_string(second) +
                         "; web service: Enabled (0 users) (applied by the running station)\n");
    EXPECT_NE(test::get(second, "/about.html").find("200 OK"), std::string::npos);
    EXPECT_FALSE(test::Client(first).ok());
    EXPECT_NE(daemonOut().find(":" + std::to_string(second) + "/\n"), std::string::npos)
        << daemonOut();

    // Refused values: the service stays where it is, the file as it is.
    const std::string saved = readFile(ini());
    for (const char* bad : {"70000", "-1", "80a"}) {
        r = config({"WebAdminPort", bad});
        EXPECT_EQ(r.status, 2) << bad;
    }
    EXPECT_EQ(readFile(ini()), saved);
    EXPECT_NE(test::get(second, "/about.html").find("200 OK"), std::string::npos);

    // A port some other program holds: said so, the station goes on, the port is kept.
    const Taken held;
    const int taken = held.port;
    r = config({"WebAdminPort", std::to_string(taken)});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(
        r.out.find("web service: Socket Error (cannot listen on port " + std::to_string(taken)),
        std::string::npos)
        << r.out;
    EXPECT_NE(r.err.find("saved all the same"), std::string::npos) << r.err;
    EXPECT_NE(readFile(ini()).find("WebAdminPort=" + std::to_string(taken) + "\r\n"),
              std::string::npos);

    r = config({"WebAdminPort", "0"});
    EXPECT_EQ(r.out, "WebAdminPort=0; web service: Disabled (applied by the running station)\n");
    const int last = test::freeLoopbackPort();
    r = config({"WebAdminPort", std::to_string(last)});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(test::get(last, "/about.html").find("200 OK"), std::string::npos);
    EXPECT_EQ(daemon, pid);
    EXPECT_EQ(::kill(pid, 0), 0);  // the same station throughout
    EXPECT_EQ(stopStation(), 0);
}

}  // namespace
}  // namespace zarnik

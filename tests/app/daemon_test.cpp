// The headless station as a process: its socket, its close-down and its single instance.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "model/station_files.h"
#include "monitor/query_socket.h"
#include "support/free_port.h"
#include "support/http_client.h"
#include "support/loopback_server.h"
#include "support/process.h"
#include "support/streamsim.h"
#include "support/temp_dir.h"
#include "support/zarnik_process.h"
#include "zarnik_version.h"

namespace zarnik {
namespace {

namespace fs = std::filesystem;
using Ms = std::chrono::milliseconds;

using test::readFile;
using test::TempDir;
using test::waitFor;

using Zarnik = test::ZarnikProcess;

// Outcome of one finished command: its exit status and everything it wrote to standard output and
// standard error.
struct Result {
    int status;
    std::string out, err;
};

// Starts the program with the given arguments, blocks until it exits, then returns its status
// together with both captured outputs.
Result run(const fs::path& work, std::vector<std::string> args) {
    Zarnik z(work, std::move(args));
    int status = z.wait();
    return {status, z.out(), z.err()};
}

// Each test gets a fresh temporary directory with the station in its "station" subfolder, so files
// made beside it (list files, exports, pipes) stay outside the station directory.
class DaemonTest : public ::testing::Test {
  protected:
    fs::path station() const { return dir.path / "station"; }
    // Puts "--dir <station>" in front so every command addresses this test's station.
    std::vector<std::string> withDir(std::vector<std::string> args) const {
        args.insert(args.begin(), {"--dir", station().string()});
        return args;
    }
    // Starts the daemon and waits until it answers on its socket.
    std::unique_ptr<Zarnik> startDaemon(std::vector<std::string> extra = {}) {
        // Always starts headless; extra arguments, such as a list file to load, follow the flag.
        std::vector<std::string> args = withDir({"--headless"});
        args.insert(args.end(), extra.begin(), extra.end());
        auto z = std::make_unique<Zarnik>(dir.path, args);
        // EXPECT rather than ASSERT because the helper returns a value; on a timeout the process
        // is still returned, so the caller can read its output and stop it.
        EXPECT_TRUE(waitFor([&] {
            std::string reply;
            // "query 0" serves only as a liveness probe: Ok means the socket accepts a request and
            // answers it.
            return sendStationRequest(station(), "query 0", reply, nullptr) == QueryStatus::Ok;
        })) << z->out()
            << z->err();
        return z;
    }
    TempDir dir{"zarnik-daemon-"};
};

TEST_F(DaemonTest, QueryCommandAsksTheRunningStation) {
    auto daemon = startDaemon();
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
    };
    // Usage errors (a non-numeric or missing argument) give status 2 and no output, while an
    // unknown query number such as 7 is still answered, with -1.
    const Case cases[] = {
        {{"query", "0"}, 0, "312\n"},
        {{"query", "100"}, 0, "0\n"},
        {{"query", "102", "-1"}, 0, "0\n"},
        {{"query", "104", "-1"}, 0, "-1\n"},
        {{"query", "7"}, 0, "-1\n"},
        {{"query", "abc"}, 2, ""},
        {{"query"}, 2, ""},
    };
    for (const Case& c : cases) {
        Result r = run(dir.path, withDir(c.args));
        // Failures are labelled with the last argument, the one that tells the cases apart.
        EXPECT_EQ(r.status, c.status) << c.args[c.args.size() - 1] << r.err;
        EXPECT_EQ(r.out, c.out) << c.args[c.args.size() - 1];
    }
    daemon->signal(SIGTERM);
    EXPECT_EQ(daemon->wait(), 0);

    // Nobody there any more: said so, non-zero.
    Result r = run(dir.path, withDir({"query", "0"}));
    // Once the daemon has exited, nothing answers on its socket, so the command says so and exits
    // 1 with nothing on standard output.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("no Zarnik station is running"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
}

TEST_F(DaemonTest, SigtermSavesTheListLoadedFromTheCommandLine) {
    fs::create_directories(station());
    const fs::path m3u = dir.path / "list.m3u";
    {
        std::ofstream out(m3u);
        // One entry has a scheme and a trailing slash, the other has neither; the listing below
        // shows both reduced to host:port.
        out << "#EXTM3U\nhttp://127.0.0.1:9/\nhttp://127.0.0.2:9\n";
    }
    auto daemon = startDaemon({m3u.string()});
    Result q = run(dir.path, withDir({"query", "100"}));
    EXPECT_EQ(q.out, "2\n");
    EXPECT_FALSE(fs::exists(station() / "session.znk"));  // loading a file saves nothing yet

    daemon->signal(SIGTERM);
    ASSERT_EQ(daemon->wait(), 0) << daemon->err();
    Result list = run(dir.path, withDir({"list"}));
    // Row 0 keeps the default mark "*"; the session file only appears after the SIGTERM close,
    // which saved the loaded list.
    EXPECT_EQ(list.out, "0 * 127.0.0.1:9\n1   127.0.0.2:9\n");
    EXPECT_NE(daemon->out().find("Closing down (SIGTERM)"), std::string::npos);
    // A clean close removes the socket file, unlike the SIGKILL case further down, which leaves it
    // behind.
    EXPECT_FALSE(fs::exists(station() / "zarnik.sock"));
}

TEST_F(DaemonTest, AListFileThatCannotBeLoadedLeavesTheSessionAlone) {
    fs::create_directories(station());
    // The add runs with no station, so it writes session.znk itself; that copy is the reference
    // every failed start below must leave byte for byte unchanged.
    ASSERT_EQ(run(dir.path, withDir({"add", "kept:1"})).status, 0);
    const std::string session = readFile(station() / "session.znk");
    std::ofstream(dir.path / "broken.znk") << "not a session file\n";
    std::ofstream(dir.path / "junk.pls") << "junk\n";
    // Each file is either missing or not a list the station can load; every start must exit 1 with
    // a message instead of running.
    for (const std::string& file :
         {(dir.path / "missing.m3u").string(), (dir.path / "list.txt").string(),
          (dir.path / "broken.znk").string(), (dir.path / "junk.pls").string()}) {
        Result r = run(dir.path, withDir({"--headless", file}));
        EXPECT_EQ(r.status, 1) << file;
        EXPECT_FALSE(r.err.empty()) << file;
    }
    EXPECT_EQ(readFile(station() / "session.znk"), session);
}

// The session is saved at close: one that could not be read must stop the start instead of being
// replaced by an empty list.
TEST_F(DaemonTest, ASessionThatCannotBeReadIsLeftAlone) {
    fs::create_directories(station());
    const std::string junk = "not a session file\n";
    std::ofstream(station() / "session.znk") << junk;
    Zarnik z(dir.path, withDir({"--headless"}));
    // wait with a limit returns -1 while the process still runs; the SIGTERM then ends a station
    // that started after all, so the test fails on the status instead of hanging.
    int status = z.wait(Ms(10000));
    if (status == -1) {
        z.signal(SIGTERM);
        status = z.wait();
    }
    EXPECT_EQ(status, 1);
    EXPECT_NE(z.err().find("session.znk"), std::string::npos) << z.err();
    // The unreadable session must keep its exact bytes, not be saved over with an empty list at
    // close.
    EXPECT_EQ(readFile(station() / "session.znk"), junk);
}

TEST_F(DaemonTest, ASecondInstanceRefusesAndACrashedOneBlocksNothing) {
    auto first = startDaemon();
    // A second headless start on the same directory exits 1, naming both the directory and the
    // first process's pid.
    Result second = run(dir.path, withDir({"--headless"}));
    EXPECT_EQ(second.status, 1);
    EXPECT_NE(second.err.find("already running on " + station().string()), std::string::npos)
        << second.err;
    EXPECT_NE(second.err.find(std::to_string(first->pid())), std::string::npos) << second.err;

    // A crash leaves the lock file and the socket file behind; neither stops the next start.
    first->signal(SIGKILL);
    first->wait();
    // SIGKILL skips all cleanup, so the socket file (and the lock file) are still there when the
    // next daemon starts.
    EXPECT_TRUE(fs::exists(station() / "zarnik.sock"));
    auto third = startDaemon();
    EXPECT_EQ(run(dir.path, withDir({"query", "0"})).out, "312\n");
    // SIGINT closes down with status 0, just as SIGTERM does.
    third->signal(SIGINT);
    EXPECT_EQ(third->wait(), 0);
}

TEST_F(DaemonTest, StationDirectoryTooLongForASocketAddress) {
    // Folder names are appended until the path reaches at least 150 characters, more than the 108
    // bytes a Linux Unix-socket path holds; the test only requires that queries still reach the
    // station.
    fs::path deep = dir.path;
    while (deep.string().size() < 150) deep /= "a-rather-long-folder-name";
    fs::create_directories(deep);
    auto daemon = std::make_unique<Zarnik>(
        dir.path, std::vector<std::string>{"--dir", deep.string(), "--headless"});
    ASSERT_TRUE(waitFor([&] {
        // The probe runs the real query command, so both the daemon and the client side must cope
        // with the long directory.
        return run(dir.path, {"--dir", deep.string(), "query", "0"}).out == "312\n";
    })) << daemon->out()
        << daemon->err();
    daemon->signal(SIGTERM);
    EXPECT_EQ(daemon->wait(), 0);
}

TEST_F(DaemonTest, LoggingOnStartChecksTheServersAndWritesTheDailyLog) {
    // Two simulated servers: 12 of 100 listeners with a song title, and 30 of 50 without.
    test::StreamSim sim(
        "shoutcast listeners=12 max=100 song=\"Artist - Title\"\n"
        "shoutcast listeners=30 max=50\n");
    fs::create_directories(station() / "logs");
    {
        // Settings and session are written in a scope that closes before the daemon starts; Sos
        // starts logging at once and WebAdminPort 0 keeps the web service off.
        const StationDir sd(station());
        AppSettings s;
        s.Sos = true;
        s.WebAdminPort = 0;
        ASSERT_TRUE(saveSettings(sd, s));
        ServerList list;
        list.add(sim.address(0));
        list.add(sim.address(1));
        ListTotals totals;
        saveSession(sd, s, list, totals, {});
    }
    auto daemon = startDaemon();
    ASSERT_TRUE(waitFor([&] {
        // Total listeners over both rows: 12 + 30 = 42, waited for because the first check takes a
        // while.
        return run(dir.path, withDir({"query", "102", "-1"})).out == "42\n";
    })) << daemon->out();
    // Maximum listeners summed: 100 + 50 = 150; with 1 instead of -1 the query reads row 1 alone,
    // 30.
    EXPECT_EQ(run(dir.path, withDir({"query", "103", "-1"})).out, "150\n");
    EXPECT_EQ(run(dir.path, withDir({"query", "102", "1"})).out, "30\n");
    ASSERT_TRUE(
        waitFor([&] { return daemon->out().find("Check 1: 42/150") != std::string::npos; }));
    std::string log;
    // All files in logs are joined, so the test does not depend on the daily file's name.
    for (const auto& f : fs::directory_iterator(station() / "logs")) log += readFile(f.path());
    EXPECT_NE(log.find("] 42 listeners - [CS: Artist - Title] (this log file generated by ZNK "
                       "v1.1.1)\r\n"),
              std::string::npos)
        << log;
    EXPECT_NE(daemon->out().find("Logging started"), std::string::npos);
    daemon->signal(SIGTERM);
    EXPECT_EQ(daemon->wait(), 0);
}

// With Ssd on the totals reach the session file about every minute while logging, so that
// kill -9 loses at most that much: the next start goes on from the saved checks.
TEST_F(DaemonTest, KeptTotalsSurviveAKillWithinAMinute) {
    test::StreamSim sim("shoutcast listeners=3 max=10\n");
    {
        const StationDir sd(station());
        fs::create_directories(station());
        AppSettings s;
        s.Sos = true;
        s.Ssd = true;
        s.WebAdminPort = 0;
        // TouchInterval 1 gives a check about every second, so saving on every cycle would show
        // within seconds; the 45-second lower bound below proves saves are spaced about a minute
        // apart.
        s.TouchInterval = 1;
        ASSERT_TRUE(saveSettings(sd, s));
        ServerList list;
        list.add(sim.address(0));
        ListTotals totals;
        saveSession(sd, s, list, totals, {});
    }
    // Reads the session file as it is on disk at the moment of the call and keeps only the totals.
    auto savedTotals = [&] {
        ServerList list;
        ListTotals t;
        readSessionFile(station() / "session.znk", list, t, true, {});
        return t;
    };
    auto daemon = startDaemon();
    const auto t0 = std::chrono::steady_clock::now();
    // Up to 120 s, because the first save is expected only about a minute after the start.
    ASSERT_TRUE(waitFor([&] { return savedTotals().touchCount > 0; }, Ms(120000))) << daemon->out();
    const auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_GT(waited, std::chrono::seconds(45)) << "saved about each minute, not each cycle";
    const ListTotals saved = savedTotals();
    // The single server always reports 3 listeners, so accumulated listener-seconds are a multiple
    // of 3; for example, 40 seconds give 120.
    EXPECT_EQ(saved.listenerSeconds % 3, 0u);
    EXPECT_GT(saved.listenerSeconds, 0u);
    EXPECT_GT(saved.totalTransferred, 0u);
    // SIGKILL allows no save at close, so only the periodic save is left on disk.
    daemon->signal(SIGKILL);
    daemon->wait();

    auto again = startDaemon();
    // If the saved totals held touchCount 57, the restarted daemon's next line must be "Check 58:
    // 3/10", continuing the count instead of starting again at 1.
    const std::string next = "Check " + std::to_string(saved.touchCount + 1) + ": 3/10";
    EXPECT_TRUE(waitFor([&] { return again->out().find(next) != std::string::npos; }))
        << again->out();
    again->signal(SIGTERM);
    EXPECT_EQ(again->wait(), 0);
    // The clean SIGTERM close saves again, with more checks than the killed run had saved.
    EXPECT_GT(savedTotals().touchCount, saved.touchCount);
}

// Counts occurrences of `part`, resuming one character past each match so overlapping ones count
// too: count("aaa", "aa") is 2.
std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// With no tray, the daemon writes the offline alert and says which service failed and why; a
// failure that repeats every cycle is written once, and Ebm off keeps the alert away.
TEST_F(DaemonTest, AlertsAndServiceErrorsAreWrittenAsLines) {
    test::StreamSim sim("shoutcast listeners=5 max=10\n");
    // A port reported free and left unbound; the script, the log service and the second server all
    // point at it, so each of them fails to connect.
    const std::string nowhere = "127.0.0.1:" + std::to_string(test::freeLoopbackPort());
    // Same setup twice, changing only Ebm; the station directory is removed at the end of each
    // round, so the second round starts from nothing.
    for (const bool ebm : {true, false}) {
        SCOPED_TRACE(ebm ? "Ebm on" : "Ebm off");
        {
            const StationDir sd(station());
            fs::create_directories(station());
            AppSettings s;
            s.Sos = true;
            s.Ebm = ebm;
            s.WebAdminPort = 0;
            s.TouchInterval = 1;
            s.PHPurl = "http://" + nowhere + "/ts.php";
            s.LogServiceHost = nowhere;
            // An FTP target whose template path does not exist, giving the FTP error counted
            // below.
            s.FtpServer = "127.0.0.1";
            s.FtpFile = "index.html";
            s.FtpTemplate = (dir.path / "no-such-template.html").string();
            ASSERT_TRUE(saveSettings(sd, s));
            ServerList list;
            list.add(sim.address(0));
            list.add(nowhere);
            ListTotals totals;
            saveSession(sd, s, list, totals, {});
        }
        auto daemon = startDaemon();
        // Three checks let every failure repeat at least twice, so a rule of writing each failure
        // once shows in the counts.
        ASSERT_TRUE(waitFor([&] { return daemon->out().find("Check 3:") != std::string::npos; }))
            << daemon->out();
        daemon->signal(SIGTERM);
        EXPECT_EQ(daemon->wait(), 0);
        const std::string out = daemon->out();
        // One of the two rows is unreachable; the offline alert appears exactly once with Ebm on
        // and never with it off.
        EXPECT_EQ(count(out, "] Server Problem: There were 1 server(s) found to be offline.\n"),
                  ebm ? 1u : 0u)
            << out;
        EXPECT_EQ(count(out, "] Service error: Script service: Connection Failed\n"), 1u) << out;
        EXPECT_EQ(count(out, "] Service error: FTP: Unable to Open Template!\n"), 1u) << out;
        EXPECT_EQ(out.find("Alt+C"), std::string::npos) << out;
        fs::remove_all(station());
    }
}

// A server's name and song may hold line breaks and terminal escapes: the daily log, the
// daemon's output and `list` still show one line each, without the escapes.
TEST_F(DaemonTest, RemoteTextStaysOneLineWithoutEscapes) {
    // The name holds line breaks, a forged log line, and ESC and BEL bytes; the song holds a line
    // break, a forged log entry, and ESC and DEL bytes.
    test::StreamSim sim(
        "shoutcast listeners=3 name=\"Evil\\r\\n[2026-01-01 00:00:00] Stopped\x1b]0;owned\x07\" "
        "song=\"Hit\\n[01/01/2026@00:00:00] 999 listeners - [CS: forged\x1b[2J\x7f\"\n");
    fs::create_directories(station() / "logs");
    {
        const StationDir sd(station());
        AppSettings s;
        s.Sos = true;
        ASSERT_TRUE(saveSettings(sd, s));
        ServerList list;
        list.add(sim.address(0));
        saveSession(sd, s, list, ListTotals{}, {});
    }
    auto daemon = startDaemon();
    ASSERT_TRUE(waitFor([&] { return daemon->out().find("Check 1: 3/100") != std::string::npos; }))
        << daemon->out();
    daemon->signal(SIGTERM);
    ASSERT_EQ(daemon->wait(), 0);

    // True when the text holds no ESC, BEL or DEL byte.
    auto clean = [](const std::string& text) {
        return text.find_first_of("\x1b\x07\x7f") == std::string::npos;
    };
    const std::string out = daemon->out();
    EXPECT_TRUE(clean(out)) << out;
    // Each line break and control byte became one space, so the forged entry stays inside the real
    // line as plain text.
    EXPECT_NE(out.find("Now playing: Hit [01/01/2026@00:00:00] 999 listeners - [CS: forged [2J "),
              std::string::npos)
        << out;
    // No forged line may start at the beginning of an output line.
    EXPECT_EQ(out.find("\n[01/01/2026"), std::string::npos) << out;

    std::string log;
    for (const auto& f : fs::directory_iterator(station() / "logs")) log += readFile(f.path());
    EXPECT_TRUE(clean(log)) << log;
    // One log line ending in CR LF: exactly one LF and one CR in the whole log.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\r'), 1) << log;
    EXPECT_NE(log.find("[CS: Hit [01/01/2026@00:00:00] 999 listeners - [CS: forged [2J ] (this"),
              std::string::npos)
        << log;

    const Result listed = run(dir.path, withDir({"list"}));
    EXPECT_TRUE(clean(listed.out)) << listed.out;
    // Each control byte is one space here too, hence two spaces after "Evil" where CR LF stood.
    EXPECT_EQ(listed.out,
              "0 * " + sim.address(0) + "  Evil  [2026-01-01 00:00:00] Stopped ]0;owned \n");
}

// A station that keeps credentials: its directory and everything the program writes into it
// (settings, session, daily log, lock, socket) are the owner's alone; an export outside follows
// the user's umask.
TEST_F(DaemonTest, TheStationDirectoryIsItsOwnersAlone) {
    // With umask 022 new files would default to 0644 and folders to 0755, so the 0600 and 0700
    // expected below must be set by the program itself.
    const mode_t oldMask = ::umask(022);
    test::StreamSim sim("shoutcast listeners=2 max=10\n");
    ASSERT_EQ(run(dir.path, withDir({"add", sim.address(0)})).status, 0);
    {
        // Logging on start and no web service; the file is changed in place, as an editor would.
        std::string ini = readFile(station() / "znk.ini");
        // Each replacement asserts that its text is found, so a changed default in the written
        // file fails loudly instead of silently keeping the old value.
        for (auto [from, to] : {std::pair{"Sos=FALSE", "Sos=TRUE"},
                                std::pair{"WebAdminPort=4000", "WebAdminPort=0"}}) {
            const auto at = ini.find(from);
            ASSERT_NE(at, std::string::npos) << ini;
            ini.replace(at, std::string(from).size(), to);
        }
        // Binary mode writes the edited bytes unchanged, line ends included.
        std::ofstream(station() / "znk.ini", std::ios::binary) << ini;
    }
    auto daemon = startDaemon();
    ASSERT_TRUE(waitFor([&] { return daemon->out().find("Check 1: 2/10") != std::string::npos; }))
        << daemon->out();
    // A change sent to the running station makes it rewrite its files, and the rewritten files
    // must keep owner-only modes.
    EXPECT_EQ(run(dir.path, withDir({"add", "b:2"})).status, 0);

    auto mode = [](const fs::path& p) {
        struct stat st {};
        // lstat judges the socket file and any link themselves; masking with 07777 drops the
        // file-type bits, and 0 marks a path that could not be examined.
        return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
    };
    std::vector<std::string> seen;
    auto check = [&] {
        for (const auto& e : fs::recursive_directory_iterator(station())) {
            seen.push_back(fs::relative(e.path(), station()).string());
            EXPECT_EQ(mode(e.path()), e.is_directory() ? 0700u : 0600u) << seen.back();
        }
    };
    EXPECT_EQ(mode(station()), 0700u);
    // Checked once while running, with the socket present, and again after close, when the socket
    // is gone but the rest remains.
    check();
    EXPECT_NE(std::find(seen.begin(), seen.end(), "zarnik.sock"), seen.end());
    daemon->signal(SIGTERM);
    ASSERT_EQ(daemon->wait(), 0);
    seen.clear();
    check();
    EXPECT_GE(seen.size(), 5u);  // logs, its day's file, znk.ini, session.znk, zarnik.lock

    EXPECT_EQ(run(dir.path, withDir({"save", (dir.path / "out.pls").string()})).status, 0);
    // The export lies outside the station directory: 0666 masked by 022 gives 0644.
    EXPECT_EQ(mode(dir.path / "out.pls"), 0644u);
    ::umask(oldMask);
}

TEST_F(DaemonTest, ListCommandsGoToTheRunningStation) {
    auto daemon = startDaemon();
    Result added = run(dir.path, withDir({"add", "http://h:1/"}));
    EXPECT_EQ(added.status, 0) << added.err;
    // The running station answers with the new row number; the address is stored without its
    // scheme and trailing slash.
    EXPECT_EQ(added.out, "Row 0: h:1\n");
    EXPECT_EQ(run(dir.path, withDir({"add", "b:2"})).out, "Row 1: b:2\n");
    // The station saved each change itself: the files already hold it.
    EXPECT_EQ(run(dir.path, withDir({"list"})).out, "0 * h:1\n1   b:2\n");
    EXPECT_EQ(run(dir.path, withDir({"query", "100"})).out, "2\n");

    struct Case {
        std::vector<std::string> args;
        int status;
        const char* err;  // part of the message, "" for none
    };
    // "H:1" differs from "h:1" only in case and is still refused as a duplicate; after "default 1"
    // and "remove 0", b:2 is the only row left, now row 0.
    const Case cases[] = {
        {{"add", "H:1"}, 1, "already exists"},
        {{"remove", "5"}, 1, "there is no row 5; the list has 2 rows"},
        {{"default", "x"}, 1, "is not a row number"},
        {{"default", "1"}, 0, ""},
        {{"remove", "0"}, 0, ""},
    };
    for (const Case& c : cases) {
        Result r = run(dir.path, withDir(c.args));
        EXPECT_EQ(r.status, c.status) << c.args[0] << " " << c.args[1] << ": " << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
    // One row remains after the removal.
    EXPECT_EQ(run(dir.path, withDir({"query", "100"})).out, "1\n");
    EXPECT_EQ(run(dir.path, withDir({"query", "101"})).out, "0\n");
    daemon->signal(SIGTERM);
    EXPECT_EQ(daemon->wait(), 0);
    // After the close, the files hold b:2 alone, marked as the default.
    EXPECT_EQ(run(dir.path, withDir({"list"})).out, "0 * b:2\n");
}

TEST_F(DaemonTest, TheWebShowsTheListWithLoggingOffAndEveryChangeWithinASecond) {
    const int port = test::freeLoopbackPort();
    fs::create_directories(station());
    // Authorization is enforced (WebAdminAuthorizeAll FALSE) with a stored user and password, and
    // these lines end in LF only; the Basic header below carries the same pair.
    std::ofstream(station() / "znk.ini")
        << "[Configuration]\nWebAdminPort=" << port
        << "\nWebAdminAuthorizeAll=FALSE\nWebAdminUser=b3A=\nWebAdminPass=V3E3LWxvY2Fs\n";
    // Rows are added while no station runs, so they are in the files before the daemon loads them.
    for (const char* a : {"a.invalid:1", "b.invalid:2", "c.invalid:3"})
        ASSERT_EQ(run(dir.path, withDir({"add", a})).status, 0);
    ::setenv("ZARNIK_WEB_ADDRESS", "127.0.0.1", 1);
    // The daemon inherits ZARNIK_WEB_ADDRESS when it is spawned; unsetting it right afterwards
    // keeps it out of later commands while the daemon stays on loopback.
    auto daemon = startDaemon();
    ::unsetenv("ZARNIK_WEB_ADDRESS");
    const std::string auth = "Authorization: Basic b3A6V3E3LWxvY2Fs\r\n";  // op:Wq7-local
    auto xml = [&] { return test::get(port, "/znk.xml?format=y"); };
    auto admin = [&] { return test::get(port, "/admin.cgi", auth); };

    // Logging was never started, yet both list every row.
    ASSERT_TRUE(waitFor([&] { return test::statusOf(xml()) == "HTTP/1.0 200 OK"; }))
        << daemon->out() << daemon->err();
    for (const char* a : {"a.invalid:1", "b.invalid:2", "c.invalid:3"}) {
        EXPECT_NE(xml().find(std::string("<address>") + a + "</address>"), std::string::npos)
            << xml();
        EXPECT_NE(admin().find(std::string("value=\"") + a + "\""), std::string::npos) << admin();
    }
    // Default row 0 is published 1-based, as 1.
    EXPECT_NE(xml().find("<default_server>1</default_server>"), std::string::npos);

    // Each command line change shows within a second of its command's end.
    struct Case {
        std::vector<std::string> args;
        std::function<bool(const std::string&)> shows;
    };
    // By the time "default 2" runs, the rows are b, c, d; the default becomes d, row 2, published
    // as 3.
    const Case cases[] = {
        {{"add", "d.invalid:4"},
         [](const std::string& x) { return x.find("<address>d.invalid:4") != std::string::npos; }},
        {{"remove", "0"},
         [](const std::string& x) { return x.find("<address>a.invalid:1") == std::string::npos; }},
        {{"default", "2"},
         [](const std::string& x) {
             return x.find("<default_server>3</default_server>") != std::string::npos;
         }},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(run(dir.path, withDir(c.args)).status, 0) << c.args[0];
        // Each change must appear in the XML within 1000 ms of its command returning.
        EXPECT_TRUE(waitFor([&] { return c.shows(xml()); }, Ms(1000))) << c.args[0] << xml();
    }
    const std::string page = admin();
    EXPECT_EQ(page.find("value=\"a.invalid:1\""), std::string::npos) << page;
    EXPECT_NE(page.find("value=\"d.invalid:4\""), std::string::npos) << page;
    daemon->signal(SIGTERM);
    EXPECT_EQ(daemon->wait(), 0);
}

TEST_F(DaemonTest, OpenIsRefusedWhileAStationRuns) {
    const fs::path m3u = dir.path / "list.m3u";
    {
        std::ofstream out(m3u);
        out << "http://a:1\n";
    }
    auto daemon = startDaemon();
    Result r = run(dir.path, withDir({"open", m3u.string()}));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("a station is running on"), std::string::npos) << r.err;
    // Still 0 rows: the list file was not loaded into the running station.
    EXPECT_EQ(run(dir.path, withDir({"query", "100"})).out, "0\n");
    daemon->signal(SIGTERM);
    EXPECT_EQ(daemon->wait(), 0);
}

}  // namespace
}  // namespace zarnik

namespace zarnik {
namespace {

// Sets environment variables for the processes a test starts, and puts them back afterwards.
class ScopedEnv {
  public:
    // Saves the current value, or the fact that there was none, before each change; a null value
    // unsets the name.
    void set(const char* name, const char* value) {
        const char* old = std::getenv(name);
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    // Restores in reverse order, so a name set twice ends with the value it had before the first
    // set.
    ~ScopedEnv() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second)
                ::setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                ::unsetenv(it->first.c_str());
        }
    }

  private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(DaemonTest, WithADisplayTheWindowRunsTheSameStation) {
    // Skipped when the build has no desktop program.
    if (!ZARNIK_HAS_DESKTOP) GTEST_SKIP() << "built without the desktop";
    ScopedEnv env;
    // No display server is named and Qt is told to render offscreen, so the window can start on a
    // machine without a display.
    env.set("DISPLAY", nullptr);
    env.set("WAYLAND_DISPLAY", nullptr);
    env.set("QT_QPA_PLATFORM", "offscreen");
    fs::create_directories(station());
    ASSERT_EQ(run(dir.path, withDir({"add", "kept:1"})).status, 0);

    // Without --headless the desktop window starts and runs the station.
    Zarnik desktop(dir.path, withDir({}));
    ASSERT_TRUE(waitFor([&] {
        std::string reply;
        // Readiness is probed with "query 100"; the row added beforehand must already be loaded,
        // so the answer is 1.
        return sendStationRequest(station(), "query 100", reply, nullptr) == QueryStatus::Ok;
    })) << desktop.err();
    EXPECT_EQ(run(dir.path, withDir({"query", "100"})).out, "1\n");
    // A list command reaches the running window's station, and a signal closes it as Exit does.
    EXPECT_EQ(run(dir.path, withDir({"add", "new:2"})).status, 0);
    EXPECT_EQ(run(dir.path, withDir({"query", "100"})).out, "2\n");
    desktop.signal(SIGTERM);
    ASSERT_EQ(desktop.wait(), 0) << desktop.err();
    // A close by signal is logged as the window's Exit, not as SIGTERM as in the headless daemon.
    EXPECT_NE(desktop.out().find("Closing down (Exit)"), std::string::npos) << desktop.out();
    EXPECT_EQ(run(dir.path, withDir({"list"})).out, "0 * kept:1\n1   new:2\n");
}

// The program the systemd unit starts: no Qt library among what it loads, and, with a display
// but no desktop program beside it, the station runs without a window instead of failing.
TEST_F(DaemonTest, TheDaemonProgramNeedsNoQt) {
    // ldd lists the shared libraries the dynamic loader would bring in; libc must be among them,
    // which shows the listing is real, and no libQt may be.
    const auto [rc, libraries] = test::shell("ldd '" + std::string(ZARNIK_BINARY) + "' 2>&1");
    ASSERT_EQ(rc, 0) << libraries;
    EXPECT_NE(libraries.find("libc.so"), std::string::npos) << libraries;
    EXPECT_EQ(libraries.find("libQt"), std::string::npos) << libraries;

    // A copy of the binary in a folder of its own, with no desktop program beside it.
    const fs::path alone = dir.path / "bin" / "zarnik";
    fs::create_directories(alone.parent_path());
    fs::copy_file(ZARNIK_BINARY, alone);
    ScopedEnv env;
    env.set("QT_QPA_PLATFORM", "offscreen");
    fs::create_directories(station());
    const fs::path out = dir.path / "alone.out", err = dir.path / "alone.err";
    pid_t pid = -1;
    // Started without --headless and with a Qt platform set, the copy must fall back to running
    // without a window and explain why on standard error.
    test::spawnLogged({alone.string(), "--dir", station().string()}, out, err, pid);
    ASSERT_GT(pid, 0);
    const bool answered = waitFor([&] {
        std::string reply;
        return sendStationRequest(station(), "query 0", reply, nullptr) == QueryStatus::Ok;
    });
    ::kill(pid, SIGTERM);
    int status = -1;
    // Waits for the exit without blocking; if the process does not close in time, it is killed and
    // reaped so it does not outlive the test.
    if (!waitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; })) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    // These asserts come only after the process has been stopped, so a failure cannot leave it
    // running.
    ASSERT_TRUE(answered) << readFile(out) << readFile(err);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << readFile(err);
    EXPECT_NE(readFile(err).find("zarnik-desktop) is not installed"), std::string::npos)
        << readFile(err);
    EXPECT_NE(readFile(out).find("Closing down (SIGTERM)"), std::string::npos) << readFile(out);
}

TEST_F(DaemonTest, BothProgramsTellTheirVersion) {
    std::vector<std::string> programs = {ZARNIK_BINARY};
    if (ZARNIK_HAS_DESKTOP)
        programs.push_back((fs::path(ZARNIK_BINARY).parent_path() / "zarnik-desktop").string());
    for (const std::string& program : programs) {
        const auto [rc, text] = test::shell("'" + program + "' --version 2>&1");
        EXPECT_EQ(rc, 0) << program << ": " << text;
        // ZARNIK_VERSION is pasted into the literal, so each program must print exactly the
        // version it was built with.
        EXPECT_EQ(text, "Zarnik " ZARNIK_VERSION "\n") << program;
    }
}

// The script's address may carry its key in its path or query: the station names the script by
// its origin wherever it shows it, to the public and in its own output alike.
TEST_F(DaemonTest, AFailingScriptIsShownByItsOriginOnly) {
    // A script that is no Zarnik script and refuses the password: both name the script.
    test::LoopbackServer script(test::Reply::send("HTTP/1.0 200 OK\r\n\r\nBADPASSWORD\n"));
    // Only scheme, host and port of the local server, with no path.
    const std::string origin = "http://127.0.0.1:" + script.portText();
    const int port = test::freeLoopbackPort();
    fs::create_directories(station());
    std::ofstream(station() / "znk.ini")
        << "[Configuration]\nTouchInterval=1\nSos=TRUE\n"
        << "WebAdminPort=" << port << "\nWebAdminAuthorizeAll=FALSE\n";
    ::setenv("ZARNIK_WEB_ADDRESS", "127.0.0.1", 1);
    auto daemon = startDaemon();
    ::unsetenv("ZARNIK_WEB_ADDRESS");
    const auto set =
        run(dir.path, withDir({"config", "PHPurl", origin + "/s3cret-path/in.php?key=K3Y-123"}));
    EXPECT_EQ(set.status, 0) << set.err;

    // The reply is not a valid script answer; the status text names the script by its origin
    // alone.
    const std::string word = origin + " Returned Malformed Header";
    Result status;
    ASSERT_TRUE(waitFor([&] {
        status = run(dir.path, withDir({"status"}));
        return status.out.find("Script service: " + word + "\n") != std::string::npos;
    })) << status.out
        << daemon->out();
    std::string metrics;
    ASSERT_TRUE(waitFor([&] {
        metrics = test::get(port, "/metrics");
        return metrics.find("status=\"" + word + "\"") != std::string::npos;
    })) << metrics;
    ASSERT_TRUE(waitFor([&] {
        return daemon->out().find("The script at " + origin + " has returned a password error!") !=
               std::string::npos;
    })) << daemon->out();
    const auto listed = run(dir.path, withDir({"config"}));
    daemon->signal(SIGTERM);
    EXPECT_EQ(daemon->wait(), 0);
    // Every text the station produced or the commands printed is searched for both secret parts.
    for (const std::string& shown :
         {status.out, metrics, daemon->out(), daemon->err(), set.out, set.err, listed.out}) {
        EXPECT_EQ(shown.find("K3Y-123"), std::string::npos) << shown;
        EXPECT_EQ(shown.find("s3cret-path"), std::string::npos) << shown;
    }
    EXPECT_NE(listed.out.find("PHPurl=" + origin + "/********\n"), std::string::npos) << listed.out;
}

// Output through a pipe, which no file-size limit cuts: what the daemon says while its files
// cannot grow.
class PipedOutput {
  public:
    // The FIFO must exist before the daemon is spawned with it as its output; O_NONBLOCK lets open
    // return while no writer is attached, and reads then return 0 or fail until data arrives, and
    // the thread sleeps 20 ms in either case.
    explicit PipedOutput(const fs::path& fifo) {
        ::mkfifo(fifo.c_str(), 0600);
        fd_ = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        reader_ = std::thread([this] {
            char buf[4096];
            while (!stop_.load()) {
                const ssize_t n = ::read(fd_, buf, sizeof buf);
                if (n > 0) {
                    std::lock_guard lock(mutex_);
                    text_.append(buf, static_cast<std::size_t>(n));
                } else {
                    std::this_thread::sleep_for(Ms(20));
                }
            }
        });
    }
    // The flag is set first, then the thread is joined, then the descriptor is closed, so the
    // reader never reads a closed descriptor.
    ~PipedOutput() {
        stop_.store(true);
        reader_.join();
        ::close(fd_);
    }
    // Returns a copy under the lock, since the reader thread appends at the same time.
    std::string text() {
        std::lock_guard lock(mutex_);
        return text_;
    }

  private:
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::string text_;
    std::thread reader_;
};

// A full disk, as a limit on the size of the files the daemon writes: a command whose change
// the station could not save fails, and the daily log says once that it lost lines, and again
// only after it had recovered in between.
TEST_F(DaemonTest, ChangesAndLogLinesThatCannotBeWrittenAreSaid) {
    const std::string closed = "127.0.0.1:" + std::to_string(test::freeLoopbackPort());
    fs::create_directories(station() / "logs");
    std::ofstream(station() / "znk.ini") << "[Configuration]\nTouchInterval=1\nSos=TRUE\n"
                                         << "WebAdminPort=0\n";
    // Made before the spawn, so the daemon's standard output goes into the pipe; the file-size
    // limit set below cuts regular files, not pipes, so the daemon's messages keep arriving.
    PipedOutput out(dir.path / "daemon.out");
    pid_t pid = -1;
    test::spawnLogged({ZARNIK_BINARY, "--dir", station().string(), "--headless"},
                      dir.path / "daemon.out", dir.path / "daemon.err", pid);
    ASSERT_GT(pid, 0);
    // The pid is cleared further down, once the daemon has been reaped.
    test::KillOnExit reaper{pid};
    const auto checks = [&] { return count(out.text(), "] Check "); };
    ASSERT_TRUE(waitFor([&] { return checks() >= 1; })) << out.text();
    // prlimit changes the running daemon's file-size limit: 1 byte stops its files from growing,
    // and "unlimited" lifts the limit again.
    const auto limit = [&](const char* size) {
        const auto [rc, text] =
            test::shell("prlimit --pid " + std::to_string(pid) + " --fsize=" + size + ": 2>&1");
        ASSERT_EQ(rc, 0) << text;
    };

    limit("1");
    // The add reaches the station but its save fails: status 1, with a message that the row was
    // added all the same.
    const Result add = run(dir.path, withDir({"add", closed}));
    EXPECT_EQ(add.status, 1) << add.out << add.err;
    EXPECT_NE(add.err.find("was added but the list was not saved: "), std::string::npos) << add.err;
    const Result config = run(dir.path, withDir({"config", "TouchInterval", "2"}));
    EXPECT_EQ(config.status, 1) << config.out << config.err;
    EXPECT_NE(config.err.find("TouchInterval=2 was applied but not saved: "), std::string::npos)
        << config.err;
    const std::size_t before = checks();
    // Three more checks each fail to write their log line, yet the loss is reported only once.
    ASSERT_TRUE(waitFor([&] { return checks() >= before + 3; })) << out.text();
    EXPECT_EQ(count(out.text(), "] The daily log cannot be written ("), 1u) << out.text();

    // With the limit lifted, the next log line gets through, and the log says it is written again.
    limit("unlimited");
    ASSERT_TRUE(waitFor([&] {
        return out.text().find("] The daily log is written again (") != std::string::npos;
    })) << out.text();
    // A change made while writes work; when the limit returns, a second notice is expected because
    // the log recovered in between.
    EXPECT_EQ(run(dir.path, withDir({"default", "0"})).status, 0);
    limit("1");
    ASSERT_TRUE(waitFor([&] {
        return count(out.text(), "] The daily log cannot be written (") == 2;
    })) << out.text();
    limit("unlimited");

    ::kill(pid, SIGTERM);
    int st = 0;
    ASSERT_TRUE(waitFor([&] { return ::waitpid(pid, &st, WNOHANG) == pid; }));
    // The daemon has already been reaped, so the reaper no longer holds its pid.
    reaper.pid = -1;
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
    // What was saved is what the station runs with.
    EXPECT_EQ(run(dir.path, withDir({"list"})).out, "0 * " + closed + "\n");
}

}  // namespace
}  // namespace zarnik

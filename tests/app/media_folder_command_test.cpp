// The media folder through the built binary: `zarnik config MediaFolder`, and a headless station
// that publishes the folder, says when it cannot, and takes a new one at the web service's next
// start.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "monitor/query_socket.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "web/web_fixture.h"

namespace zarnik {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::statusOf;
using test::waitFor;

int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

class MediaFolderCommand : public ::testing::Test {
  protected:
    struct Result {
        int status = -1;
        std::string out, err;
    };

    // Every run of the binary is pointed at this directory through `--dir`, so each test works on
    // its own station and never on a shared one.
    fs::path station() const { return dir.path / "station"; }
    fs::path mediaFile() const { return station() / "media_server.txt"; }

    // The two media folders hold different subfolders, "rock" and "jazz", so the /media/ listing
    // shows which folder is being served. znk.ini gets only the fresh port and the authorize
    // setting, with CRLF line ends.
    void SetUp() override {
        fs::create_directories(station());
        fs::create_directories(dir.path / "first" / "rock");
        fs::create_directories(dir.path / "second" / "jazz");
        port = freePort();
        std::ofstream(station() / "znk.ini")
            << "[Configuration]\r\nWebAdminPort=" << port << "\r\nWebAdminAuthorizeAll=FALSE\r\n";
    }
    // Reaping the killed daemon with waitpid leaves no zombie child behind when a test fails
    // before stopping it.
    void TearDown() override {
        if (daemon > 0) {
            ::kill(daemon, SIGKILL);
            ::waitpid(daemon, nullptr, 0);
        }
    }

    // Output goes to `<tag>.out` and `<tag>.err` in the temporary directory. Every config call
    // uses the tag "run", so readFile picks up whatever those files hold after the latest run.
    pid_t spawn(std::vector<std::string> args, const std::string& tag) {
        args.insert(args.begin(), {ZARNIK_BINARY, "--dir", station().string()});
        pid_t pid = -1;
        test::spawnLogged(args, dir.path / (tag + ".out"), dir.path / (tag + ".err"), pid);
        return pid;
    }
    Result config(std::vector<std::string> args) {
        args.insert(args.begin(), "config");
        const pid_t pid = spawn(std::move(args), "run");
        int raw = 0;
        Result r;
        // The status is set only when the child exits normally. It stays -1 if the spawn or the
        // wait failed, or if a signal ended the child.
        if (pid > 0 && ::waitpid(pid, &raw, 0) == pid && WIFEXITED(raw))
            r.status = WEXITSTATUS(raw);
        r.out = readFile(dir.path / "run.out");
        r.err = readFile(dir.path / "run.err");
        return r;
    }
    // Waits for both the query socket to answer "query 0" and the "Web service on" line. Only then
    // is the web port serving, so media() calls made right after do not race the start.
    void startStation() {
        daemon = spawn({"--headless"}, "daemon");
        ASSERT_TRUE(waitFor([&] {
            std::string reply;
            return sendStationRequest(station(), "query 0", reply, nullptr) == QueryStatus::Ok &&
                   daemonOut().find("Web service on") != std::string::npos;
        })) << daemonOut();
    }
    std::string daemonOut() const { return readFile(dir.path / "daemon.out"); }
    std::string media(const std::string& path) { return test::get(port, path); }

    test::TempDir dir{"zarnik-media-command-"};
    pid_t daemon = -1;
    int port = 0;
};

// Covers the whole command: an empty value when unset, refusal of a missing folder, a
// case-insensitive name, the owner-only 0600 file kept outside znk.ini, and removal by an empty
// value.
TEST_F(MediaFolderCommand, ConfigChecksTheFolderAndKeepsItInItsOwnFile) {
    Result r = config({"MediaFolder"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "\n");

    r = config({"MediaFolder", (dir.path / "missing").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("does not exist"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(mediaFile()));

    r = config({"mediafolder", (dir.path / "first").string()});
    EXPECT_EQ(r.status, 0) << r.err;
    // The stored value ends in a plain "\n" even though the station's own ini uses CRLF.
    EXPECT_EQ(readFile(mediaFile()), (dir.path / "first").string() + "\n");
    EXPECT_EQ(fs::status(mediaFile()).permissions(), fs::perms::owner_read | fs::perms::owner_write)
        << "a file of the station directory";
    EXPECT_EQ(readFile(station() / "znk.ini").find("MediaFolder"), std::string::npos);
    EXPECT_NE(config({}).out.find("MediaFolder=" + (dir.path / "first").string() + "\n"),
              std::string::npos);

    r = config({"MediaFolder", ""});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(fs::exists(mediaFile()));
}

TEST_F(MediaFolderCommand, RunningStationTakesANewFolderAtTheWebServicesNextStart) {
    // The file is written by hand with a CRLF end. The later byte-exact check then proves that a
    // refused change did not rewrite the file at all.
    std::ofstream(mediaFile()) << (dir.path / "first").string() << "\r\n";
    startStation();
    // The daemon reports the resolved path, so the expected text is canonicalized too.
    EXPECT_NE(daemonOut().find("Media directory: " + fs::canonical(dir.path / "first").string() +
                               " at /media/"),
              std::string::npos)
        << daemonOut();
    EXPECT_NE(media("/media/").find("/media/rock/"), std::string::npos);

    // A folder the service could not serve is refused by the running station too.
    Result r = config({"MediaFolder", (dir.path / "missing").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("does not exist"), std::string::npos) << r.err;
    // Still the CRLF text written above: the refusal touched nothing.
    EXPECT_EQ(readFile(mediaFile()), (dir.path / "first").string() + "\r\n");

    r = config({"MediaFolder", (dir.path / "second").string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("next start"), std::string::npos) << r.out;
    EXPECT_EQ(readFile(mediaFile()), (dir.path / "second").string() + "\n");
    // Until then the service keeps the folder it started with.
    EXPECT_NE(media("/media/").find("/media/rock/"), std::string::npos);

    ::kill(daemon, SIGTERM);
    ::waitpid(daemon, nullptr, 0);
    // The old daemon was reaped first, so the new one can take the same port and its pid replaces
    // the old one in `daemon`.
    startStation();
    const std::string page = media("/media/");
    EXPECT_NE(page.find("/media/jazz/"), std::string::npos) << page;
    EXPECT_EQ(page.find("/media/rock/"), std::string::npos);
}

TEST_F(MediaFolderCommand, AFolderThatCannotBeServedIsReportedAndLeavesMediaOff) {
    std::ofstream(mediaFile()) << (dir.path / "gone").string() << "\n";
    startStation();
    // The raw path is used here because fs::canonical would throw on a folder that does not exist.
    EXPECT_NE(daemonOut().find("Media directory off: the folder " + (dir.path / "gone").string() +
                               " does not exist"),
              std::string::npos)
        << daemonOut();
    // With media off, /media/ answers 404, while other pages are still served.
    EXPECT_EQ(statusOf(media("/media/")), "HTTP/1.0 404 Resource not found");
    // The rest of the web service runs as usual.
    EXPECT_EQ(statusOf(media("/index.html")), "HTTP/1.0 200 OK");
}

}  // namespace
}  // namespace zarnik

// The headless daemon runs the three publishers against real peers, writes their words as they
// change, answers `zarnik status`, and never shows a password.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <fstream>

#include "integration/service_peers.h"
#include "model/text.h"
#include "monitor/ftp_page.h"
#include "support/process.h"

namespace zarnik {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using service_peers::slurp;

// Starts a PHP peer and an FTP peer, gives both the same accounts as znk.ini, runs the daemon
// headless with its output in out.txt, then polls that output and `zarnik status` for each
// publisher's word.
TEST(DaemonServices, PublishersRunFromTheDaemonAndShowInStatus) {
    service_peers::PhpPeer php;
    service_peers::FtpPeer ftp;
    std::string error;
    ASSERT_TRUE(php.start(&error)) << error;
    ASSERT_TRUE(ftp.start("station", "Ftp-pw1", &error)) << error;
    // The account here must match the Username and Password in znk.ini, me and S3cret-pw.
    fs::create_directories(php.root() / "zarnik_data");
    std::ofstream(php.root() / "zarnik_data" / "config.ini")
        << "[account]\nuser = me\npass = S3cret-pw\n";
    // The welcome text "Welcome" is what the log service is expected to report back in
    // parentheses.
    fs::create_directories(php.root() / "tch_data");
    std::ofstream(php.root() / "tch_data" / "config.ini")
        << "[service]\nwelcome = \"Welcome\"\n[accounts]\nme = S3cret-pw\n";

    service_peers::TempDir work("zarnik-daemon-services-");
    const fs::path station = work.path() / "station";
    fs::create_directories(station);
    // No server is added, so the marker becomes 0 and the long notice takes the place of the
    // closing body tag.
    std::ofstream(work.path() / "template.html") << "<html><body>\n"
                                                    "<!--ZNK LISTENERS--> listening\n"
                                                    "</body></html>\n";
    // Credentials go in base64-encoded; the plain passwords are later searched for in the output
    // and in status, where they must not appear.
    std::ofstream(station / "znk.ini")
        << "[Configuration]\nTouchInterval=3\nSos=TRUE\nLogAccount=TRUE\nWebAdminPort=0\n"
        << "PHPurl=" << php.url("zarnik_script.php") << "\n"
        << "Username=" << base64Bytes("me") << "\nPassword=" << base64Bytes("S3cret-pw") << "\n"
        << "FtpServer=127.0.0.1\nFtpPort=" << ftp.port() << "\n"
        << "FtpUser=" << base64Bytes("station") << "\nFtpPass=" << base64Bytes("Ftp-pw1") << "\n"
        << "FtpFile=now.html\nFtpTemplate=" << (work.path() / "template.html").string() << "\n"
        << "LogServiceHost=" << php.address() << "\n";

    pid_t pid = -1;
    const fs::path out = work.path() / "out.txt", err = work.path() / "err.txt";
    test::spawnLogged({ZARNIK_BINARY, "--dir", station.string(), "--headless"}, out, err, pid);
    ASSERT_GT(pid, 0);
    // Kills the daemon if an ASSERT returns early; it is disarmed after the clean shutdown below.
    test::KillOnExit reaper{pid};

    auto shows = [&](const std::string& text) {
        return test::waitFor([&] { return slurp(out).find(text) != std::string::npos; }, 40000ms);
    };
    EXPECT_TRUE(shows("Script service: Script Updated")) << slurp(out) << slurp(err);
    EXPECT_TRUE(shows("FTP: File Uploaded")) << slurp(out);
    // The first report goes out on the 11th tick.
    EXPECT_TRUE(shows("Log service: Log Service Touched: (Welcome)")) << slurp(out);
    // The FTP server stores the ASCII upload with LF line ends, so the expected page is compared
    // through lfLineEnds.
    EXPECT_EQ(slurp(ftp.root() / "now.html"),
              lfLineEnds(generatedByLine() + "<html><body>\n0 listening\n" + longNoticeBlock() +
                         "</html>\n"));

    const auto status =
        icecast_peer::runProgram({ZARNIK_BINARY, "--dir", station.string(), "status"}, 30s);
    EXPECT_EQ(status.exitCode, 0) << status.err;
    for (const char* line :
         {"Logging: on\n", "Listeners: 0/0\n", "Web service: Disabled\n",
          "Script service: Script Updated\n", "Log service: Log Service Touched: (Welcome)\n",
          // Nothing changed since the first upload.
          "FTP: Standing By...\n"})
        EXPECT_NE(status.out.find(line), std::string::npos) << line << "\n" << status.out;
    const std::size_t next = status.out.find("Next check: in ");
    ASSERT_NE(next, std::string::npos) << status.out;
    // 15 is the length of "Next check: in ", so atoi reads the seconds that follow it.
    const int seconds = std::atoi(status.out.c_str() + next + 15);
    // With TouchInterval=3, the wait left until the next check is expected to be between 1 and 4
    // seconds.
    EXPECT_GE(seconds, 1);
    EXPECT_LE(seconds, 4);

    // A word is written when it changes, not at every cycle.
    const std::string log = slurp(out);
    // The first and last match fall at the same offset only when the word was written exactly
    // once.
    EXPECT_EQ(log.find("Script service: Script Updated"),
              log.rfind("Script service: Script Updated"));
    for (const char* secret : {"S3cret-pw", "Ftp-pw1"}) {
        EXPECT_EQ(log.find(secret), std::string::npos);
        EXPECT_EQ(status.out.find(secret), std::string::npos);
    }

    ::kill(pid, SIGTERM);
    int st = 0;
    // The daemon is polled with WNOHANG until it exits after SIGTERM, so a shutdown that hangs
    // fails here instead of blocking the test.
    EXPECT_TRUE(test::waitFor([&] { return ::waitpid(pid, &st, WNOHANG) == pid; }, 30000ms));
    // The pid is already reaped, so KillOnExit must not kill or wait on it again.
    reaper.pid = -1;
}

}  // namespace
}  // namespace zarnik

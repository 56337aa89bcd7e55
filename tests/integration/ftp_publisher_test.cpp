// The FTP publisher against a real FTP server (pyftpdlib on loopback, active mode).
#include <gtest/gtest.h>

#include <fstream>

#include "integration/service_peers.h"
#include "monitor/ftp_publisher.h"

namespace zarnik {
namespace {

namespace fs = std::filesystem;
using service_peers::FtpPeer;
using service_peers::slurp;

class FtpPublisher : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(ftp.start("station", "Ftp-pw1", &error)) << error;
        fs::create_directory(ftp.root() / "www");
    }
    // A job for `lines` written as the template (CR LF line ends, as an editor on the desktop
    // would leave them).
    FtpJob job(const std::vector<std::string>& lines, const std::string& folder = "www") {
        {
            std::ofstream out(local.path() / "template.html", std::ios::binary);
            for (const auto& l : lines) out << l;
        }
        FtpJob j;
        j.target.server = "127.0.0.1";
        j.target.port = ftp.port();
        j.target.user = "station";
        j.target.password = "Ftp-pw1";
        j.target.folder = folder;
        j.target.file = "index.html";
        j.target.waitSeconds = 10;
        j.templatePath = (local.path() / "template.html").string();
        j.values.listeners = 12;
        j.values.maxListeners = 250;
        j.values.song = "Artist - Title";
        return j;
    }
    // Runs the job; the last status word and the number of service errors.
    std::pair<std::string, int> publish(const FtpJob& j) {
        std::string word;
        int errors = 0;
        ServiceHooks hooks;
        hooks.status = [&](const std::string& w) { word = w; };
        hooks.serviceError = [&] { ++errors; };
        publishFtp(j, hooks);
        return {word, errors};
    }
    // What the server keeps of an ASCII upload of `page`: its own line ends.
    static std::string stored(const std::string& page) { return lfLineEnds(page); }

    FtpPeer ftp;
    service_peers::TempDir local{"zarnik-template-"};
};

TEST_F(FtpPublisher, UploadedPagesEqualTheBuiltPages) {
    const std::string head = generatedByLine();
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        std::string page;
    } cases[] = {
        {"long notice in place of the closing body tag",
         {"<html><body>\r\n", "<!--ZNK LISTENERS--> listeners\r\n", "</body></html>\r\n"},
         head + "<html><body>\n12 listeners\n" + longNoticeBlock() + "</html>\n"},
        {"short notice at the marker",
         {"<html><body>\r\n", "<@ZNK NOTICE@>\r\n", "<!--ZNK CURRENT ARTIST-->\r\n",
          "</body></html>\r\n"},
         head + "<html><body>\n" + shortNoticeBlock() + "\nArtist\n</body></html>\n"},
        {"no closing tag: the notice ends the file",
         {"<html>\r\n", "<!--ZNK CURRENT TITLE-->/<!--ZNK MAX LISTENERS-->"},
         head + "<html>\nTitle/250" + longNoticeBlock() + "</html>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(publish(job(c.lines)), (std::pair<std::string, int>{"File Uploaded", 0}))
            << ftp.log();
        EXPECT_EQ(slurp(ftp.root() / "www" / "index.html"), stored(c.page));
    }

    // A large template goes through piece by piece, long lines cut at 254 characters.
    std::vector<std::string> big;
    std::string expected = head;
    const std::string longLine = std::string(1000, 'x') + "\r\n";
    for (int i = 0; i < 3000; ++i) {
        big.push_back(longLine);
        expected += std::string(1000, 'x') + "\n";
    }
    EXPECT_EQ(publish(job(big, "")).first, "File Uploaded");
    EXPECT_EQ(slurp(ftp.root() / "index.html"), stored(expected + longNoticeBlock() + "</html>"));
}

TEST_F(FtpPublisher, FailuresGiveTheirWords) {
    const std::vector<std::string> page = {"<html><body>hi</body></html>\r\n"};
    ASSERT_EQ(publish(job(page)).first, "File Uploaded");
    const std::string live = slurp(ftp.root() / "www" / "index.html");

    FtpJob missingFolder = job(page, "no/such/folder");
    EXPECT_EQ(publish(missingFolder),
              (std::pair<std::string, int>{"Could Not Change Remote Directory", 1}));

    FtpJob wrongPassword = job(page);
    wrongPassword.target.password = "nope";
    EXPECT_EQ(publish(wrongPassword),
              (std::pair<std::string, int>{"Username and/or Password Not accepted", 1}));

    // A template that cannot be read uploads nothing: the live page stays.
    FtpJob noTemplate = job(page);
    noTemplate.templatePath = (local.path() / "gone.html").string();
    EXPECT_EQ(publish(noTemplate), (std::pair<std::string, int>{"Unable to Open Template!", 1}));
    FtpJob folderTemplate = job(page);
    folderTemplate.templatePath = local.path().string();
    EXPECT_EQ(publish(folderTemplate).first, "Unable to Open Template!");
    EXPECT_EQ(slurp(ftp.root() / "www" / "index.html"), live);

    FtpJob refused = job(page);
    refused.target.port = icecast_peer::freeLoopbackPort();  // nothing listens there
    EXPECT_EQ(publish(refused), (std::pair<std::string, int>{"Connection Failed", 1}));

    FtpJob unresolved = job(page);
    unresolved.target.server = "no-such-host.invalid";
    EXPECT_EQ(publish(unresolved).first, "Could not resolve Server Name");

    // Any other failure: libcurl's code and the server's own words.
    fs::create_directory(ftp.root() / "www" / "taken");
    FtpJob overFolder = job(page);
    overFolder.target.file = "taken";
    const auto [word, errors] = publish(overFolder);
    EXPECT_EQ(word.rfind("25 550 ", 0), 0u) << word;
    EXPECT_EQ(word.find("Ftp-pw1"), std::string::npos);
    EXPECT_EQ(errors, 1);
}

}  // namespace
}  // namespace zarnik

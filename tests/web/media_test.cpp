// The media directory through real sockets, over a small folder made by each test: listings,
// playlists, files for players and pages for browsers, byte ranges, and no way out of the folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "model/media_folder_file.h"
#include "support/process.h"
#include "web/media_folder.h"
#include "web/media_paths.h"
#include "web_fixture.h"

namespace zarnik {
namespace {

namespace fs = std::filesystem;
using test::bodyOf;
using test::Client;
using test::get;
using test::statusOf;
using test::TempDir;

// A user agent that the media tests send wherever a file must be served as to a player rather than
// refused with 403.
constexpr const char* kPlayer = "User-Agent: Lavf/59.27.100\r\n";

// Returns the value of one header in the head, or "(none)". The +4 skips the leading "\r\n" and
// the ": " around the name. For "...\r\nLocation: /media/\r\n" with "Location" (8 letters), from =
// at + 12, the first character of "/media/".
std::string header(const std::string& reply, const std::string& name) {
    const std::string head = reply.substr(0, reply.find("\r\n\r\n") + 2);
    const std::size_t at = head.find("\r\n" + name + ": ");
    if (at == std::string::npos) return "(none)";
    const std::size_t from = at + name.size() + 4;
    return head.substr(from, head.find("\r\n", from) - from);
}

// Writes the bytes as given, with no newline translation.
void writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Bytes that differ at every offset, so that a body from the wrong offset shows.
std::string pattern(std::size_t n) {
    std::string s(n, '\0');
    // 7·i alone would repeat every 256 bytes; adding i/251 shifts each later stretch, so a body
    // off by a multiple of 256 still differs. For example i = 251 gives (1757 + 1) & 0xff = 222.
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    return s;
}

// The media folder: rock/ with Song.MP3, Other.nsv, notes.txt and live/; a secret beside the
// folder, and links out of it.
struct MediaFixture {
    // Each fixture makes its own folders; outside is a separate folder that the links point into.
    TempDir station{"zarnik-station-"};
    TempDir outside{"zarnik-outside-"};
    // The folder served is "music" inside station, so station/secret.mp3 sits one level above it.
    fs::path media = station.path / "music";
    std::string song = pattern(5000);
    test::FakeWebHost host;
    WebAdminServer server{host};

    MediaFixture() {
        fs::create_directories(media / "rock" / "live");
        writeFile(media / "rock" / "Song.MP3", song);
        writeFile(media / "rock" / "Other.nsv", "nsv");
        writeFile(media / "rock" / "notes.txt", "notes");
        writeFile(outside.path / "secret.mp3", "secret");
        writeFile(station.path / "secret.mp3", "secret");
        // escape leads out as a folder link, leak as a file link; alias points back inside the
        // folder and must be served.
        fs::create_directory_symlink(outside.path, media / "escape");
        fs::create_symlink(outside.path / "secret.mp3", media / "rock" / "leak.mp3");
        fs::create_symlink(media / "rock" / "Song.MP3", media / "alias.mp3");
        server.setLogDir(station.path);
        server.setBindAddress("127.0.0.1");
        // The result of start is not checked; a failed start shows up as failed requests. port()
        // reads the port the server actually bound.
        server.start(media.string(), "/index.html", 0, 30000);
    }
    int port() const { return server.boundPort(); }
};

// With no folder named, media paths end as 404 and none counts as Media.
TEST(MediaDirectory, WithoutAFolderEveryMediaPathIsNotFound) {
    test::WebFixture web;
    for (const char* path : {"/media", "/media/", "/media/rock/Song.MP3"}) {
        EXPECT_EQ(statusOf(get(web.port(), path, kPlayer)), "HTTP/1.0 404 Resource not found");
    }
    EXPECT_EQ(web.server.counters().get(WebCounter::Media), 0);
}

TEST(MediaDirectory, FolderWithoutItsSlashIsRedirected) {
    MediaFixture m;
    const std::pair<const char*, const char*> cases[] = {
        {"/media", "/media/"},
        {"/media/rock", "/media/rock/"},
        {"/media/rock/live", "/media/rock/live/"},
        {"/media/a%20b%0d%0aX:%20y", nullptr},  // no such folder; never a header of ours
    };
    // A folder whose name holds CR, LF and a colon, so a raw copy into Location would add a header
    // line "X".
    fs::create_directory(m.media / "a b\r\nX: y");
    for (const auto& [path, location] : cases) {
        const std::string r = get(m.port(), path);
        EXPECT_EQ(statusOf(r), "HTTP/1.0 302 Moved Perminantly") << path;
        // A null location skips this check in the loop; that case's exact Location is checked
        // after the loop.
        if (location) {
            EXPECT_EQ(header(r, "Location"), location) << path;
        }
        // The encoded CR LF must never split off a header of its own.
        EXPECT_EQ(header(r, "X"), "(none)") << path;
        // Each redirect has an empty body.
        EXPECT_EQ(header(r, "Content-Length"), "0");
    }
    // The redirect re-encodes the name: CR and LF with upper-case hex, the colon as %3A, and a
    // slash appended.
    EXPECT_EQ(header(get(m.port(), "/media/a%20b%0d%0aX:%20y"), "Location"),
              "/media/a%20b%0D%0AX%3A%20y/");
    // Five Media counts: four from the loop and one from the request just above.
    EXPECT_EQ(m.server.counters().get(WebCounter::Media), 5);
}

TEST(MediaDirectory, ListingOffersFoldersAndAudioFilesOnly) {
    MediaFixture m;
    const std::string r = get(m.port(), "/media/rock/", "User-Agent: Mozilla/5.0\r\n");
    ASSERT_EQ(statusOf(r), "HTTP/1.0 200 OK");
    EXPECT_EQ(header(r, "Content-Type"), "text/html");
    const std::string page = bodyOf(r);
    // rfind from position 0 only matches at the start, so this is a prefix test.
    EXPECT_EQ(page.rfind("<html><head><title>/rock/ - Vantrel</title>", 0), 0u);
    EXPECT_NE(page.find("<th colspan=2>/rock/</th>"), std::string::npos);
    EXPECT_NE(page.find("<font color=009999>Vantrel</font>"), std::string::npos);
    EXPECT_EQ(page.find(">Zarnik</font>"), std::string::npos);
    // The expected order is parent, folders, then audio files by name. Each file links to its own
    // playlist with the extension as type, its letter case kept (MP3), and the last row links to
    // the folder playlist.
    const char* rows[] = {
        "<tr><td class=servcell width=90%><b><i>Parent Directory</i></b></td><td class=servcell "
        "width=10%><a href=\"/media/\">Open</a></td></tr>\r\n",
        "<tr><td class=servcell width=90%><b>live</b></td><td class=servcell width=10%><a "
        "href=\"/media/rock/live/\">Open</a></td></tr>\r\n",
        "<tr><td class=servcell width=90%>Other</td><td class=servcell width=10%><a "
        "href=\"Other.pls?type=nsv\">Listen</a></td></tr>\r\n",
        "<tr><td class=servcell width=90%>Song</td><td class=servcell width=10%><a "
        "href=\"Song.pls?type=MP3\">Listen</a></td></tr>\r\n",
        "<tr><td class=servcell width=90%>Total:</td><td class=servcell width=10%><a "
        "href=\"playdir.pls\">Listen All</a></td></tr>\r\n</table>",
    };
    std::size_t last = 0;
    // Each row must be found after the one before it; a missing row is reported but does not reset
    // the position.
    for (const char* row : rows) {
        const std::size_t at = page.find(row);
        EXPECT_NE(at, std::string::npos) << row;
        if (at != std::string::npos) {
            EXPECT_GT(at, last) << "out of order: " << row;
            last = at;
        }
    }
    // notes.txt is not an audio file, so it has no row.
    EXPECT_EQ(page.find("notes"), std::string::npos);
    // The link to a file outside the folder is not offered.
    EXPECT_EQ(page.find("leak"), std::string::npos);
    EXPECT_NE(page.rfind("</body></html>"), std::string::npos);

    // The top of the folder has no parent to offer, and no link leading out of it.
    const std::string top = bodyOf(get(m.port(), "/media/"));
    // At the top of the folder the parent row is left out.
    EXPECT_EQ(top.find("Parent Directory"), std::string::npos);
    EXPECT_NE(top.find("href=\"/media/rock/\""), std::string::npos);
    // alias, a link that stays inside the folder, is listed; escape, a link that leaves it, is
    // not.
    EXPECT_NE(top.find("alias"), std::string::npos);
    EXPECT_EQ(top.find("escape"), std::string::npos);
}

TEST(MediaDirectory, FolderPlaylistNumbersTheAudioFiles) {
    MediaFixture m;
    // The Host value with its port becomes the start of every File URL.
    const std::string r = get(m.port(), "/media/rock/playdir.pls", "Host: radio.example:8000\r\n");
    ASSERT_EQ(statusOf(r), "HTTP/1.0 200 OK");
    EXPECT_EQ(header(r, "Content-Type"), "audio/x-scpls");
    // Entries are numbered in name order and titled without the extension; the count and version
    // come last.
    EXPECT_EQ(bodyOf(r),
              "[playlist]\n"
              "File1=http://radio.example:8000/media/rock/Other.nsv\nTitle1=Other\n"
              "File2=http://radio.example:8000/media/rock/Song.MP3\nTitle2=Song\n"
              "Numberofentries=2\nVersion=2\n");
    // Without a port in Host the server's own is added; without Host there is only the port.
    const std::string port = std::to_string(m.port());
    EXPECT_NE(bodyOf(get(m.port(), "/media/rock/playdir.pls", "Host: radio.example\r\n"))
                  .find("File1=http://radio.example:" + port + "/media/rock/Other.nsv\n"),
              std::string::npos);
    EXPECT_NE(bodyOf(get(m.port(), "/media/rock/playdir.pls"))
                  .find("File1=http://:" + port + "/media/rock/Other.nsv\n"),
              std::string::npos);
    // An empty folder gives a playlist with no entries, not an error.
    EXPECT_EQ(bodyOf(get(m.port(), "/media/rock/live/playdir.pls")),
              "[playlist]\nNumberofentries=0\nVersion=2\n");
    // A folder that does not exist is a 404, not an empty playlist.
    EXPECT_EQ(statusOf(get(m.port(), "/media/nothing/playdir.pls")),
              "HTTP/1.0 404 Resource not found");
}

TEST(MediaDirectory, TypedPlaylistPointsAtTheFileAndPlayersGetIt) {
    MediaFixture m;
    const std::string r = get(m.port(), "/media/rock/Song.pls?type=MP3",
                              "Host: 127.0.0.1:4000\r\n" + std::string(kPlayer));
    ASSERT_EQ(statusOf(r), "HTTP/1.0 200 OK");
    EXPECT_EQ(header(r, "Content-Type"), "audio/x-scpls");
    // The playlist for one file has a different shape from the folder one: the count comes first,
    // and there is no title or version.
    EXPECT_EQ(bodyOf(r),
              "[playlist]\nNumberofentries=1\nFile1=http://127.0.0.1:4000/media/rock/Song.MP3\n");
    // The playlist names no file that is not there, nor one reached through a "/" in the type.
    for (const char* path : {"/media/rock/Song.pls?type=mp4", "/media/rock/Song.pls?type=MP3/",
                             "/media/rock/Song.pls?type=/../../secret.mp3"}) {
        // A type that names no file here, or that holds a "/", ends as 404 rather than a playlist
        // that points elsewhere.
        EXPECT_EQ(statusOf(get(m.port(), path)), "HTTP/1.0 404 Resource not found") << path;
    }

    struct Agent {
        const char* header;
        bool player;
    };
    // Browsers and common tools get the 403 page, and any other agent gets the file. The match
    // keeps letter case, so "mozilla" in lower case counts as a player; a request with no
    // User-Agent counts as a player too.
    const Agent agents[] = {
        {"User-Agent: Mozilla/5.0 (X11; Linux x86_64)\r\n", false},
        {"User-Agent: curl/7.88.1\r\n", false},
        {"User-Agent: PHP/8.2\r\n", false},
        {"User-Agent: WinampMPEG/5.0\r\n", true},
        {"User-Agent: mozilla\r\n", true},  // the words are matched with their letter case
        {"", true},
    };
    for (const Agent& a : agents) {
        const std::string reply = get(m.port(), "/media/rock/Song.MP3", a.header);
        if (a.player) {
            EXPECT_EQ(statusOf(reply), "HTTP/1.0 200 OK") << a.header;
            EXPECT_EQ(header(reply, "icy-name"), "Song");
            EXPECT_EQ(header(reply, "Content-Type"), "audio/mpeg");
            EXPECT_EQ(header(reply, "Content-Length"), "5000");
            EXPECT_EQ(header(reply, "Accept-Ranges"), "bytes");
            // The body is compared whole, so a short or shifted copy of the pattern fails.
            EXPECT_TRUE(bodyOf(reply) == m.song) << a.header;
        } else {
            EXPECT_EQ(statusOf(reply), "HTTP/1.0 403 Forbidden") << a.header;
            EXPECT_EQ(bodyOf(reply).rfind("<html><head><title>Not Authorized - Vantrel</title>", 0),
                      0u);
            EXPECT_NE(reply.find("The resource you requested is forbidden through this medium."),
                      std::string::npos);
        }
    }
    // A file that is missing is a 404 even for a player.
    EXPECT_EQ(statusOf(get(m.port(), "/media/rock/Missing.mp3", kPlayer)),
              "HTTP/1.0 404 Resource not found");
    // An .nsv file keeps the default content type.
    EXPECT_EQ(header(get(m.port(), "/media/rock/Other.nsv", kPlayer), "Content-Type"), "text/html");
}

TEST(MediaDirectory, RangesAnswerPartialContent) {
    MediaFixture m;
    struct Case {
        const char* range;
        const char* status;
        std::size_t from, length;
        const char* contentRange;
    };
    const Case cases[] = {
        {"bytes=1000-", "206 Partial Content", 1000, 4000, "bytes 1000-4999/5000"},
        {"bytes=0-", "206 Partial Content", 0, 5000, "bytes 0-4999/5000"},
        {"bytes=10-19", "206 Partial Content", 10, 10, "bytes 10-19/5000"},
        {"bytes=4990-9999", "206 Partial Content", 4990, 10, "bytes 4990-4999/5000"},
        {"bytes=-100", "206 Partial Content", 4900, 100, "bytes 4900-4999/5000"},
        {"bytes=4999-", "206 Partial Content", 4999, 1, "bytes 4999-4999/5000"},
        {"bytes=5000-", "416 Requested Range Not Satisfiable", 0, 0, "bytes */5000"},
        {"bytes=99999999999999999999999-", "416 Requested Range Not Satisfiable", 0, 0,
         "bytes */5000"},
        {"bytes=20-10", "200 OK", 0, 5000, "(none)"},
        {"bytes=0-1,5-6", "200 OK", 0, 5000, "(none)"},
        {"items=0-", "200 OK", 0, 5000, "(none)"},
    };
    for (const Case& c : cases) {
        const std::string r = get(m.port(), "/media/rock/Song.MP3",
                                  std::string(kPlayer) + "Range: " + c.range + "\r\n");
        EXPECT_EQ(statusOf(r), std::string("HTTP/1.0 ") + c.status) << c.range;
        EXPECT_EQ(header(r, "Content-Range"), c.contentRange) << c.range;
        EXPECT_EQ(header(r, "Content-Length"), std::to_string(c.length)) << c.range;
        // For a 416 the expected length is 0, so the body must be empty.
        EXPECT_TRUE(bodyOf(r) == m.song.substr(c.from, c.length)) << c.range;
    }
}

TEST(MediaDirectory, NoRequestLeavesTheFolder) {
    MediaFixture m;
    // Plain and encoded "..", encoded slashes, links that leave the folder, a NUL before a fake
    // extension, a prefix lookalike "/mediafoo" and "/media" not at the start of the path.
    const char* paths[] = {
        "/media/../secret.mp3",
        "/media/%2e%2e/secret.mp3",
        "/media/rock/%2E%2E/%2e%2e/secret.mp3",
        "/media/rock/..%2f..%2fsecret.mp3",
        "/media/..",
        "/media/../",
        "/media/escape/",
        "/media/escape/secret.mp3",
        "/media/escape/playdir.pls",
        "/media/rock/leak.mp3",
        "/media/rock/Song.MP3%00.txt",
        "/mediafoo/secret.mp3",
        "/x/media/rock/Song.MP3",
    };
    for (const char* path : paths) {
        const std::string r = get(m.port(), path, kPlayer);
        EXPECT_EQ(statusOf(r), "HTTP/1.0 404 Resource not found") << path;
        // Even the error reply must not echo the word, so no part of an outside path shows.
        EXPECT_EQ(r.find("secret"), std::string::npos) << path;
    }
    // A link that stays inside the folder is followed.
    EXPECT_TRUE(bodyOf(get(m.port(), "/media/alias.mp3", kPlayer)) == m.song);
}

TEST(MediaDirectory, NamesAreEscapedInPagesAndEncodedInLinks) {
    MediaFixture m;
    // A folder name made of markup, an ampersand and a quote.
    const fs::path odd = m.media / "<b>odd&\"";
    fs::create_directory(odd);
    writeFile(odd / "<script>alert(1)<img src=x>.mp3", "x");
    // The request encodes <, > and " but leaves & raw; it must still reach the folder.
    const std::string page = bodyOf(get(m.port(), "/media/%3Cb%3Eodd&%22/"));
    EXPECT_EQ(page.find("<script>"), std::string::npos);
    EXPECT_EQ(page.find("<img src=x"), std::string::npos);
    EXPECT_EQ(page.find("<b>odd"), std::string::npos);
    EXPECT_NE(page.find("<title>/&lt;b&gt;odd&amp;&quot;/ - Vantrel</title>"), std::string::npos);
    EXPECT_NE(page.find("<th colspan=2>/&lt;b&gt;odd&amp;&quot;/</th>"), std::string::npos);
    EXPECT_NE(
        page.find("<td class=servcell width=90%>&lt;script&gt;alert(1)&lt;img src=x&gt;</td>"),
        std::string::npos);
    // In a link, spaces, brackets, parentheses and = are percent-encoded, and the type repeats the
    // extension's letter case.
    EXPECT_NE(
        page.find("href=\"%3Cscript%3Ealert%281%29%3Cimg%20src%3Dx%3E.pls?type=mp3\">Listen</a>"),
        std::string::npos);
    // In the parent listing the & in the folder name is encoded as %26.
    EXPECT_NE(bodyOf(get(m.port(), "/media/")).find("href=\"/media/%3Cb%3Eodd%26%22/\""),
              std::string::npos);
    // The encoded link leads back to the file.
    const std::string pls = bodyOf(
        get(m.port(),
            "/media/%3Cb%3Eodd%26%22/%3Cscript%3Ealert%281%29%3Cimg%20src%3Dx%3E.pls?type=mp3",
            "Host: h:1\r\n"));
    // The File URL keeps the percent-encoded form, so a player can ask for the same file again.
    EXPECT_NE(pls.find("File1=http://h:1/media/%3Cb%3Eodd%26%22/"
                       "%3Cscript%3Ealert%281%29%3Cimg%20src%3Dx%3E.mp3\n"),
              std::string::npos);
}

TEST(MediaDirectory, FilesAreOpenedForReadingOnlyAndStreamedFromDisk) {
    MediaFixture m;
    // 8 MiB is far more than the socket buffers can hold, so the server still has the file open
    // while the client reads nothing.
    const std::string big = pattern(8 << 20);
    writeFile(m.media / "big.mp3", big);
    ::chmod((m.media / "big.mp3").c_str(), 0444);
    // A reader that takes nothing keeps the file open in the server while the reply waits.
    Client slow(m.port(), 4096);
    ASSERT_TRUE(slow.send("GET /media/big.mp3 HTTP/1.0\r\n\r\n"));
    int flags = -1;
    // The server runs in this process, so its open files appear under /proc/self/fd; the loop
    // looks for the descriptor whose link names big.mp3.
    ASSERT_TRUE(test::waitFor([&] {
        for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
            std::error_code ec;
            if (fs::read_symlink(e.path(), ec) != m.media / "big.mp3") continue;
            std::ifstream info("/proc/self/fdinfo/" + e.path().filename().string());
            for (std::string line; std::getline(info, line);) {
                // The flags field in fdinfo is written in octal, so it is read in base 8.
                if (line.rfind("flags:", 0) == 0) flags = std::stoi(line.substr(6), nullptr, 8);
            }
            return true;
        }
        return false;
    }));
    // O_ACCMODE keeps only the access mode bits, which must show read-only.
    EXPECT_EQ(flags & O_ACCMODE, O_RDONLY);
    const std::string r = slow.readUntilClosed(60000);
    EXPECT_EQ(header(r, "Content-Length"), std::to_string(big.size()));
    // Once the file is found open, the whole reply is read and must match the file byte for byte.
    EXPECT_TRUE(bodyOf(r) == big);
}

TEST(MediaDirectory, KeepAliveCarriesAFileThenAListingOnOneConnection) {
    MediaFixture m;
    Client c(m.port());
    const std::string keep = "Connection: Keep-Alive\r\n" + std::string(kPlayer);
    // A ranged file and a listing share one connection, so the first reply must end exactly at its
    // declared length for the second to parse.
    ASSERT_TRUE(
        c.send("GET /media/rock/Song.MP3 HTTP/1.0\r\n" + keep + "Range: bytes=4000-\r\n\r\n"));
    const std::string first = c.readReply();
    EXPECT_EQ(statusOf(first), "HTTP/1.0 206 Partial Content");
    EXPECT_TRUE(bodyOf(first) == m.song.substr(4000));
    ASSERT_TRUE(c.send("GET /media/rock/ HTTP/1.0\r\n" + keep + "\r\n"));
    const std::string second = c.readReply();
    EXPECT_EQ(statusOf(second), "HTTP/1.0 200 OK");
    EXPECT_NE(second.find("<title>/rock/ - Vantrel</title>"), std::string::npos);
}

// authorizeAll also closes /media paths; with no user set, the credentials are ":pw".
TEST(MediaDirectory, PasswordForEveryPathCoversMedia) {
    MediaFixture m;
    WebSettings s;
    s.authorizeAll = true;
    s.adminPassword = "pw";
    m.host.setSettings(s);
    EXPECT_EQ(statusOf(get(m.port(), "/media/rock/Song.MP3", kPlayer)),
              "HTTP/1.0 401 Authorization Required");
    EXPECT_EQ(
        statusOf(get(m.port(), "/media/rock/Song.MP3",
                     std::string(kPlayer) + "Authorization: Basic " + base64Bytes(":pw") + "\r\n")),
        "HTTP/1.0 200 OK");
}

TEST(MediaFolderFile, FolderIsReadTrimmedAndCheckedAtStart) {
    TempDir station{"zarnik-station-"};
    fs::create_directory(station.path / "music");
    writeFile(station.path / "plain.txt", "x");
    const fs::path real = fs::canonical(station.path / "music");
    struct Case {
        std::optional<std::string> file;  // content of media_server.txt; none: no file
        std::string root;                 // empty: off
        std::string status;               // a part of the status; empty: no status at all
    };
    // No file leaves the feature off with no status. The first line is taken with blanks and CRLF
    // trimmed, and a relative name is found from the station folder. An empty file, a missing
    // folder, a plain file, a NUL byte or 5000 bytes each turn it off with a reason.
    const Case cases[] = {
        {std::nullopt, "", ""},
        {real.string() + "\r\n", real.string(), "Media directory: " + real.string()},
        {"  " + real.string() + " \t\n\nignored\n", real.string(), " at /media/"},
        {"music\n", real.string(), real.string()},  // from the station directory
        {"", "", "Media directory off: no folder is named"},
        {"/no/such/folder", "", "the folder /no/such/folder does not exist"},
        {"plain.txt", "", "plain.txt is not a folder"},
        {std::string("mu\0sic", 6), "", "not a text file"},
        {std::string(5000, 'a'), "", "too large"},
    };
    for (const Case& c : cases) {
        // Removed before each case, so a case without a file never sees the one before it.
        fs::remove(station.path / kMediaFolderFile);
        // kMediaFolderFile is the file name inside the station folder.
        if (c.file) writeFile(station.path / kMediaFolderFile, *c.file);
        const MediaFolder m = loadMediaFolder(station.path);
        EXPECT_EQ(m.root, c.root) << c.file.value_or("(no file)");
        if (c.status.empty()) {
            EXPECT_EQ(m.status, "");
        } else {
            // Only a part of the status is matched, so the wording around it may change.
            EXPECT_NE(m.status.find(c.status), std::string::npos) << m.status;
        }
    }

    // Written as one line; an empty value removes the file and turns the directory off.
    std::string why;
    // The value is trimmed and written as one line ending in a newline.
    ASSERT_TRUE(writeMediaFolderFile(station.path, " " + real.string() + " ", &why)) << why;
    EXPECT_EQ(test::readFile(station.path / kMediaFolderFile), real.string() + "\n");
    // A value with a line break is refused and leaves the file as it was, which the read below
    // checks.
    EXPECT_FALSE(writeMediaFolderFile(station.path, "a\nb", &why));
    EXPECT_EQ(readMediaFolderFile(station.path), real.string());
    // An empty value removes the file, which turns the directory off.
    ASSERT_TRUE(writeMediaFolderFile(station.path, "", &why)) << why;
    EXPECT_FALSE(fs::exists(station.path / kMediaFolderFile));
}

TEST(MediaPaths, RangeHeaderForms) {
    struct Case {
        const char* request;
        std::optional<std::uint64_t> first, last;
        bool present;
    };
    // Covered here: an open end, both ends with a lower-case name and a doubled blank, and a
    // suffix. "Range:" inside the request line or as part of another header name is not a range,
    // and neither is a range with no numbers or with letters.
    const Case cases[] = {
        {"GET / HTTP/1.0\r\nRange: bytes=5-\r\n\r\n", 5, std::nullopt, true},
        {"GET / HTTP/1.0\r\nrange:  bytes=5-9\r\n\r\n", 5, 9, true},
        {"GET / HTTP/1.0\r\nRange: bytes=-7\r\n\r\n", std::nullopt, 7, true},
        {"GET /Range: bytes=5- HTTP/1.0\r\n\r\n", std::nullopt, std::nullopt, false},
        {"GET / HTTP/1.0\r\nX-Range: bytes=5-\r\n\r\n", std::nullopt, std::nullopt, false},
        {"GET / HTTP/1.0\r\nRange: bytes=-\r\n\r\n", std::nullopt, std::nullopt, false},
        {"GET / HTTP/1.0\r\nRange: bytes=a-\r\n\r\n", std::nullopt, std::nullopt, false},
    };
    for (const Case& c : cases) {
        const auto r = parseByteRange(c.request);
        // has_value alone tells whether a Range header was accepted; the ends are compared only
        // then.
        ASSERT_EQ(r.has_value(), c.present) << c.request;
        if (!r) continue;
        EXPECT_EQ(r->first, c.first) << c.request;
        EXPECT_EQ(r->last, c.last) << c.request;
    }
    // A range of an empty file can never be met.
    EXPECT_EQ(planRange(ByteRange{0, std::nullopt}, 0).kind, RangePlan::Kind::Unsatisfiable);
    // A suffix of zero bytes cannot be met, even in a file of ten bytes.
    EXPECT_EQ(planRange(ByteRange{std::nullopt, 0}, 10).kind, RangePlan::Kind::Unsatisfiable);
    // With no range, even an empty file is served whole.
    EXPECT_EQ(planRange(std::nullopt, 0).kind, RangePlan::Kind::Whole);
}

}  // namespace
}  // namespace zarnik

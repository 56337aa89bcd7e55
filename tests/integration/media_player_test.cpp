// Real players against the media directory: ffprobe reads an MP3's duration through "/media/..."
// and ffmpeg seeks into it with a byte range.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <vector>

#include "integration/icecast_fixture.h"
#include "model/text.h"
#include "support/fake_web_host.h"
#include "support/temp_dir.h"
#include "web/http_request.h"
#include "web/media_paths.h"
#include "web/web_admin_server.h"
#include "web/web_host.h"

namespace zarnik::icecast_peer {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Keeps each request's range and the status line it was answered with.
class RecordingServer : public WebAdminServer {
  public:
    using WebAdminServer::WebAdminServer;
    // Stopped here, before mutex_ and seen_ are destroyed, because the base's destructor runs only
    // after they are gone.
    ~RecordingServer() override { shutdown(); }

    // One request as it was answered: the range parsed from the request, the first line of the
    // reply, and the value of the reply's Content-Range header.
    struct Exchange {
        std::optional<ByteRange> range;
        std::string status;
        std::string contentRange;
    };
    // Returns a copy taken under the lock, so the test thread can read it while requests are still
    // being recorded.
    std::vector<Exchange> exchanges() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }

  protected:
    // The base builds the reply first and the record is taken from it; the lock pairs with
    // exchanges(), which the test thread calls.
    int handleRequest(const std::string& request, Reply& reply, bool& keepAlive) override {
        const int r = WebAdminServer::handleRequest(request, reply, keepAlive);
        Exchange e;
        e.range = parseByteRange(request);
        e.status = reply.bytes.substr(0, reply.bytes.find("\r\n"));
        e.contentRange = extractBetween(reply.bytes, "\r\nContent-Range: ", "\r\n", 0);
        std::lock_guard lock(mutex_);
        seen_.push_back(e);
        return r;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<Exchange> seen_;
};

TEST(MediaPlayers, FfprobeReadsTheDurationAndFfmpegSeeksWithARange) {
    const std::string ffmpeg = findExecutable("ffmpeg");
    const std::string ffprobe = findExecutable("ffprobe");
    ASSERT_FALSE(ffmpeg.empty() || ffprobe.empty()) << "ffmpeg is not installed";
    test::TempDir dir("zarnik-media-players-");
    fs::create_directory(dir.path / "music");
    const fs::path mp3 = dir.path / "music" / "Tone Test.mp3";
    // A 60-second 440 Hz tone at 128 kbit/s makes a file of about 960000 bytes (16000 per second),
    // so second 45 lies near byte 720000.
    const ProgramResult made = runProgram(
        {ffmpeg, "-nostdin", "-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=60",
         "-c:a", "libmp3lame", "-b:a", "128k", "-y", mp3.string()},
        60s);
    ASSERT_EQ(made.exitCode, 0) << made.err;

    test::FakeWebHost host;
    RecordingServer server(host);
    server.setLogDir(dir.path);
    server.setBindAddress("127.0.0.1");
    ASSERT_TRUE(server.start((dir.path / "music").string(), "/index.html", 0, 30000));
    const std::string url =
        "http://127.0.0.1:" + std::to_string(server.boundPort()) + "/media/Tone%20Test.mp3";

    const ProgramResult probe = runProgram({ffprobe, "-v", "error", "-show_entries",
                                            "format=duration", "-of", "default=nw=1:nk=1", url},
                                           60s);
    ASSERT_EQ(probe.exitCode, 0) << probe.err;
    EXPECT_NEAR(std::strtod(probe.out.c_str(), nullptr), 60.0, 0.5) << probe.out;

    // Only exchanges after this count come from ffmpeg's seek, not from ffprobe's requests.
    const std::size_t before = server.exchanges().size();
    const ProgramResult seek = runProgram(
        // The MP3's table of contents lets ffmpeg seek by byte position instead of reading on from
        // the start.
        {ffmpeg, "-nostdin", "-v", "error", "-usetoc", "1", "-ss", "45", "-i", url, "-t", "2", "-f",
         "null", "-"},
        60s);
    ASSERT_EQ(seek.exitCode, 0) << seek.err;
    // The seek reached the server as a range from well inside the file, answered with that part.
    const auto seen = server.exchanges();
    bool seeked = false;
    for (std::size_t i = before; i < seen.size(); ++i) {
        const auto& e = seen[i];
        // Skips requests that have no range, have no start, or start before byte 100000, such as
        // reads of the file's head; at 16000 bytes per second, byte 100000 is only about 6 seconds
        // in, well short of second 45.
        if (!e.range || !e.range->first || *e.range->first < 100000) continue;
        seeked = true;
        EXPECT_EQ(e.status, "HTTP/1.0 206 Partial Content");
        // The answered range must begin at the requested start, for example "bytes 720000-" for a
        // request from byte 720000.
        EXPECT_EQ(e.contentRange.rfind("bytes " + std::to_string(*e.range->first) + "-", 0), 0u)
            << e.contentRange;
    }
    EXPECT_TRUE(seeked) << "ffmpeg asked for no range inside the file";
}

}  // namespace
}  // namespace zarnik::icecast_peer

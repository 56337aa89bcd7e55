#pragma once

// A real Icecast 2 server on loopback with a live source, for tests that probe it.
//
//   IcecastPeer icecast;
//   std::string error;
//   ASSERT_TRUE(icecast.start({}, &error)) << error;
//   ... probe icecast.address() with icecast.adminUser() / icecast.adminPassword() ...
//
// start() makes a temporary folder, writes an icecast.xml there (a free port bound to 127.0.0.1,
// admin and source passwords, logs and pid file in the folder), runs `icecast2 -c FILE` (as the
// packaged icecast2 user when we are root, since Icecast refuses to run as root), feeds the mount
// from ffmpeg (a generated tone in real time, sent with HTTP PUT so that the station name and
// bitrate headers reach Icecast), sets the song (MP3: through the admin metadata update; Ogg: in
// the stream's comments) and connects one listener. It returns only once the server's own stats
// document shows all of that. The destructor stops every process it started (SIGTERM, then SIGKILL
// after a bound) and removes the folder.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace zarnik::icecast_peer {

// A folder under the system temp directory, removed with everything in it.
class TempDir {
  public:
    explicit TempDir(const std::string& prefix);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// A user and group to run a child process as.
struct RunAs {
    bool set = false;
    uid_t uid = 0;
    gid_t gid = 0;
};

// A child process in its own process group; stopped and reaped by the destructor.
class ChildProcess {
  public:
    ChildProcess() = default;
    ~ChildProcess() { stop(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Runs argv[0] (a full path) with stdin from /dev/null and stdout and stderr appended to
    // `logFile`, as `runAs` when set. The child is killed if the test process dies. False with a
    // reason when it could not be started.
    bool start(const std::vector<std::string>& argv, const std::filesystem::path& logFile,
               std::string* error, const RunAs& runAs = {});
    // True while the process has not exited; reaps it (and keeps its status) when it has.
    bool running();
    // SIGTERM to the group, SIGKILL after `grace`; always reaps.
    void stop(std::chrono::milliseconds grace = std::chrono::milliseconds(5000));
    pid_t pid() const { return pid_; }
    // Wait status of an exited process (valid once running() turned false).
    int waitStatus() const { return status_; }

  private:
    pid_t pid_ = -1;
    int status_ = 0;
};

// What a finished program printed.
struct ProgramResult {
    bool started = false;
    bool timedOut = false;
    int exitCode = -1;  // -1 when it did not exit normally
    std::string out;
    std::string err;
};

// Runs a program to its end (killed after `timeout`), collecting stdout and stderr.
ProgramResult runProgram(const std::vector<std::string>& argv, std::chrono::seconds timeout);

// The full path of `name` on PATH (then /usr/bin, /usr/sbin), or empty.
std::string findExecutable(const std::string& name);

// A port on 127.0.0.1 that was free a moment ago.
int freeLoopbackPort();

// Sends `request` as it is to 127.0.0.1:port and returns everything read until the peer closes
// (empty when nothing could be read; reads are bounded by 5 s each).
std::string exchange(int port, const std::string& request);

// One HTTP/1.0 request to 127.0.0.1:port; the whole raw reply (headers and body), empty when
// nothing could be read. `user` empty means no Authorization header.
std::string httpGet(int port, const std::string& path, const std::string& user = {},
                    const std::string& password = {});

// The element `<source mount="/MOUNT">...</source>` of a stats document, or empty.
std::string sourceSection(const std::string& stats, const std::string& mount);

// Polls `done` every 50 ms until it holds or `timeout` passes; returns its last value.
template <class Pred>
bool waitFor(Pred done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

struct IcecastOptions {
    std::string mount = "stream";  // without the leading slash
    std::string stationName = "Zarnik Test FM";
    int bitrateKbps = 128;
    enum class Format { Mp3, Ogg } format = Format::Mp3;
    // MP3: set through the admin metadata update once the source is up; Icecast lists it as
    // <title> alone. Plain text: Icecast XML-escapes & and <.
    std::string song = "Test Artist - Test Song";
    // Ogg: sent in the stream's own comments; Icecast lists them as <artist> and <title>.
    std::string artist = "Ogg Artist";
    std::string title = "Ogg Title";
    bool listener = true;
};

class IcecastPeer {
  public:
    IcecastPeer();
    ~IcecastPeer();
    IcecastPeer(const IcecastPeer&) = delete;
    IcecastPeer& operator=(const IcecastPeer&) = delete;

    // Starts server, source, song and listener (see the top of this file). False with a reason,
    // including the server's error log, when any step fails or does not show in time.
    bool start(const IcecastOptions& options, std::string* error);
    // Stops the listener, the source and the server; the destructor does it too.
    void stop();

    int port() const { return port_; }
    // "127.0.0.1:PORT/MOUNT", the address an operator would list.
    std::string address() const;
    const IcecastOptions& options() const { return options_; }
    const std::string& adminUser() const { return adminUser_; }
    const std::string& adminPassword() const { return adminPassword_; }
    // The raw reply of "/admin/stats.xml" with the admin credentials.
    std::string stats() const;
    const std::filesystem::path& folder() const { return dir_.path(); }

  private:
    bool startServer(std::string* error);
    bool startSource(std::string* error);
    bool setSong(std::string* error);
    bool startListener(std::string* error);
    std::string diagnostics() const;

    TempDir dir_;
    IcecastOptions options_;
    int port_ = 0;
    std::string adminUser_ = "admin";
    std::string adminPassword_ = "Adm1n-pw";
    std::string sourcePassword_ = "S0urce-pw";
    RunAs serverUser_;
    ChildProcess server_;
    ChildProcess source_;
    std::atomic<int> listenerFd_{-1};
    std::jthread listener_;
};

}  // namespace zarnik::icecast_peer

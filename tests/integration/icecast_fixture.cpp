/*
 * Runs a real Icecast 2 server and an ffmpeg source as child processes for integration tests, and
 * gives them raw loopback HTTP helpers. ChildProcess forks each program into its own process group
 * and writes its output to a log in the peer's temporary folder. runProgram does the same for a
 * short run and collects the output through pipes instead. IcecastPeer::start calls startServer,
 * startSource, setSong and startListener in that order, and each step polls the admin stats
 * document through waitFor until its effect shows. All steps share port_, the passwords and dir_,
 * so the server has to be up before any other step runs.
 */
#include "integration/icecast_fixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include "model/text.h"
#include "support/free_port.h"

namespace zarnik::icecast_peer {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Turns each group of three bytes into four characters. A last group of one or two bytes is padded
// with '='. For example "ab" (0x61, 0x62) gives v = 0x616200, whose 6-bit groups 24, 22, 8 give
// "YWI=".
std::string base64(const std::string& in) {
    static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    // The condition `i + 2 < size` means three whole bytes remain, so the checks below see a
    // remainder of 0, 1 or 2 bytes.
    for (; i + 2 < in.size(); i += 3) {
        unsigned v =
            (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
        out += {abc[v >> 18], abc[(v >> 12) & 63], abc[(v >> 6) & 63], abc[v & 63]};
    }
    if (i + 1 == in.size()) {
        unsigned v = (unsigned char)in[i] << 16;
        out += {abc[v >> 18], abc[(v >> 12) & 63], '=', '='};
    } else if (i + 2 == in.size()) {
        unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8;
        out += {abc[v >> 18], abc[(v >> 12) & 63], abc[(v >> 6) & 63], '='};
    }
    return out;
}

// Keeps letters, digits and "-_.~" and percent-encodes every other byte in upper-case hex. So
// "Test Artist - Test Song" becomes "Test%20Artist%20-%20Test%20Song", and each byte of a
// multibyte character is encoded on its own.
std::string urlEncode(const std::string& in) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // Reading the bytes as unsigned char gives isalnum a non-negative argument and keeps `c >> 4`
    // within 0..15.
    for (unsigned char c : in) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += char(c);
        } else {
            out += {'%', hex[c >> 4], hex[c & 15]};
        }
    }
    return out;
}

// How the stats document writes a text value.
std::string xmlEscaped(const std::string& in) {
    // The expected <server_name>, <title> and <artist> elements are built with this, so they
    // compare byte for byte with the stats reply.
    return zarnik::markupEscaped(in, {});
}

// Returns the whole file as bytes. A file that is missing or cannot be read comes back as an empty
// string, which diagnostics() then skips.
std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Keeps only the end of a long log. For example, 2500 bytes with max 2000 give "..." followed by
// the last 2000 bytes.
std::string tail(const std::string& text, size_t max) {
    return text.size() <= max ? text : "..." + text.substr(text.size() - max);
}

int connectLoopback(int port, std::chrono::milliseconds ioTimeout) {
    // SOCK_CLOEXEC keeps this socket out of the programs that ChildProcess and runProgram later
    // exec.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    timeval tv{};
    tv.tv_sec = ioTimeout.count() / 1000;
    // Splits the milliseconds into seconds and microseconds. For example, 1500 ms gives tv_sec 1
    // and tv_usec 500000.
    tv.tv_usec = (ioTimeout.count() % 1000) * 1000;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Loops until every byte is sent, because one send may take only part of the data. MSG_NOSIGNAL
// makes a closed peer an error return rather than a SIGPIPE that would end the test process.
bool sendAll(int fd, const std::string& data) {
    size_t sent = 0;
    while (sent < data.size()) {
        ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += size_t(n);
    }
    return true;
}

// argv as the exec call wants it; built before fork, since the child may only call
// async-signal-safe functions.
struct Argv {
    // The pointers point into the `strings` copy. It is filled completely before any pointer is
    // taken, so no reallocation moves the buffers. The trailing nullptr ends the list, as execv
    // requires.
    explicit Argv(const std::vector<std::string>& args) : strings(args) {
        for (auto& s : strings) pointers.push_back(s.data());
        pointers.push_back(nullptr);
    }
    std::vector<std::string> strings;
    std::vector<char*> pointers;
};

// The child's side of a fork: its own process group, stdin from /dev/null, the given output
// descriptors, the given user (when `runAs` is set), and death with the test process, so that a
// test killed from outside leaves nothing running. Only async-signal-safe calls from here on.
[[noreturn]] void execChild(const Argv& args, int out, int err, const RunAs& runAs, pid_t parent) {
    ::setpgid(0, 0);
    // If /dev/null cannot be opened, the child keeps the inherited stdin.
    int in = ::open("/dev/null", O_RDONLY);
    if (in >= 0) ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    if (runAs.set) {
        // Supplementary groups are dropped first, and the group is set before the user, because
        // after setuid a non-root process may no longer change its group. Any failure ends the
        // child with 126 before exec.
        if (::setgroups(0, nullptr) != 0 || ::setgid(runAs.gid) != 0 || ::setuid(runAs.uid) != 0) {
            ::_exit(126);
        }
    }
    // Set after the change of user, which would clear it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the test process died before the prctl took effect, the parent pid no longer matches. The
    // child then exits with 125 instead of running on as an orphan.
    if (::getppid() != parent) ::_exit(125);
    ::execv(args.pointers[0], args.pointers.data());
    ::_exit(127);
}

}  // namespace

// ---------------------------------------------------------------------------------------------

TempDir::TempDir(const std::string& prefix) {
    // mkdtemp replaces the trailing XXXXXX in place, so the writable buffer of `templ` ends up
    // holding the real folder name.
    std::string templ = (fs::temp_directory_path() / (prefix + "XXXXXX")).string();
    if (::mkdtemp(templ.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(), "mkdtemp " + templ);
    }
    path_ = templ;
}

// The error_code overload keeps the destructor from throwing. If the removal fails, the folder is
// simply left behind.
TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

// ---------------------------------------------------------------------------------------------

bool ChildProcess::start(const std::vector<std::string>& argv, const fs::path& logFile,
                         std::string* error, const RunAs& runAs) {
    // Stops any earlier child first, so reusing a ChildProcess never leaves a process running
    // untracked.
    stop();
    Argv args(argv);
    // O_APPEND lets the retries in startServer add to one icecast.out. O_CLOEXEC applies only to
    // this descriptor; the dup2 copies in the child become stdout and stderr without it.
    int log = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (log < 0) {
        *error = "cannot open " + logFile.string() + ": " + std::strerror(errno);
        return false;
    }
    // Taken before fork so the child can compare it with getppid().
    const pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid < 0) {
        *error = std::string("fork: ") + std::strerror(errno);
        ::close(log);
        return false;
    }
    // The child sends both stdout and stderr to the same log descriptor.
    if (pid == 0) execChild(args, log, log, runAs, parent);
    ::setpgid(pid, pid);  // also from here, so that stop() finds the group at once
    ::close(log);
    pid_ = pid;
    status_ = 0;
    return true;
}

// Checks without blocking: waitpid returns 0 while the child lives. Once it has exited, the status
// is kept and pid_ is cleared, so later calls return false at once. A waitpid error also clears
// pid_ but keeps the old status.
bool ChildProcess::running() {
    if (pid_ <= 0) return false;
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == 0) return true;
    if (r == pid_) status_ = status;
    pid_ = -1;
    return false;
}

// The negative pid sends the signal to the whole process group, including any processes the
// program started itself. running() is polled every 50 ms for `grace`; after that come SIGKILL and
// a blocking wait that is retried on EINTR.
void ChildProcess::stop(std::chrono::milliseconds grace) {
    if (!running()) return;
    ::kill(-pid_, SIGTERM);
    if (waitFor([&] { return !running(); }, grace)) return;
    ::kill(-pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    status_ = status;
    pid_ = -1;
}

// ---------------------------------------------------------------------------------------------

ProgramResult runProgram(const std::vector<std::string>& argv, std::chrono::seconds timeout) {
    // A failed pipe or fork returns a result with started false and exitCode -1.
    ProgramResult result;
    Argv args(argv);
    int outPipe[2], errPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0) return result;
    if (::pipe2(errPipe, O_CLOEXEC) != 0) {
        ::close(outPipe[0]);
        ::close(outPipe[1]);
        return result;
    }
    const pid_t parent = ::getpid();
    pid_t pid = ::fork();
    // The child writes into both pipes. The parent closes its copies of the write ends, so a read
    // returns end-of-file once the child and its descendants close theirs.
    if (pid == 0) execChild(args, outPipe[1], errPipe[1], RunAs{}, parent);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    if (pid < 0) {
        ::close(outPipe[0]);
        ::close(errPipe[0]);
        return result;
    }
    ::setpgid(pid, pid);
    result.started = true;

    // There is one deadline for the whole run, and each poll waits only for the time that is left.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    while (open > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // When the time is up, the whole group is killed and reading stops. Output not yet read is
        // lost, and exitCode stays -1 because the child ends by a signal.
        if (left <= 0ms) {
            result.timedOut = true;
            ::kill(-pid, SIGKILL);
            break;
        }
        int n = ::poll(fds, 2, int(left.count()));
        // EINTR just goes round the loop again; any other poll error stops the reading.
        if (n < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            // POLLHUP and POLLERR also lead to a read, which then returns 0 or an error and closes
            // that pipe. A descriptor set to -1 is ignored by poll.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[4096];
            ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
            if (got > 0) {
                sinks[i]->append(buf, size_t(got));
            } else if (got == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (auto& f : fds) {
        if (f.fd >= 0) ::close(f.fd);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Only a normal exit sets exitCode.
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    return result;
}

// Searches the PATH entries in order, skipping empty ones, then the fixed folders, and returns the
// first executable found. With PATH unset, only the fixed folders are searched.
std::string findExecutable(const std::string& name) {
    std::vector<std::string> dirs;
    if (const char* path = std::getenv("PATH")) {
        std::stringstream s(path);
        for (std::string d; std::getline(s, d, ':');) {
            if (!d.empty()) dirs.push_back(d);
        }
    }
    dirs.insert(dirs.end(), {"/usr/bin", "/usr/sbin", "/usr/local/bin"});
    for (const auto& d : dirs) {
        std::string candidate = d + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

int freeLoopbackPort() {
    return test::freeLoopbackPort();
}

// Reads until the peer closes, a receive fails or times out after 5 s, or the reply passes 1 MiB.
// The size is checked before each append, so the reply can grow to about 1 MiB plus one 4096-byte
// buffer.
std::string exchange(int port, const std::string& request) {
    int fd = connectLoopback(port, 5000ms);
    if (fd < 0) return {};
    std::string reply;
    if (sendAll(fd, request)) {
        char buf[4096];
        for (;;) {
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0 || reply.size() > (1u << 20)) break;
            reply.append(buf, size_t(n));
        }
    }
    ::close(fd);
    return reply;
}

// Sends an HTTP/1.0 request without a Host header, which makes the server close the connection
// after its reply, and that ends exchange(). The admin pair becomes "Authorization: Basic "
// followed by base64 of "admin:Adm1n-pw".
std::string httpGet(int port, const std::string& path, const std::string& user,
                    const std::string& password) {
    std::string request = "GET " + path + " HTTP/1.0\r\n";
    if (!user.empty()) request += "Authorization: Basic " + base64(user + ":" + password) + "\r\n";
    return exchange(port, request + "\r\n");
}

// Finds the first opening tag for the mount, then the first "</source>" after it. The 9 added is
// the length of "</source>", so the closing tag is included. `mount` is given without its leading
// slash.
std::string sourceSection(const std::string& stats, const std::string& mount) {
    const std::string open = "<source mount=\"/" + mount + "\">";
    size_t from = stats.find(open);
    if (from == std::string::npos) return {};
    size_t to = stats.find("</source>", from);
    if (to == std::string::npos) return {};
    return stats.substr(from, to - from + 9);
}

// ---------------------------------------------------------------------------------------------

IcecastPeer::IcecastPeer() : dir_("zarnik-icecast-") {}

// Stops the listener, source and server if start() left them running.
IcecastPeer::~IcecastPeer() {
    stop();
}

// Has no scheme, unlike the https address built in the test.
std::string IcecastPeer::address() const {
    return "127.0.0.1:" + std::to_string(port_) + "/" + options_.mount;
}

std::string IcecastPeer::stats() const {
    return httpGet(port_, "/admin/stats.xml", adminUser_, adminPassword_);
}

// The listener thread sees the stop request within its 100 ms poll and closes its socket before
// the source and the server are stopped.
void IcecastPeer::stop() {
    if (listener_.joinable()) {
        listener_.request_stop();
        listener_.join();
    }
    source_.stop();
    server_.stop();
}

// Server and source are retried up to three times in all, and only when the source's error
// contains "Connection refused". Every other failure returns at once. The song is set next, then
// the listener unless options.listener is false.
bool IcecastPeer::start(const IcecastOptions& options, std::string* error) {
    options_ = options;
    // A source refused by a server that had just answered on its port: the port changed hands
    // between our check and the source's connect (another test's peer). Start over on another.
    for (int attempt = 0;; ++attempt) {
        if (!startServer(error)) return false;
        if (startSource(error)) break;
        if (attempt == 2 || error->find("Connection refused") == std::string::npos) return false;
        source_.stop();
        server_.stop();
    }
    return setSong(error) && (!options_.listener || startListener(error));
}

// Adds the last 2000 bytes of each non-empty log in the folder, each under a "--- name:" heading.
std::string IcecastPeer::diagnostics() const {
    std::string text;
    for (const char* name : {"icecast.out", "error.log", "ffmpeg.log"}) {
        std::string content = readFile(dir_.path() / name);
        if (!content.empty()) text += "\n--- " + std::string(name) + ":\n" + tail(content, 2000);
    }
    return text;
}

bool IcecastPeer::startServer(std::string* error) {
    const std::string icecast = findExecutable("icecast2");
    if (icecast.empty()) {
        *error =
            "icecast2 is not installed: these tests need a real Icecast 2 server "
            "(Debian package icecast2; scripts/setup.sh installs it)";
        return false;
    }
    for (const char* p : {"/usr/share/icecast2/web", "/usr/share/icecast2/admin"}) {
        if (!fs::is_directory(p)) {
            *error = std::string("icecast2 is installed without its ") + p +
                     " folder; reinstall the Debian package icecast2";
            return false;
        }
    }

    // Icecast will not keep root. Rather than have it change owner itself (<changeowner>), we
    // start it as the packaged icecast2 user: then it can also be tied to our own life (see
    // execChild), which a change of user would undo. That user writes its logs and pid file here.
    if (::geteuid() == 0) {
        // Looks up the packaged user so the server can be started as that user instead of as root.
        const passwd* pw = ::getpwnam("icecast2");
        if (pw == nullptr) {
            *error =
                "running as root, but there is no icecast2 user to run Icecast as "
                "(the Debian package icecast2 creates it)";
            return false;
        }
        serverUser_ = RunAs{true, pw->pw_uid, pw->pw_gid};
        // The folder is handed to that user because Icecast writes its logs and pid file there.
        if (::chown(dir_.path().c_str(), pw->pw_uid, pw->pw_gid) != 0) {
            *error = "cannot hand " + dir_.path().string() + " to icecast2: " + strerror(errno);
            return false;
        }
    }
    ::chmod(dir_.path().c_str(), 0755);

    const fs::path config = dir_.path() / "icecast.xml";
    const std::string d = dir_.path().string();
    // A port picked free can be taken by someone else before Icecast binds it: try a few.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Each attempt takes a new port and rewrites the whole configuration, because of the trunc
        // flag.
        port_ = test::freeLoopbackPort();
        std::ofstream xml(config, std::ios::trunc);
        xml << "<icecast>\n"
               "  <location>loopback</location>\n"
               "  <admin>test@localhost</admin>\n"
               "  <hostname>127.0.0.1</hostname>\n"
               "  <limits><clients>50</clients><sources>4</sources>"
               "<header-timeout>15</header-timeout><source-timeout>10</source-timeout></limits>\n"
               "  <authentication>\n"
               "    <source-password>"
            << sourcePassword_
            << "</source-password>\n"
               "    <admin-user>"
            << adminUser_ << "</admin-user>\n    <admin-password>" << adminPassword_
            << "</admin-password>\n"
               "  </authentication>\n"
               "  <listen-socket><port>"
            << port_
            << "</port><bind-address>127.0.0.1</bind-address></listen-socket>\n"
               "  <fileserve>1</fileserve>\n"
               "  <paths>\n"
               "    <basedir>"
            << d << "</basedir>\n    <logdir>" << d << "</logdir>\n    <pidfile>" << d
            << "/icecast.pid</pidfile>\n"
               "    <webroot>/usr/share/icecast2/web</webroot>\n"
               "    <adminroot>/usr/share/icecast2/admin</adminroot>\n"
               // As the packaged configuration has it: "/" shows the status page.
               "    <alias source=\"/\" destination=\"/status.xsl\"/>\n"
               "  </paths>\n"
               "  <logging><accesslog>access.log</accesslog><errorlog>error.log</errorlog>"
               "<loglevel>3</loglevel></logging>\n"
               "  <security><chroot>0</chroot></security>\n"
               "</icecast>\n";
        xml.close();
        // Checking the stream after close also catches write errors that happened while flushing.
        if (!xml) {
            *error = "cannot write " + config.string();
            return false;
        }
        ::chmod(config.c_str(), 0644);

        if (!server_.start({icecast, "-c", config.string()}, dir_.path() / "icecast.out", error,
                           serverUser_)) {
            return false;
        }
        // Stops waiting early if the server exits. Otherwise it waits until the stats reply starts
        // with the status line "HTTP/1.0 200 OK"; rfind at position 0 is a prefix test.
        bool answered = waitFor(
            [&] { return !server_.running() || stats().rfind("HTTP/1.0 200 OK", 0) == 0; }, 20s);
        // Returns only when the server both answered and is still running. A server that has
        // exited leads to the next attempt.
        if (answered && server_.running()) return true;
        if (server_.running()) {
            *error = "icecast2 did not answer on 127.0.0.1:" + std::to_string(port_) +
                     " within 20 s" + diagnostics();
            return false;
        }
        // It exited: most likely the port was gone; the log says.
    }
    *error = "icecast2 exited at start-up three times" + diagnostics();
    return false;
}

// Needs startServer to have set port_ and the source password that ffmpeg sends.
bool IcecastPeer::startSource(std::string* error) {
    const std::string ffmpeg = findExecutable("ffmpeg");
    if (ffmpeg.empty()) {
        *error =
            "ffmpeg is not installed: these tests feed Icecast from ffmpeg "
            "(Debian package ffmpeg; scripts/setup.sh installs it)";
        return false;
    }
    // ffmpeg's http output with PUT passes our own request headers to Icecast, which is what
    // makes Icecast list the station name and the bitrate (its icecast output sends neither).
    // The MP3 source announces its bitrate with Ice-Bitrate, the Ogg one with ice-audio-info.
    // Icecast notices a closed listener only when it next writes to it, so the Ogg pages are
    // kept short (ffmpeg's default is one per second): the probe's own first request, which
    // is a listener of the mount, is then gone before its stats request.
    const bool ogg = options_.format == IcecastOptions::Format::Ogg;
    const std::string kbps = std::to_string(options_.bitrateKbps);
    // The headers are separated by CRLF and end with one. For MP3 at 128 kbps this gives
    // "...Ice-Name: Zarnik Test FM\r\nIce-Bitrate: 128\r\nIce-Public: 0\r\n".
    const std::string headers =
        "Authorization: Basic " + base64("source:" + sourcePassword_) +
        "\r\nIce-Name: " + options_.stationName +
        (ogg ? "\r\nice-audio-info: bitrate=" + kbps + ";channels=2" : "\r\nIce-Bitrate: " + kbps) +
        "\r\nIce-Public: 0\r\n";
    std::vector<std::string> argv = {
        ffmpeg, "-nostdin", "-hide_banner", "-loglevel", "warning",
        "-re",  "-f",       "lavfi",        "-i",        "sine=frequency=440:sample_rate=44100",
        "-ac",  "2"};
    if (ogg) {
        // The Ogg comments ARTIST and TITLE carry the song that setSong later waits for. The page
        // duration of 100000 is a tenth of the one-second default.
        argv.insert(argv.end(), {"-c:a", "libvorbis", "-b:a", kbps + "k", "-minrate", kbps + "k",
                                 "-maxrate", kbps + "k", "-metadata", "ARTIST=" + options_.artist,
                                 "-metadata", "TITLE=" + options_.title, "-f", "ogg",
                                 "-page_duration", "100000", "-content_type", "application/ogg"});
    } else {
        argv.insert(argv.end(), {"-c:a", "libmp3lame", "-b:a", kbps + "k", "-f", "mp3",
                                 "-content_type", "audio/mpeg"});
    }
    // "-chunked_post 0" sends the PUT body without chunked encoding, to the mount on this server's
    // port.
    argv.insert(argv.end(), {"-method", "PUT", "-chunked_post", "0", "-headers", headers,
                             "http://127.0.0.1:" + std::to_string(port_) + "/" + options_.mount});
    if (!source_.start(argv, dir_.path() / "ffmpeg.log", error)) return false;

    const std::string bitrate = "<bitrate>" + kbps + "</bitrate>";
    const std::string name = "<server_name>" + xmlEscaped(options_.stationName) + "</server_name>";
    // Waits until the mount's section of the stats shows both the exact bitrate and the escaped
    // station name.
    bool listed = waitFor(
        [&] {
            // Ends the wait at once when ffmpeg has exited; the check below then reports it.
            if (!source_.running()) return true;
            std::string section = sourceSection(stats(), options_.mount);
            return section.find(bitrate) != std::string::npos &&
                   section.find(name) != std::string::npos;
        },
        20s);
    // The exit is checked before `listed`, so a dead source is reported as an exit rather than as
    // a mount that never showed.
    if (!source_.running()) {
        *error = "ffmpeg (the source) exited" + diagnostics();
        return false;
    }
    if (!listed) {
        *error = "the mount /" + options_.mount + " did not show with " + bitrate + " and " + name +
                 " within 20 s; stats:\n" + stats() + diagnostics();
        return false;
    }
    return true;
}

// Ogg only waits for the comments to show. MP3 asks the admin interface for an update and then
// waits for the <title>.
bool IcecastPeer::setSong(std::string* error) {
    if (options_.format == IcecastOptions::Format::Ogg) {
        // The song travels in the stream's own comments.
        const std::string tags = "<artist>" + xmlEscaped(options_.artist) + "</artist>";
        const std::string title = "<title>" + xmlEscaped(options_.title) + "</title>";
        if (!waitFor(
                [&] {
                    std::string section = sourceSection(stats(), options_.mount);
                    return section.find(tags) != std::string::npos &&
                           section.find(title) != std::string::npos;
                },
                10s)) {
            *error = "the Ogg comments did not show as " + tags + " and " + title +
                     " within 10 s; stats:\n" + stats() + diagnostics();
            return false;
        }
        return true;
    }
    // Only the song is URL-encoded; the mount with its slash goes into the query as it is.
    std::string reply = httpGet(port_,
                                "/admin/metadata?mount=/" + options_.mount +
                                    "&mode=updinfo&song=" + urlEncode(options_.song),
                                adminUser_, adminPassword_);
    if (reply.find("Metadata update successful") == std::string::npos) {
        *error = "the metadata update was refused:\n" + reply + diagnostics();
        return false;
    }
    // The stats document follows the update a moment later.
    const std::string title = "<title>" + xmlEscaped(options_.song) + "</title>";
    if (!waitFor(
            [&] { return sourceSection(stats(), options_.mount).find(title) != std::string::npos; },
            10s)) {
        *error = "the song did not show as " + title + " within 10 s; stats:\n" + stats();
        return false;
    }
    return true;
}

// Opens one raw HTTP/1.0 listener on the mount. The thread takes over the descriptor and closes it
// when it ends.
bool IcecastPeer::startListener(std::string* error) {
    int fd = connectLoopback(port_, 5000ms);
    if (fd < 0 || !sendAll(fd, "GET /" + options_.mount + " HTTP/1.0\r\n\r\n")) {
        if (fd >= 0) ::close(fd);
        *error = "the listener could not connect";
        return false;
    }
    // Keep reading, so that Icecast never drops the listener as too slow.
    listener_ = std::jthread([fd](std::stop_token stop) {
        char buf[8192];
        while (!stop.stop_requested()) {
            pollfd p{fd, POLLIN, 0};
            // The 100 ms poll bounds how long a stop request waits. A recv of zero or less (peer
            // closed, error or 5 s timeout) ends the thread.
            if (::poll(&p, 1, 100) > 0 && ::recv(fd, buf, sizeof buf, 0) <= 0) break;
        }
        ::close(fd);
    });
    // Waits for exactly one listener in the mount's section of the stats.
    if (!waitFor(
            [&] {
                return sourceSection(stats(), options_.mount).find("<listeners>1</listeners>") !=
                       std::string::npos;
            },
            10s)) {
        *error = "the listener did not show within 10 s; stats:\n" + stats();
        return false;
    }
    return true;
}

}  // namespace zarnik::icecast_peer

/*
 * Replaces files by writing a uniquely named temporary file beside the target, syncing it to disk
 * and renaming it over the target, so the old contents stay whole until the new ones are complete.
 * The temporary name carries the writer's process id, a per-process counter and a random number.
 * temporaryFileOwner parses that pid back out, so leftovers can be matched to the process that
 * made them. A test counter makes the next writes stop half way and report ENOSPC. readWholeFile
 * is the matching binary reader.
 */
#include "model/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>

namespace zarnik {

namespace {

// The number of writes still due to fail, shared by all threads; injectWriteFailures sets it and
// each write takes one.
std::atomic<int> pendingWriteFailures{0};

// Takes one failure only while the count is positive. A failed compare_exchange_weak reloads n and
// retries, so two writers can never both take the last failure.
bool takeInjectedFailure() {
    int n = pendingWriteFailures.load();
    while (n > 0) {
        if (pendingWriteFailures.compare_exchange_weak(n, n - 1)) return true;
    }
    return false;
}

void fail(std::string* error, const std::filesystem::path& path, const char* what, int err) {
    if (error)
        *error = "Cannot " + std::string(what) + " " + path.string() + ": " + std::strerror(err);
}

}  // namespace

void injectWriteFailures(int count) {
    pendingWriteFailures = count;
}

// The pid separates processes, the counter separates writes within one process and the random part
// separates reused pids, e.g. "znk.ini.tmp4242-0-31337".
std::string temporaryNameFor(const std::filesystem::path& path) {
    static std::atomic<unsigned> counter{0};
    thread_local std::mt19937 rng{std::random_device{}()};
    return path.filename().string() + ".tmp" + std::to_string(::getpid()) + "-" +
           std::to_string(counter++) + "-" + std::to_string(rng() % 100000);
}

// Requires ".tmp" after at least one character, then exactly three dash-separated digit runs and
// nothing else. A run is read up to 12 digits, so a longer run leaves a digit where "-" or the end
// belongs and gives 0. "znk.ini.tmp4242-0-31337" gives 4242; "znk.ini.tmp4242-0" and a pid of 0
// give 0.
long temporaryFileOwner(std::string_view name) {
    const std::size_t at = name.rfind(".tmp");
    if (at == std::string_view::npos || at == 0) return 0;
    std::string_view rest = name.substr(at + 4);
    long numbers[3] = {};
    for (int i = 0; i < 3; ++i) {
        std::size_t n = 0;
        while (n < rest.size() && rest[n] >= '0' && rest[n] <= '9' && n < 12) {
            numbers[i] = numbers[i] * 10 + (rest[n] - '0');
            ++n;
        }
        if (n == 0) return 0;
        rest.remove_prefix(n);
        if (i < 2) {
            if (rest.empty() || rest.front() != '-') return 0;
            rest.remove_prefix(1);
        }
    }
    return rest.empty() && numbers[0] > 0 ? numbers[0] : 0;
}

bool readWholeFile(const std::filesystem::path& path, std::string& data) {
    std::error_code ec;
    // Directories are refused here instead of relying on the stream to fail on them; an error from
    // the check counts as "not a directory".
    if (std::filesystem::is_directory(path, ec)) return false;
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // Only badbit means failure; reaching end of file is the normal way out.
    return !in.bad();
}

bool writeFileAtomically(const std::filesystem::path& path, std::string_view data,
                         std::string* error, FileAccess access) {
    return writeFileReplacing(path, data, error, access) == WriteStatus::Written;
}

WriteStatus writeFileReplacing(const std::filesystem::path& path, std::string_view data,
                               std::string* error, FileAccess access) {
    const bool shared = access == FileAccess::Shared;
    std::filesystem::path dir = path.parent_path();
    std::filesystem::path temp =
        (dir.empty() ? std::filesystem::path(".") : dir) / temporaryNameFor(path);
    // O_EXCL never reuses an existing file. Private asks for 0600 and Shared for 0666, which the
    // umask then narrows.
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, shared ? 0666 : 0600);
    if (fd < 0) {
        fail(error, path, "create a file beside", errno);
        return WriteStatus::NotOpened;
    }
    struct stat old {};
    // Only Shared writes copy an existing regular file's permission bits; a Private file stays
    // 0600 even when the old one was wider.
    if (shared && ::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
        ::fchmod(fd, old.st_mode & 07777);  // keep the permissions the operator gave the file
    }
    bool injected = takeInjectedFailure();
    // An injected failure writes half the data, then reports ENOSPC, as a full disk would.
    std::size_t limit = injected ? data.size() / 2 : data.size();
    std::size_t done = 0;
    int err = 0;
    while (done < limit) {
        ssize_t n = ::write(fd, data.data() + done, limit - done);
        if (n < 0) {
            // An interrupted write is retried; a short write continues from done.
            if (errno == EINTR) continue;
            err = errno;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (injected && err == 0) err = ENOSPC;
    // Syncing before the rename puts the new contents on disk before they take the name. Each step
    // keeps the first error, and close runs whatever happened.
    if (err == 0 && ::fsync(fd) != 0) err = errno;
    if (::close(fd) != 0 && err == 0) err = errno;
    // The rename only happens after a clean write. On any error the temporary file is unlinked and
    // the target is left as it was.
    if (err == 0 && ::rename(temp.c_str(), path.c_str()) != 0) err = errno;
    if (err != 0) {
        ::unlink(temp.c_str());
        fail(error, path, "write", err);
        return WriteStatus::Failed;
    }
    return WriteStatus::Written;
}

}  // namespace zarnik

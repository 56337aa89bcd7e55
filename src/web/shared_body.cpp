#include "web/shared_body.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace zarnik {

SharedBody::SharedBody(std::string bytes) : bytes_(std::move(bytes)), size_(bytes_.size()) {
    // Small parts are not worth a file: they are copied in the same send as the head.
    if (bytes_.size() < kFileSendMin) return;
    auto filled = [this](int fd) {
        if (fd < 0) return false;
        std::size_t done = 0;
        while (done < bytes_.size()) {
            const ssize_t n = ::write(fd, bytes_.data() + done, bytes_.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                ::close(fd);
                return false;
            }
            done += static_cast<std::size_t>(n);
        }
        fd_ = fd;
        return true;
    };
    // An unnamed file on a disk file system first: its page cache holds large folios, which the
    // kernel sends in far fewer pieces than the single pages of an in-memory file. It is never
    // linked, so it vanishes with its last descriptor, and a short-lived one is dropped before
    // anything is written out. A full disk or a system without such files falls back to an
    // in-memory file, and failing that the part is copied from memory.
    if (filled(::open("/var/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600)) ||
        filled(::memfd_create("zarnik-body", MFD_CLOEXEC)))
        std::string().swap(bytes_);
}

SharedBody::~SharedBody() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace zarnik

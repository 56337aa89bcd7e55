/*
 * Keeps the cancel flag and the attached socket under one mutex, so whichever of cancel and attach
 * comes second shuts the socket down; a socket attached just after a cancel still wakes its
 * waiter.
 */
#include "probe/cancel_token.h"

#include <sys/socket.h>

namespace zarnik {

void CancelToken::cancel() {
    std::lock_guard lock(mutex_);
    cancelled_.store(true, std::memory_order_release);
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

void CancelToken::attach(int fd) {
    std::lock_guard lock(mutex_);
    fd_ = fd;
    if (cancelled_.load(std::memory_order_acquire) && fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

void CancelToken::detach() {
    std::lock_guard lock(mutex_);
    fd_ = -1;
}

void CancelToken::detach(int fd) {
    std::lock_guard lock(mutex_);
    if (fd_ == fd) fd_ = -1;
}

}  // namespace zarnik

#pragma once

#include <atomic>
#include <mutex>

namespace zarnik {

// Lets another thread end a blocking network operation: cancel() marks the token and shuts the
// attached socket down, which wakes a blocked connect, poll or recv at once.
class CancelToken {
  public:
    void cancel();
    bool cancelled() const { return cancelled_.load(std::memory_order_acquire); }

    // The socket currently in use by the owner (-1 for none). Attaching to a cancelled token
    // shuts the socket down at once.
    void attach(int fd);
    void detach();
    // Detaches only while `fd` is the attached socket, so closing one socket never unhooks
    // another that took its place.
    void detach(int fd);

  private:
    std::atomic<bool> cancelled_{false};
    std::mutex mutex_;
    int fd_ = -1;
};

}  // namespace zarnik

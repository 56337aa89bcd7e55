#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <unordered_map>

namespace zarnik {

// Slows password guessing per client address: a few wrong passwords are free, then the address
// may try again only after a wait that doubles with every further failure, up to kMaxLockMs.
// Other addresses are never affected; the right password clears an address's record.
class LoginGuard {
  public:
    static constexpr int kFreeFailures = 4;
    static constexpr long long kFirstLockMs = 1000;
    static constexpr long long kMaxLockMs = 60000;
    static constexpr long long kForgetMs = 600000;  // a record this quiet is dropped
    static constexpr std::size_t kMaxAddresses = 4096;

    // True when a password from `address` is checked now; false while the address waits.
    bool mayTry(const std::string& address, long long nowMs);
    // A wrong password from `address`; returns how long it now waits, in ms (0: none).
    long long failed(const std::string& address, long long nowMs);
    void succeeded(const std::string& address);

    static long long nowMs() {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

  private:
    struct Record {
        int failures = 0;
        long long lockedUntilMs = 0;
        long long lastMs = 0;
    };
    void makeRoom(long long nowMs);

    std::mutex mutex_;
    std::unordered_map<std::string, Record> records_;
};

}  // namespace zarnik

#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

namespace zarnik {

// Slows password guessing. Per client address: a few wrong passwords are free, then the address
// may try again only after a wait that doubles with every further failure, up to kMaxLockMs; the
// right password clears the address's record. Over all addresses: the wrong passwords of
// addresses that never logged in draw on one allowance, kGuessBurst at once and refilled at
// kGuessesPerSecond, so that guessing from many addresses is as slow as from a few. An address
// that logged in keeps its way in while the allowance is spent.
//
// Time is passed in (milliseconds on a steady clock), so the rules can be tried on a fake one.
class LoginGuard {
  public:
    static constexpr int kFreeFailures = 4;  // wrong passwords an address has before it waits
    static constexpr long long kFirstLockMs = 1000;
    static constexpr long long kMaxLockMs = 60000;
    static constexpr long long kForgetMs = 600000;  // an unlocked record this quiet is dropped
    static constexpr std::size_t kMaxAddresses = 4096;
    // Honest mistakes come a few a minute from all operators together; one a second leaves
    // them room while a thousand guessing addresses get 86,400 guesses a day between them
    // instead of thousands a second, each still logged.
    static constexpr int kGuessBurst = 20;
    static constexpr int kGuessesPerSecond = 1;
    static constexpr std::size_t kMaxTrusted = 64;  // addresses remembered for logging in
    static constexpr long long kNoticeMs = 60000;   // the busy notice at most this often

    struct Limits {
        int freeFailures = kFreeFailures;
        std::size_t maxAddresses = kMaxAddresses;
        int guessBurst = kGuessBurst;
        int guessesPerSecond = kGuessesPerSecond;
        std::size_t maxTrusted = kMaxTrusted;
    };

    enum class Verdict {
        Check,  // look at the password, then call failed() or succeeded()
        Wait,   // this address waits after its wrong passwords
        Busy,   // the allowance for new guesses is spent, or every remembered address is locked
    };

    LoginGuard() = default;
    explicit LoginGuard(Limits limits) : limits_(limits), tokens_(limits.guessBurst) {}

    // Whether a password from `address` is checked now. A Check holds one guess of the
    // allowance until the password turns out right.
    Verdict admit(const std::string& address, long long nowMs);
    // A wrong password from an admitted address; returns how long it now waits, in ms (0: none).
    long long failed(const std::string& address, long long nowMs);
    // The right password from an admitted address: its record is cleared and it is trusted.
    void succeeded(const std::string& address, long long nowMs);
    // True when a refusal for want of allowance should be said in the log now: at most once
    // every kNoticeMs.
    bool noticeDue(long long nowMs);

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
    struct Trusted {
        Record record;
        long long loginMs = 0;
    };
    void refill(long long nowMs);
    // Drops a record whose lock has run out, the least recent first; false when every record
    // is locked.
    bool makeRoom(long long nowMs);
    long long fail(Record& r, long long nowMs) const;

    Limits limits_;
    std::mutex mutex_;
    std::unordered_map<std::string, Record> records_;
    std::unordered_map<std::string, Trusted> trusted_;
    double tokens_ = kGuessBurst;
    long long tokensAtMs_ = 0;
    bool tokensStarted_ = false;
    long long noticeAtMs_ = 0;
    bool noticed_ = false;
};

}  // namespace zarnik

/*
 * Keeps the per-address records and the shared allowance behind LoginGuard's verdicts. Every
 * public call takes the one mutex. For each password, admit comes first, then failed or succeeded.
 * Addresses that never logged in live in records_ and draw on the token allowance, which refill
 * tops up from the time passed whenever admit runs. Addresses in trusted_ keep their own record
 * and skip both the allowance and the table limit.
 */
#include "web/login_guard.h"

#include <algorithm>

namespace zarnik {

LoginGuard::Verdict LoginGuard::admit(const std::string& address, long long nowMs) {
    std::lock_guard lock(mutex_);
    refill(nowMs);
    // A trusted address waits only on its own lock and spends no allowance.
    if (const auto t = trusted_.find(address); t != trusted_.end())
        return nowMs >= t->second.record.lockedUntilMs ? Verdict::Check : Verdict::Wait;
    const auto it = records_.find(address);
    // A locked address is told to wait before the allowance is looked at, so waiting costs no
    // guess.
    if (it != records_.end() && nowMs < it->second.lockedUntilMs) return Verdict::Wait;
    if (tokens_ < 1.0) return Verdict::Busy;
    if (it == records_.end()) {
        // A lock is never dropped to make room: when every record is locked, a new address
        // waits until one runs out.
        if (records_.size() >= limits_.maxAddresses && !makeRoom(nowMs)) return Verdict::Busy;
        Record fresh;
        fresh.lastMs = nowMs;
        records_.emplace(address, fresh);
    }
    tokens_ -= 1.0;
    return Verdict::Check;
}

long long LoginGuard::failed(const std::string& address, long long nowMs) {
    std::lock_guard lock(mutex_);
    if (const auto t = trusted_.find(address); t != trusted_.end())
        return fail(t->second.record, nowMs);
    auto it = records_.find(address);
    if (it == records_.end()) {
        // Its place was taken since it was admitted (the table was full).
        if (records_.size() >= limits_.maxAddresses && !makeRoom(nowMs)) return 0;
        it = records_.emplace(address, Record{}).first;
    }
    return fail(it->second, nowMs);
}

void LoginGuard::succeeded(const std::string& address, long long nowMs) {
    std::lock_guard lock(mutex_);
    records_.erase(address);
    // A trusted address took no guess at admit, so none goes back; its record clears and its login
    // time moves up.
    if (const auto t = trusted_.find(address); t != trusted_.end()) {
        t->second.record = Record{};
        t->second.loginMs = nowMs;
        return;
    }
    // The right password was no guess: its share of the allowance goes back.
    tokens_ = std::min(static_cast<double>(limits_.guessBurst), tokens_ + 1.0);
    if (limits_.maxTrusted == 0) return;
    // When the table is full, the address with the oldest login time is dropped. A maxTrusted of
    // 0, checked above, means no address is ever trusted.
    if (trusted_.size() >= limits_.maxTrusted) {
        const auto longest = std::min_element(
            trusted_.begin(), trusted_.end(),
            [](const auto& a, const auto& b) { return a.second.loginMs < b.second.loginMs; });
        trusted_.erase(longest);
    }
    Trusted t;
    t.loginMs = nowMs;
    trusted_.emplace(address, t);
}

bool LoginGuard::noticeDue(long long nowMs) {
    std::lock_guard lock(mutex_);
    // The first call is always due.
    if (noticed_ && nowMs - noticeAtMs_ < kNoticeMs) return false;
    noticed_ = true;
    noticeAtMs_ = nowMs;
    return true;
}

void LoginGuard::refill(long long nowMs) {
    // The first refill only starts the clock; the allowance starts full from the constructor.
    if (!tokensStarted_) {
        tokensStarted_ = true;
        tokensAtMs_ = nowMs;
        return;
    }
    if (nowMs <= tokensAtMs_) return;
    // Example: 500 ms at 1 guess a second adds 0.5, and the total never passes guessBurst, 20 by
    // default.
    const double gained = static_cast<double>(nowMs - tokensAtMs_) *
                          static_cast<double>(limits_.guessesPerSecond) / 1000.0;
    tokens_ = std::min(static_cast<double>(limits_.guessBurst), tokens_ + gained);
    tokensAtMs_ = nowMs;
}

bool LoginGuard::makeRoom(long long nowMs) {
    // A linear pass over every record, up to maxAddresses of them.
    auto oldest = records_.end();
    for (auto it = records_.begin(); it != records_.end(); ++it) {
        if (nowMs < it->second.lockedUntilMs) continue;
        if (oldest == records_.end() || it->second.lastMs < oldest->second.lastMs) oldest = it;
    }
    if (oldest == records_.end()) return false;
    records_.erase(oldest);
    return true;
}

long long LoginGuard::fail(Record& r, long long nowMs) const {
    // A record quiet for more than kForgetMs and no longer locked starts again from zero.
    if (nowMs - r.lastMs > kForgetMs && nowMs >= r.lockedUntilMs) r = Record{};
    r.lastMs = nowMs;
    ++r.failures;
    if (r.failures < limits_.freeFailures) return 0;
    // With 4 free failures, failures 1 to 3 cost nothing, the 4th locks for 1000 ms and the 5th
    // for 2000. The 10th would reach 64000 and is held to 60000. Bounding the doublings at 16
    // keeps the shift at most 1000 << 16.
    const int doublings = std::min(r.failures - limits_.freeFailures, 16);
    const long long wait = std::min(kMaxLockMs, kFirstLockMs << doublings);
    r.lockedUntilMs = nowMs + wait;
    return wait;
}

}  // namespace zarnik

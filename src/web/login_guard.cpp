#include "web/login_guard.h"

#include <algorithm>

namespace zarnik {

bool LoginGuard::mayTry(const std::string& address, long long nowMs) {
    std::lock_guard lock(mutex_);
    const auto it = records_.find(address);
    return it == records_.end() || nowMs >= it->second.lockedUntilMs;
}

long long LoginGuard::failed(const std::string& address, long long nowMs) {
    std::lock_guard lock(mutex_);
    if (records_.size() >= kMaxAddresses && !records_.count(address)) makeRoom(nowMs);
    Record& r = records_[address];
    if (nowMs - r.lastMs > kForgetMs) r = Record{};
    r.lastMs = nowMs;
    ++r.failures;
    if (r.failures <= kFreeFailures) return 0;
    const int doublings = std::min(r.failures - kFreeFailures - 1, 16);
    const long long wait = std::min(kMaxLockMs, kFirstLockMs << doublings);
    r.lockedUntilMs = nowMs + wait;
    return wait;
}

void LoginGuard::succeeded(const std::string& address) {
    std::lock_guard lock(mutex_);
    records_.erase(address);
}

// Forgets quiet records first, then the least recent one.
void LoginGuard::makeRoom(long long nowMs) {
    std::erase_if(records_, [&](const auto& kv) {
        return nowMs - kv.second.lastMs > kForgetMs && nowMs >= kv.second.lockedUntilMs;
    });
    if (records_.size() < kMaxAddresses) return;
    const auto oldest = std::min_element(
        records_.begin(), records_.end(),
        [](const auto& a, const auto& b) { return a.second.lastMs < b.second.lastMs; });
    records_.erase(oldest);
}

}  // namespace zarnik

#include "model/totals.h"

#include <algorithm>

namespace zarnik {

std::int64_t readableBitrate(const Figure& bitrate) {
    const std::int64_t kbps = bitrate.value();
    return kbps > kMaxBitrateKbps ? 0 : kbps;
}

void advanceOneSecond(ListTotals& t) {
    t.timeOnline = saturatingAdd(t.timeOnline, 1);
    // The sum is taken in double, as the fraction of a kbit is dropped each second; a sum a
    // 64-bit count cannot hold stops at its largest value, and no bandwidth (none, or no number
    // at all) adds nothing.
    const double kbit = t.currentBandwidth;
    if (kbit > 0) {
        const double sum = static_cast<double>(t.totalTransferred) + kbit;
        constexpr double kPastLargest = 18446744073709551616.0;  // 2^64
        const std::uint64_t whole =
            sum >= kPastLargest ? UINT64_MAX : static_cast<std::uint64_t>(sum);
        // Past 2^53 the double cannot hold every count: the total never falls back by it.
        t.totalTransferred = std::max(whole, t.totalTransferred);
    }
    t.totalTransferredD = static_cast<double>(t.totalTransferred);
    if (t.totalListeners > 0)
        t.listenerSeconds =
            saturatingAdd(t.listenerSeconds, static_cast<std::uint64_t>(t.totalListeners));
}

void SongHistory::update(const std::string& song, std::int32_t now) {
    if (song == slots_[0].title) return;
    for (std::size_t i = kSlots - 1; i > 0; --i) slots_[i] = std::move(slots_[i - 1]);
    slots_[0] = Slot{song, now};
    count_ = 0;
    for (std::size_t i = 1; i < kSlots; ++i) {
        if (!slots_[i].title.empty()) ++count_;
    }
}

}  // namespace zarnik

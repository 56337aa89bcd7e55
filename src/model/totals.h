#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "model/reading.h"

namespace zarnik {

// The largest figures a stream server can mean. A reading past them is no reading: it is kept
// as unreadable, never clamped, so that one hostile server cannot swamp the totals.
inline constexpr std::int64_t kMaxListenerCount = 10000000;
inline constexpr std::int64_t kMaxBitrateKbps = 100000;

// A bitrate in kbps; 0 past kMaxBitrateKbps.
std::int64_t readableBitrate(const Figure& bitrate);

// Totals kept across the whole list by the check cycle and the one-second tick.
// (The default row lives in ServerList.)
struct ListTotals {
    std::string defaultSong;
    std::uint64_t touchCount = 0;
    // 64-bit sums: a list of large servers passes what 32 bits hold.
    std::int64_t totalListeners = 0;
    std::int64_t totalMaxListeners = 0;
    float averageListeners = 0;
    double currentBandwidth = 0;  // full precision; the float copy is currentBandwidthF
    float currentBandwidthF = 0;
    std::uint64_t totalTransferred = 0;  // kbit
    double totalTransferredD = 0;        // display copy
    std::uint64_t timeOnline = 0;
    std::uint64_t listenerSeconds = 0;
};

// a + b, held at the largest value instead of wrapping round to small figures.
constexpr std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b) {
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

// One second of logging: time online, the data sent at the current bandwidth (whole kbit) and
// the listener-seconds. Every counter stops at its largest value: none ever goes back.
void advanceOneSecond(ListTotals& totals);

// The default server's songs, newest first: slot 0 is playing now, slots 1..20 came before.
class SongHistory {
  public:
    static constexpr int kSlots = 21;
    struct Slot {
        std::string title;
        std::int32_t firstSeen = 0;  // seconds since 1970-01-01 UTC
    };

    // Enters `song` when it differs from slot 0's title (exact comparison).
    void update(const std::string& song, std::int32_t now);
    const Slot& slot(int i) const { return slots_[static_cast<std::size_t>(i)]; }
    // Number of non-empty titles among slots 1..20.
    int count() const { return count_; }

  private:
    std::array<Slot, kSlots> slots_{};
    int count_ = 0;
};

}  // namespace zarnik

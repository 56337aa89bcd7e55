#pragma once

// Helpers shared by the station's source files; not part of its interface.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "zarnik_version.h"

namespace zarnik::station_detail {

using SteadyClock = std::chrono::steady_clock;

inline constexpr const char* kVersion = ZARNIK_VERSION;

inline std::int32_t clampToInt32(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
}

// a + b for non-negative counts, held at the largest value instead of wrapping round.
inline std::int64_t addCount(std::int64_t a, std::int64_t b) {
    return a > INT64_MAX - b ? INT64_MAX : a + b;
}

inline std::string pairText(std::int64_t a, std::int64_t b) {
    return std::to_string(a) + "/" + std::to_string(b);
}

// Frame of the countdown picture for p percent of the touch interval gone.
inline int countdownFrameFor(int p) {
    static constexpr int kUpper[] = {12, 24, 37, 50, 62, 74, 87, 99};
    for (int frame = 0; frame < 8; ++frame)
        if (p <= kUpper[frame]) return frame;
    return 8;
}

}  // namespace zarnik::station_detail

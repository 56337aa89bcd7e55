#pragma once

#include <cstdint>
#include <string>

namespace zarnik {

// "%d days %02d:%02d:%02d" of a count of seconds.
std::string durationText(std::uint64_t seconds);
// A rate in kilobits per second as "<bits>/<bytes>", e.g. "2.00 Mbps/256 KBps".
std::string bitRateText(double kbps);
// An amount in kilobits as "<bits>/<bytes>", e.g. "8.00 Mb/1024 KB".
std::string transferText(double kbits);

}  // namespace zarnik

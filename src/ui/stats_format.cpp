/*
 * Formats durations, rates and transferred amounts as text with snprintf, choosing the largest
 * unit whose threshold the value exceeds. Rates and amounts appear twice, in bits and then in
 * bytes (the value divided by 8), joined by "/".
 */
#include "ui/stats_format.h"

#include <cstdio>

namespace zarnik {

namespace {

std::string format(const char* fmt, double v) {
    char buf[64];
    // Output longer than the 64-byte buffer is truncated by snprintf.
    std::snprintf(buf, sizeof buf, fmt, v);
    return buf;
}

std::string rate(double v, const char* g, const char* m, const char* k) {
    // The comparisons are strict: 1024 kbps stays "1024 Kbps", while 2048 becomes "2.00 Mbps".
    if (v > 1048576) return format(g, v / 1048576);
    if (v > 1024) return format(m, v / 1024);
    return format(k, v);
}

std::string amount(double v, const char* t, const char* g, const char* m, const char* k) {
    // Amounts have a fourth, larger unit above 1073741824.
    if (v > 1073741824) return format(t, v / 1073741824);
    if (v > 1048576) return format(g, v / 1048576);
    if (v > 1024) return format(m, v / 1024);
    return format(k, v);
}

}  // namespace

std::string durationText(std::uint64_t s) {
    char buf[96];
    // Example: 90061 seconds gives "1 days 01:01:01".
    std::snprintf(buf, sizeof buf, "%llu days %02u:%02u:%02u",
                  static_cast<unsigned long long>(s / 86400),
                  static_cast<unsigned>((s / 3600) % 24), static_cast<unsigned>((s / 60) % 60),
                  static_cast<unsigned>(s % 60));
    return buf;
}

std::string bitRateText(double kbps) {
    return rate(kbps, "%.2f Gbps", "%.2f Mbps", "%.0f Kbps") + "/" +
           rate(kbps / 8, "%.2f GBps", "%.2f MBps", "%.0f KBps");
}

std::string transferText(double kbits) {
    return amount(kbits, "%.2f Tb", "%.2f Gb", "%.2f Mb", "%.0f Kb") + "/" +
           amount(kbits / 8, "%.2f TB", "%.2f GB", "%.2f MB", "%.0f KB");
}

}  // namespace zarnik

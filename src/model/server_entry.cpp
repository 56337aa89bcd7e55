#include "model/server_entry.h"

#include <limits>

namespace zarnik {

std::string& ServerEntry::field(Field f) {
    switch (f) {
        case kAddress:
            return address;
        case kServerType:
            return serverType;
        case kListeners:
            return listeners;
        case kMaxListeners:
            return maxListeners;
        case kBitrate:
            return bitrate;
        case kDescription:
            return description;
        case kCurrentSong:
            return currentSong;
        case kAuthUser:
            return authUser;
        case kAuthPassword:
            return authPassword;
        case kTrueLocation:
            return trueLocation;
        case kStatus:
            return status;
        case kProbeState:
            return probeState;
        case kLastError:
            return lastError;
    }
    return lastError;  // unreachable for valid field numbers
}

const std::string& ServerEntry::field(Field f) const {
    return const_cast<ServerEntry*>(this)->field(f);
}

void ServerEntry::clearFields(Field from, Field to) {
    for (int f = from; f <= to; ++f) {
        if (f >= kAddress && f <= kLastError) field(static_cast<Field>(f)).clear();
    }
}

std::int64_t leadingDigits(std::string_view text) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        int digit = c - '0';
        if (value > (kMax - digit) / 10) return kMax;
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace zarnik

#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zarnik {

// One monitored server: thirteen text fields, numbers held as decimal text.
struct ServerEntry {
    // Field numbers as the rest of the system counts them (1-based, in declaration order).
    enum Field {
        kAddress = 1,
        kServerType,
        kListeners,
        kMaxListeners,
        kBitrate,
        kDescription,
        kCurrentSong,
        kAuthUser,
        kAuthPassword,
        kTrueLocation,
        kStatus,
        kProbeState,
        kLastError,
    };

    std::string address;
    std::string serverType;
    std::string listeners;
    std::string maxListeners;
    std::string bitrate;
    std::string description;
    std::string currentSong;
    std::string authUser;
    std::string authPassword;
    std::string trueLocation;
    std::string status;
    std::string probeState;
    std::string lastError;

    std::string& field(Field f);
    const std::string& field(Field f) const;
    // Empties fields `from` to `to`, both included.
    void clearFields(Field from, Field to);
    void clear() { clearFields(kAddress, kLastError); }

    bool operator==(const ServerEntry&) const = default;
};

// Reads a number held as text by its leading decimal digits; text without a leading digit is 0.
// Saturates instead of overflowing.
std::int64_t leadingDigits(std::string_view text);

}  // namespace zarnik

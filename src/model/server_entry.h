#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "model/reading.h"

namespace zarnik {

// One monitored server: thirteen fields, the three counts as figures and the rest as text.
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
    Figure listeners;
    Figure maxListeners;
    Figure bitrate;
    std::string description;
    std::string currentSong;
    std::string authUser;
    std::string authPassword;
    std::string trueLocation;
    std::string status;
    std::string probeState;
    std::string lastError;

    // The counts (kListeners to kBitrate) are figures; every other field is text.
    static bool isFigure(Field f) { return f >= kListeners && f <= kBitrate; }
    // Any field as text (a count as its figure's text); a count is set by reading the text.
    std::string fieldText(Field f) const;
    void setFieldText(Field f, std::string_view text);
    // Empties fields `from` to `to`, both included.
    void clearFields(Field from, Field to);
    void clear() { clearFields(kAddress, kLastError); }
    // Takes the fields in which `now` differs from `before`; the others keep what they hold.
    void takeChanges(const ServerEntry& now, const ServerEntry& before);

    bool operator==(const ServerEntry&) const = default;
};

}  // namespace zarnik

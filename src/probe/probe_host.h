#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "model/server_list.h"

namespace zarnik {

struct Credentials {
    std::string user;
    std::string password;
    bool save = false;  // "Save Authorization for this server."
};

// What a probe needs from the station that runs it. Called from the probe engine's threads;
// askCredentials from a thread of its own, as it may wait for the operator.
class ProbeHost {
  public:
    virtual ~ProbeHost() = default;
    // Seconds a probe waits for the first reply data (the touch interval).
    virtual int touchInterval() const = 0;
    // The listed row whose "Server" cell equals `text` (case-insensitive), or nullptr.
    virtual RowHandle findRow(const std::string& text) const = 0;
    // "AuthList" section of the settings file.
    virtual std::string authListGet(const std::string& key, const std::string& def) = 0;
    virtual void authListSet(const std::string& key, const std::string& value) = 0;
    // Asks the operator for credentials; nothing when the front end cannot ask (headless).
    virtual std::optional<Credentials> askCredentials(const RowHandle& row,
                                                      const std::string& address) = 0;
    // Live365 web host as "host[:port]", port 80 when none is given (a fixed default,
    // overridable for tests).
    virtual std::string live365Host() const = 0;
    // End of a probe (not on the early exits): the host takes `currentSong` as the default song
    // when `row` is the default row and the song differs from it.
    virtual void probeSong(const RowHandle& row, const std::string& currentSong) = 0;
    // A row's cells or icon changed (for the views).
    virtual void rowUpdated(const RowHandle& row) = 0;
    // Milliseconds to wait before a guarded request (1000 normally; tests shorten it).
    virtual int authPauseMs() const { return 1000; }
    // Certificates trusted for "https://" servers besides the system's (TlsCaFile), or empty.
    virtual std::string tlsCaFile() const { return {}; }
    // When the running check must be over, so that the next one starts on time: no wait of a
    // probe runs past it. None unless the host sets one.
    virtual std::chrono::steady_clock::time_point checkEnds() const {
        return std::chrono::steady_clock::time_point::max();
    }
};

}  // namespace zarnik

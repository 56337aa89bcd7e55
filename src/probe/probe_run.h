#pragma once

// The state of one running probe, shared by the probe loop and the parsers of each server kind.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "model/server_list.h"
#include "probe/address.h"
#include "probe/cancel_token.h"
#include "probe/fetch.h"
#include "probe/found_kind.h"
#include "probe/net.h"
#include "probe/probe_host.h"
#include "probe/probe_loop.h"
#include "probe/task.h"

namespace zarnik {

class ProbeRun {
  public:
    ProbeRun(ProbeLoop& loop, ProbeHost& host, RowHandle row, CancelToken& cancel);

    // Takes the row's entry and "Server" text and marks the probe as running. False when the
    // probe was cancelled before it began.
    bool begin();

    // True once the probe must write nothing more: cancelled, or the row was re-addressed or
    // removed since the probe began.
    bool stopped() const;

    // Writes the entry fields changed since the last publish, then lets `cells` change the
    // row's cells and icon, all under the row's guard. Skipped (false) once stopped.
    bool publish(const std::function<void(ServerRow&)>& cells = nullptr);

    // When a request started now must have ended: the touch interval from now, but never past
    // the end of the check.
    Deadline requestDeadline() const;

    // fetchTagged with the request deadline and this probe's cancellation. Credentials go only to
    // the row's own origin: a request elsewhere is sent without them.
    Task<int> fetch(FetchRequest& request, FetchResults& results, FetchStatus* status = nullptr);

    // True when the probe loop's last request went to the origin (scheme, host and port) of the
    // row's own address. The row's credentials are that origin's: a redirect to another one is
    // followed without them, and nobody is asked for any.
    bool atOwnOrigin() const { return sameOrigin(at, home_); }

    // Sleeps `ms`, but never more than half the time left in the check, without holding the loop;
    // wakes early on cancellation (false).
    Task<bool> pause(int ms);

    // The authorization procedure around a guarded request. `request` makes the request with
    // entry.authUser / entry.authPassword (`asking` is true while the operator is being asked).
    // With `loginRules` (peer, Icecast2) success saves the credentials when asked to, and a
    // refusal sets them back to the values read from AuthList before asking. A front end that
    // cannot ask ends the procedure as a refusal (code 3, without a final request). Code -1:
    // stopped.
    struct Guarded {
        int code = -1;
        bool save = false;
    };
    // The operator is asked on a thread of the engine's, so that the other probes go on.
    using Request = std::function<Task<int>(bool asking)>;
    Task<Guarded> guarded(bool pauseFirst, bool loginRules, const Request& request);

    // The AuthList keys of this row.
    std::string authKey(const char* suffix) const { return serverCell + suffix; }

    // End of a probe: with `full`, hands the song to the host and turns a Status cell still
    // reading "Checking..." into "No Data Found! ..."; always releases the entry's "CHECK".
    void finish(bool full);

    ProbeLoop& loop;
    ProbeHost& host;
    CancelToken& cancel;
    ServerEntry entry;       // working copy, published as the probe goes
    std::string serverCell;  // the row's "Server" text when the probe began
    AddressParts at;         // where the last request of the probe loop went
    std::string reply;       // the server's reply to that request (a chunked body decoded)
    // The kind the row learned from status documents when its replies named no stream server
    // software; written back to the row with the entry.
    FoundKind learnedKind = FoundKind::None;
    // Icecast's public status as kind detection read it in this probe.
    std::unique_ptr<std::string> icecastJson;

  private:
    RowHandle row_;
    AddressParts home_;  // the row's own address, split
    std::uint64_t generation_ = 0;
    ServerEntry published_;  // the entry as last written to the row
};

// Cell texts used by more than one kind.
inline constexpr const char* kOnline = "Online";
inline constexpr const char* kOffline = "Offline";
inline constexpr const char* kNoSourceCell = "Offline (No Source!)";
inline constexpr const char* kNoSource = "No Source";
inline constexpr const char* kUnauthorized = "Unauthorized";

}  // namespace zarnik

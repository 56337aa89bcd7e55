#pragma once

// What the parsers of the server kinds share: the ends of a read (online, offline,
// a failed reply) and the requests for status documents. Internal to src/probe.

#include <cstdint>
#include <optional>
#include <string>

#include "model/server_entry.h"
#include "probe/cell_text.h"
#include "probe/fetch.h"
#include "probe/net.h"
#include "probe/probe_run.h"
#include "probe/task.h"

namespace zarnik {

// A tag of a fetch: the text between `start` and `end`, after `skip` earlier ones.
FetchTag tag(std::string start, std::string end, int skip = 0);
// The text of the element `<name>`.
FetchTag element(const std::string& name);

// The failure shared by every kind that reads a status document: the Status cell, the status
// word and the figures of the last good read emptied.
void offline(ProbeRun& run, const char* statusCell, const char* lastError = nullptr);

// A reply that is neither the document asked for nor a refused login: a proxy answering in place
// of the server ("502 Bad Gateway", its own 404) or a failing server. The code and reason are
// shown, never a verdict about the stream or the password that nobody gave.
void failedReply(ProbeRun& run, const FetchStatus& status);

// True when the server refused the login: a 401 or a 403.
bool refusedLogin(const FetchStatus& status);

// The listener figures and the bitrate of a reading, each past what a stream server can mean
// kept as unreadable. A capacity that only follows an unreadable count (the peak rule took it
// from there) goes with it; the first unreadable figure is the reason given.
void boundReading(ServerEntry& e);

// A listener peak as the peak rule takes it: one past any real server's counts as none.
std::int64_t peakRead(const Figure& peak);

// A good read: the entry turns Online and the row shows its description, song and listeners,
// with the Bitrate cell made from the bitrate by `cellOf`.
void online(ProbeRun& run, std::string (*cellOf)(const std::string&));

// A request for a status document on the probed server.
FetchRequest statusRequest(const ProbeRun& run, std::string path);

// True when the row has credentials of its own or kept in AuthList for its address: as for the
// authorization procedure, a password (the user name may be empty).
bool hasCredentials(ProbeRun& run);

// What a guarded request gives when the reply was neither the document nor a refused login: the
// authorization procedure ends on it without asking again.
inline constexpr int kFailedReply = 4;

// `request` made through the authorization procedure of the peer and Icecast2 kinds, each try
// with the entry's credentials as they stand then and with the results emptied first. Only a
// 401 or 403 counts as a refused login.
Task<ProbeRun::Guarded> loginFetch(ProbeRun& run, const FetchRequest& request, FetchResults& res,
                                   FetchStatus& status);

// The body of a request for `path` on the probed server, within `deadline`, with the probe's
// cancellation; `status` tells how the reply began. Nothing when no HTTP reply came.
// `path` is a named value of the caller's: no temporary may be an argument of a co_await.
Task<std::optional<std::string>> fetchDocument(ProbeRun& run, const std::string& path,
                                               Deadline deadline, FetchStatus& status);

}  // namespace zarnik

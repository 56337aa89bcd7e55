#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "model/server_entry.h"
#include "model/station_snapshot.h"
#include "model/sums.h"
#include "model/totals.h"

namespace zarnik {

// The public pages, built from a snapshot of the list. Every text that came from a stream
// server or from the request is HTML-escaped.

// "/index.html": the table of servers with its totals row (`sums`, of the same snapshot), headed
// by the sleeping notice while logging is off; the notice alone when no server is listed.
std::string indexContent(const ServerEntries& servers, int defaultServer, bool logging,
                         const Sums& sums);
// "/playlist.html": the default server's song and the history.
std::string playlistContent(const ServerEntries& servers, int defaultServer,
                            const SongHistory& history);
// "/listen.pls": the online servers with room, least full first, or the one server named by
// "s=N".
std::string listenPlaylist(const ServerEntries& servers, std::string_view query);
// The same in its parts, so that the balanced list is built once for many requests.
struct ListenOrder {
    std::size_t listed = 0;          // the servers listed (see listedCount)
    std::vector<std::size_t> order;  // the servers the balanced list offers, in its order
};
// Online servers with room, least full first and in list order among equals; when none has
// room, the first online server alone. O(n log n).
ListenOrder listenOrder(const ServerEntries& servers);
// The server "s=N" in `query` names among the first `listed`, or -1 (none, or no such server).
long long listenSelection(std::string_view query, std::size_t listed);
// The playlist of the servers `picks`, numbered from 1 in that order.
std::string listenPlaylistOf(const ServerEntries& servers, const std::vector<std::size_t>& picks);
// "/request.html": the request as received.
std::string requestContent(std::string_view request);
// "/about.html".
std::string aboutContent();

}  // namespace zarnik

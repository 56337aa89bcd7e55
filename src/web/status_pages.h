#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "model/server_entry.h"
#include "model/station_snapshot.h"
#include "model/totals.h"

namespace zarnik {

// The public pages, built from a snapshot of the list. Every text that came from a stream
// server or from the request is HTML-escaped.

// Servers listed: the entries up to the first one with an empty address.
std::size_t listedCount(const ServerEntries& servers);

// "/index.html": the sleeping notice, or the table of servers with its totals row.
std::string indexContent(const ServerEntries& servers, int defaultServer);
// "/playlist.html": the default server's song and the history.
std::string playlistContent(const ServerEntries& servers, int defaultServer,
                            const SongHistory& history);
// "/listen.pls": the online servers with room, least full first, or the one server named by
// "s=N".
std::string listenPlaylist(const ServerEntries& servers, std::string_view query);
// "/request.html": the request as received.
std::string requestContent(std::string_view request);
// "/about.html".
std::string aboutContent();

}  // namespace zarnik

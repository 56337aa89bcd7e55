/*
 * Probes a Live365 broadcaster account instead of the stream address. The row's member name and
 * password go to the Live365 web host, whose comma-separated record gives listeners, capacity,
 * bitrate and an on-air flag. After the authentication pause, the request runs through
 * run.guarded. Only a reply that says "ON" leads on: the entry and row are written, the
 * credentials are saved when the guard asks for it, and a second request for the playlist page
 * fills in the song.
 */
#include "probe/kind_parsers.h"

#include "model/text.h"
#include "model/totals.h"
#include "probe/address.h"
#include "probe/http_reply.h"
#include "probe/parse_common.h"
#include "probe/probe_run.h"

namespace zarnik {

Task<bool> parseLive365(ProbeRun& run) {
    ServerEntry& e = run.entry;
    // When the pause reports false, nothing is asked and the parser ends with the normal end.
    if (!co_await run.pause(run.host.authPauseMs())) co_return true;
    run.publish([](ServerRow& r) { r.icon = kIconLive365; });

    const AddressParts web = webHostParts(run.host.live365Host());
    FetchResults res;
    // res is emptied on each call of the request, so a repeated call keeps no fields from an
    // earlier one.
    const ProbeRun::Request request = [&](bool asking) -> Task<int> {
        FetchRequest q;
        q.host = web.host;
        q.port = web.port;
        // Encoded, so that a password holding "&" or "#" reaches the site whole.
        q.path = "/cgi-bin/bcinfo.cgi?membername=" + formEncode(e.authUser) +
                 "&password=" + formEncode(e.authPassword) + "&version=2";
        // The record's fields: listeners (3), capacity (4), bitrate (9) and on-air flag (2).
        q.tags = {tag(",", ",", 2), tag(",", ",", 3), tag(",", ",", 8),
                  asking ? tag("|", "|", 2) : tag(",", ",", 1), FetchTag{}};
        res = FetchResults{};
        co_return co_await run.fetch(q, res);
    };
    ProbeRun::Guarded g = co_await run.guarded(false, false, request);
    if (run.stopped()) co_return true;

    // A failed fetch, or any flag other than exactly "ON", is shown as offline.
    if (g.code != 0 || res[3] != "ON") {
        offline(run, kOffline);
        co_return true;
    }

    const std::string name = headerValue(run.reply, "icy-name", false);
    e.serverType = "Live365";
    // The count is shown as the number it reads; one past any real server's as it came, so
    // that the reason given names what the server sent.
    const Figure count = Figure::read(res[0]);
    // A count of "12" becomes Figure::of(12); a count above kMaxListenerCount keeps its text as
    // read, so that boundReading's error quotes it.
    e.listeners = count.value() > kMaxListenerCount ? count : Figure::of(count.value());
    e.maxListeners = Figure::read(res[1]);
    e.bitrate = Figure::read(res[2]);
    // Any figure past its limit is emptied here, before the row shows it.
    boundReading(e);
    e.description = name;
    e.status = kOnline;
    if (contains(name, "Live365 Operator")) e.trueLocation.clear();
    run.publish([&](ServerRow& r) {
        r.cell(Column::Description) = name;
        r.cell(Column::Status) = kOnline;
        r.cell(Column::Listeners) = pair(e.listeners.text(), e.maxListeners.text());
        r.cell(Column::Bitrate) = kbps(e.bitrate.text());
    });
    // The credentials are stored under the row's _USER and _PASS keys, where hasCredentials looks
    // for the password on later probes.
    if (g.save) {
        run.host.authListSet(run.authKey("_USER"), e.authUser);
        run.host.authListSet(run.authKey("_PASS"), e.authPassword);
    }

    FetchRequest q;
    q.host = web.host;
    q.port = web.port;
    q.path = "/pls/front?handler=playlist&cmd=view&handle=" + formEncode(e.authUser) + "&site=..";
    // The first tag reads the title that follows four tabs and the second reads the artist;
    // songText takes them as artist, then title.
    q.tags = {tag("\t\t\t\ttitle:\"", "\""), tag("artist:\"", "\","), FetchTag{}, FetchTag{},
              FetchTag{}};
    FetchResults song;
    int code = co_await run.fetch(q, song);
    if (run.stopped()) co_return true;
    std::string songCell;
    // When the playlist cannot be read, the entry and the row get different texts.
    if (code == 0) {
        e.currentSong = songText(song[1], song[0]);
        songCell = e.currentSong;
    } else {
        e.currentSong = "Current Song Not Available";
        songCell = "Current Song Not Found";
    }
    run.publish([&](ServerRow& r) { r.cell(Column::Song) = songCell; });
    co_return true;
}

}  // namespace zarnik

// The station as the probes' host: rows, AuthList, credentials, the default row's song.
#include "monitor/station_internal.h"

namespace zarnik {

RowHandle Station::findRow(const std::string& text) const {
    return list_.findRow(text);
}

std::string Station::authListGet(const std::string& key, const std::string& def) {
    return options_.store ? options_.store->authListGet(key, def) : def;
}

void Station::authListSet(const std::string& key, const std::string& value) {
    if (options_.store) options_.store->authListSet(key, value);
}

std::optional<Credentials> Station::askCredentials(const RowHandle&, const std::string& address) {
    if (closing_.load() || !options_.view) return std::nullopt;
    return options_.view->askCredentials(address);
}

void Station::probeSong(const RowHandle& row, const std::string& currentSong) {
    // Only the default row's song counts; comparing handles keeps this cheap for long lists.
    const int def = list_.defaultServer();
    if (def < 0 || list_.row(static_cast<std::size_t>(def)) != row) return;
    int colour = -1;
    {
        std::lock_guard lock(totalsMutex_);
        if (currentSong == totals_.defaultSong) return;
        totals_.defaultSong = currentSong;
        colour = colourCounter_ % 3;
        ++colourCounter_;
    }
    view([&](StationView& v) {
        v.nowPlaying(currentSong);
        v.trackColour(colour);
    });
}

void Station::rowUpdated(const RowHandle& row) {
    view([&](StationView& v) { v.rowChanged(row); });
}

}  // namespace zarnik

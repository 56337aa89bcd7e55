// List commands and the numeric query: each runs on the station thread and is saved.
#include "model/server_entry.h"
#include "model/text.h"
#include "monitor/station_internal.h"

namespace zarnik {

using namespace station_detail;

void Station::save() {
    call([this] {
        // Every list command ends here: its change is published at once.
        publishNow();
        if (!options_.store) return;
        std::lock_guard lock(saveMutex_);
        const AppSettings s = settings();
        const ListTotals t = totals();
        options_.store->save(s, list_, t);
    });
}

void Station::saveStatistics() {
    std::lock_guard lock(saveMutex_);
    // Closing down saves everything once more right after.
    if (closing_.load() || !options_.store) return;
    const AppSettings s = settings();
    if (!s.Ssd) return;
    const ListTotals t = totals();
    options_.store->saveSession(s, list_, t);
}

bool Station::removeServer(int index) {
    bool removed = false;
    call([&] {
        if (index < 0 || static_cast<std::size_t>(index) >= list_.size()) return;
        removed = list_.remove(static_cast<std::size_t>(index));
        list_.fixDefault();
        view([](StationView& v) { v.listChanged(); });
        save();
    });
    return removed;
}

ServerList::AddResult Station::addServer(const std::string& text, int* existing) {
    ServerList::AddResult result = ServerList::AddResult::Empty;
    call([&] {
        int at = -1;
        result = list_.add(text, &at);
        if (existing) *existing = at;
        if (result == ServerList::AddResult::Empty || result == ServerList::AddResult::Full ||
            result == ServerList::AddResult::Invalid)
            return;
        if (result == ServerList::AddResult::Added) {
            view([](StationView& v) { v.listChanged(); });
        } else {
            // A listed address from the web page only scrolls the list to its top.
            view([](StationView& v) { v.showRow(0); });
        }
        save();
    });
    return result;
}

ServerList::EditResult Station::editServer(int index, const std::string& text) {
    ServerList::EditResult result = ServerList::EditResult::NoSuchRow;
    call([&] {
        const std::string address = normalizeAddress(text);
        if (address.empty()) {
            result = ServerList::EditResult::Empty;
            return;
        }
        if (addressProblem(address)) {
            result = ServerList::EditResult::Invalid;
            return;
        }
        int at = -1;
        if (index < 0 || static_cast<std::size_t>(index) >= list_.size()) {
            // An index no row has changes no row; a listed text is still shown.
            at = list_.find(normalizeAddress(text));
            result = ServerList::EditResult::NoSuchRow;
            if (at >= 0) view([](StationView& v) { v.showRow(0); });
            save();
            return;
        }
        result = list_.edit(static_cast<std::size_t>(index), text, true, &at);
        if (result == ServerList::EditResult::Edited) {
            if (auto row = list_.row(static_cast<std::size_t>(index))) rowUpdated(row);
        } else if (result == ServerList::EditResult::Duplicate) {
            view([](StationView& v) { v.showRow(0); });
        }
        save();
    });
    return result;
}

bool Station::setDefaultServer(int index) {
    bool ok = false;
    call([&] {
        if (index < 0) return;
        ok = list_.setDefault(static_cast<std::size_t>(index));
        if (!ok) return;
        list_.fixDefault();
        view([](StationView& v) { v.listChanged(); });
        save();
    });
    return ok;
}

std::int32_t Station::query(int selector, int row) {
    const SnapshotPtr snap = freshSnapshot();
    const auto count = static_cast<std::int64_t>(snap->servers.size());
    const bool validRow = row >= 0 && row < count;
    auto field = [&](std::string ServerEntry::*member) -> std::int32_t {
        return clampToInt32(leadingDigits(snap->servers[static_cast<std::size_t>(row)].*member));
    };
    switch (selector) {
        case 0:
            return clampToInt32(leadingDigits(hexText(kVersion)));
        case 100:
            return clampToInt32(count);
        case 101:
            return snap->defaultServer;
        case 102:
            if (row == -1) return clampToInt32(snap->totals.totalListeners);
            return validRow ? field(&ServerEntry::listeners) : -1;
        case 103:
            if (row == -1) return clampToInt32(snap->totals.totalMaxListeners);
            return validRow ? field(&ServerEntry::maxListeners) : -1;
        case 104:
            return validRow ? field(&ServerEntry::bitrate) : -1;
        default:
            return -1;
    }
}

}  // namespace zarnik

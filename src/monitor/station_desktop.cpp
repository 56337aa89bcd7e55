// The station's commands for the desktop window.
#include <algorithm>

#include "model/playlist.h"
#include "monitor/station.h"

namespace zarnik {

// Both results are written inside the job given to call and read once call returns. Existing gets
// the row index that add reports, or stays -1.
ServerList::AddResult Station::desktopAdd(const std::string& text, int* existing) {
    ServerList::AddResult result = ServerList::AddResult::Empty;
    call([&] {
        int at = -1;
        result = list_.add(text, &at);
        if (existing) *existing = at;
        // Only Empty and Full return before saving. Duplicate and Invalid still reach save. Only
        // Added tells the view that rows changed.
        if (result == ServerList::AddResult::Empty || result == ServerList::AddResult::Full) return;
        if (result == ServerList::AddResult::Added) view([](StationView& v) { v.listChanged(); });
        save();
    });
    return result;
}

ServerList::EditResult Station::desktopEdit(int index, const std::string& text, int* existing) {
    ServerList::EditResult result = ServerList::EditResult::NoSuchRow;
    call([&] {
        // A negative index is turned away before the size_t cast, where it would become a huge row
        // number; the result stays NoSuchRow.
        if (index < 0) return;
        int at = -1;
        result = list_.edit(static_cast<std::size_t>(index), text, false, &at);
        if (existing) *existing = at;
        if (result == ServerList::EditResult::NoSuchRow || result == ServerList::EditResult::Empty)
            return;
        if (result == ServerList::EditResult::Edited) {
            // An edit changes one row in place, so only that row is redrawn, not the whole list.
            if (auto row = list_.row(static_cast<std::size_t>(index))) rowUpdated(row);
        }
        save();
    });
    return result;
}

int Station::removeRows(std::vector<int> rows) {
    int removed = 0;
    call([&] {
        // Rows are removed from the highest index down, so removing one never shifts a row still
        // waiting. Repeats are dropped so a row is not removed twice. For example, {1,3,1} becomes
        // {3,1}: row 3 goes first, then row 1.
        std::sort(rows.begin(), rows.end(), std::greater<>());
        rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
        for (int r : rows) {
            // Rows that are negative or that remove refuses are not counted.
            if (r >= 0 && list_.remove(static_cast<std::size_t>(r))) ++removed;
        }
        if (removed == 0) return;
        // Runs only when something was removed, before the view and the saved list see the result.
        list_.fixDefault();
        view([](StationView& v) { v.listChanged(); });
        save();
    });
    return removed;
}

std::vector<int> Station::moveRows(const std::vector<int>& rows, int drop) {
    std::vector<int> moved;
    call([&] {
        std::vector<std::size_t> from;
        for (int r : rows)
            if (r >= 0) from.push_back(static_cast<std::size_t>(r));
        // A negative drop means after the last row: with 5 rows, drop -1 gives at = 5.
        const std::size_t at = drop < 0 ? list_.size() : static_cast<std::size_t>(drop);
        for (std::size_t i : list_.move(std::move(from), at)) moved.push_back(static_cast<int>(i));
        if (moved.empty()) return;
        view([](StationView& v) { v.listChanged(); });
        save();
    });
    return moved;
}

bool Station::openFiles(const std::vector<std::filesystem::path>& files,
                        const std::function<void(const std::string&, const std::string&)>& sink,
                        std::string* why) {
    bool ok = false;
    call([&] {
        const bool ssd = settings().Ssd;
        // Read the files aside first: files that hold no list (or a session refused whole) must
        // not cost the operator the list; a well-formed empty list is what was asked for.
        ServerList scratch;
        ListTotals scratchTotals;
        bool anyList = false;
        for (const auto& f : files) {
            // The trial read gets an empty sink, so the operator sees no messages from it.
            const ListLoadResult r = loadListFile(f, scratch, scratchTotals, ssd, {});
            // A session refused before any of its rows is no list either.
            anyList =
                anyList || (r.holdsList && !(r.status == ListLoadResult::Refused && r.added == 0));
        }
        // With no list found in any file, list_ is never touched and ok stays false.
        if (!anyList) {
            for (const auto& f : files) {
                // The unrecognised type is the operator's message for such a file.
                if (listFileType(f.string()) == ListFileType::Unknown && sink)
                    sink(unrecognizedTypeMessage(f.string()), "");
            }
            // The single-file message names that file; otherwise one message covers them all.
            if (why) {
                *why = files.size() == 1
                           ? "No server addresses were found in " + files.front().string() +
                                 "; the list was left as it is."
                           : "No server addresses were found in the files; the "
                             "list was left as it is.";
            }
            return;
        }
        // The totals are read before the list is cleared and written back after loading, so the
        // loaded files add to the running totals.
        ListTotals t = totals();
        list_.clear();
        // Puts the counter one short of the interval. With an interval of 60 it is stored as 59:
        // the next tick finds 59 and counts on to 60, and the tick after that starts a cycle.
        cycleTick_.store(settings().TouchInterval - 1);
        // Each file is read a second time, now into the real list and with the operator's sink, so
        // messages go out only once.
        for (const auto& f : files) loadListFile(f, list_, t, ssd, sink);
        list_.fixDefault();
        setTotals(t);
        view([](StationView& v) { v.listChanged(); });
        save();
        ok = true;
    });
    return ok;
}

void Station::setCredentials(int index, const std::string& user, const std::string& password,
                             bool keep, bool kept) {
    call([&] {
        if (index < 0) return;
        RowHandle row = list_.row(static_cast<std::size_t>(index));
        if (!row) return;
        std::string address;
        {
            // The row's own guard covers the entry's credentials and the read of its server cell.
            // AuthList is written after the guard is released.
            std::lock_guard guard(row->listGuard);
            row->entry.authUser = user;
            row->entry.authPassword = password;
            address = row->cell(Column::Server);
        }
        // Keep stores the pair under the address plus "_USER" and "_PASS". Without keep, a pair
        // that was kept earlier is blanked. With neither flag, AuthList is left alone.
        if (keep) {
            authListSet(address + "_USER", user);
            authListSet(address + "_PASS", password);
        } else if (kept) {
            authListSet(address + "_USER", "");
            authListSet(address + "_PASS", "");
        }
        publishNow();
    });
}

// The totals are copied before fn runs. fn gets the live list and that copy inside the station's
// call.
void Station::withList(const std::function<void(ServerList&, const ListTotals&)>& fn) {
    call([&] {
        const ListTotals t = totals();
        fn(list_, t);
    });
}

}  // namespace zarnik

// The station's commands from every front end: list edits, queries, web commands, files and
// settings. Each runs on the station thread and is saved.
#include <algorithm>
#include <functional>

#include "model/playlist.h"
#include "model/server_entry.h"
#include "model/setting_keys.h"
#include "model/station_files.h"
#include "model/text.h"
#include "monitor/settings_applier.h"
#include "monitor/station.h"
#include "monitor/station_internal.h"

namespace zarnik {

using namespace station_detail;

// Returns false without saving when the index is outside the list. After a removal, fixDefault
// runs before the view is told, so the default row stays valid if the removed row was the default
// or sat above it.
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

// Used by the web command path. Empty, Full and Invalid results change nothing and skip the save.
// When existing is given, it receives the row index that list_.add reports.
ServerList::AddResult Station::addServer(const std::string& text, int* existing) {
    ServerList::AddResult result = ServerList::AddResult::Empty;
    call([&] {
        int at = -1;
        result = list_.add(text, &at);
        if (existing) *existing = at;
        if (result == ServerList::AddResult::Empty || result == ServerList::AddResult::Full ||
            result == ServerList::AddResult::Invalid)
            return;
        // Only a new row redraws the list. The remaining result, Duplicate, leaves the list as it
        // is and only scrolls it.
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

// Normalizes and validates the text before looking at the index, so an empty or malformed address
// is reported as Empty or Invalid even for an index no row has.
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
        // NoSuchRow still looks up the address. If it is already listed, the view scrolls the same
        // way an edit to a duplicate does.
        if (index < 0 || static_cast<std::size_t>(index) >= list_.size()) {
            // An index no row has changes no row; a listed text is still shown.
            at = list_.find(normalizeAddress(text));
            result = ServerList::EditResult::NoSuchRow;
            if (at >= 0) view([](StationView& v) { v.showRow(0); });
            save();
            return;
        }
        // The web path passes true here, where desktopEdit passes false. Only Edited redraws the
        // single row, and only Duplicate scrolls the view.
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

// The negative check has to come before the cast: converted to size_t, -1 would become a huge
// index instead of being rejected here.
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

// Reads a fresh snapshot instead of going through call, and answers numeric selectors with an
// int32. Invalid rows and unknown selectors give -1, and row -1 asks for the list's sums where a
// sum exists. For example, selector 100 with three servers gives 3, and selector 102 with row -1
// gives the listener sum clamped to int32.
std::int32_t Station::query(int selector, int row) {
    const SnapshotPtr snap = freshSnapshot();
    const auto count = static_cast<std::int64_t>(snap->servers.size());
    const bool validRow = row >= 0 && row < count;
    // Reads one Figure member of the requested row. It is only called after validRow has been
    // checked.
    auto field = [&](Figure ServerEntry::*member) -> std::int32_t {
        return clampToInt32((snap->servers[static_cast<std::size_t>(row)].*member).value());
    };
    switch (selector) {
        case 0:
            // The version as the leading decimal digits of its bytes in hex: "1.1.1" is
            // "312E312E31", so 312.
            return clampToInt32(decimalPrefix(hexText(kVersion)));
        case 100:
            return clampToInt32(count);
        case 101:
            return snap->defaultServer;
        case 102:
            if (row == -1) return clampToInt32(snap->sums.listeners);
            return validRow ? field(&ServerEntry::listeners) : -1;
        case 103:
            if (row == -1) return clampToInt32(snap->sums.capacity);
            return validRow ? field(&ServerEntry::maxListeners) : -1;
        case 104:
            return validRow ? field(&ServerEntry::bitrate) : -1;
        default:
            return -1;
    }
}

// Returns an empty string when the command was carried out or the station is closing down, and the
// refusal text otherwise. Delete and Default report no refusal even when their index matches no
// row.
std::string Station::runWebCommand(const WebCommand& command) {
    if (closing_.load()) return {};
    std::string refusal;
    // A refused address gets the words the desktop and the command line give for it.
    const auto unusable = [&] {
        const char* problem = addressProblem(normalizeAddress(command.text));
        return std::string(problem ? problem : kEmptyServerMessage);
    };
    switch (command.kind) {
        case WebCommand::Kind::StartStop:
            toggleLogging();
            break;
        case WebCommand::Kind::Add:
            // No existing pointer is passed here, so the row of a duplicate is not reported back.
            switch (addServer(command.text)) {
                case ServerList::AddResult::Added:
                    break;
                case ServerList::AddResult::Duplicate:
                    refusal = kDuplicateServerMessage;
                    break;
                case ServerList::AddResult::Full:
                    refusal = kListFullMessage;
                    break;
                case ServerList::AddResult::Empty:
                case ServerList::AddResult::Invalid:
                    refusal = unusable();
                    break;
            }
            break;
        case WebCommand::Kind::Edit:
            switch (editServer(command.index, command.text)) {
                case ServerList::EditResult::Edited:
                    break;
                case ServerList::EditResult::Duplicate:
                    refusal = kDuplicateServerMessage;
                    break;
                case ServerList::EditResult::NoSuchRow:
                    refusal = kNoSuchRowMessage;
                    break;
                case ServerList::EditResult::Empty:
                case ServerList::EditResult::Invalid:
                    refusal = unusable();
                    break;
            }
            break;
        case WebCommand::Kind::Delete:
            removeServer(command.index);
            break;
        case WebCommand::Kind::Default:
            setDefaultServer(command.index);
            break;
        case WebCommand::Kind::Setting: {
            // As the options dialog's OK with only this key changed.
            const AppSettings opened = settings();
            AppSettings edited = opened;
            if (parseWebSetting(command.key, command.text, edited, &refusal))
                applySettings(edited, &opened);
            break;
        }
    }
    // The page the browser is sent back to shows the change.
    publishNow();
    return refusal;
}

// Used by the desktop path. Only Empty and Full skip the save. Any other result, Invalid and
// Duplicate included, is saved, but only Added redraws the list.
ServerList::AddResult Station::desktopAdd(const std::string& text, int* existing) {
    ServerList::AddResult result = ServerList::AddResult::Empty;
    call([&] {
        int at = -1;
        result = list_.add(text, &at);
        if (existing) *existing = at;
        if (result == ServerList::AddResult::Empty || result == ServerList::AddResult::Full) return;
        if (result == ServerList::AddResult::Added) view([](StationView& v) { v.listChanged(); });
        save();
    });
    return result;
}

// A negative index leaves the result as NoSuchRow without calling edit. existing receives the row
// that list_.edit reports, for example the row already holding the address.
ServerList::EditResult Station::desktopEdit(int index, const std::string& text, int* existing) {
    ServerList::EditResult result = ServerList::EditResult::NoSuchRow;
    call([&] {
        if (index < 0) return;
        int at = -1;
        result = list_.edit(static_cast<std::size_t>(index), text, false, &at);
        if (existing) *existing = at;
        // Duplicate and Invalid results are still saved. Only Edited redraws its row.
        if (result == ServerList::EditResult::NoSuchRow || result == ServerList::EditResult::Empty)
            return;
        if (result == ServerList::EditResult::Edited) {
            if (auto row = list_.row(static_cast<std::size_t>(index))) rowUpdated(row);
        }
        save();
    });
    return result;
}

// Takes its own copy of the indices, so it can sort them.
int Station::removeRows(std::vector<int> rows) {
    int removed = 0;
    call([&] {
        // Removing from the highest index down keeps the lower indices pointing at the rows that
        // were asked for. unique then drops repeats, so {1, 3, 1} becomes {3, 1}, and each row is
        // removed only once.
        std::sort(rows.begin(), rows.end(), std::greater<>());
        rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
        for (int r : rows) {
            if (r >= 0 && list_.remove(static_cast<std::size_t>(r))) ++removed;
        }
        if (removed == 0) return;
        list_.fixDefault();
        view([](StationView& v) { v.listChanged(); });
        save();
    });
    return removed;
}

// Negative rows are ignored, and a negative drop means the end of the list. The result holds the
// rows' new indices as list_.move returns them. When it is empty, nothing is saved.
std::vector<int> Station::moveRows(const std::vector<int>& rows, int drop) {
    std::vector<int> moved;
    call([&] {
        std::vector<std::size_t> from;
        for (int r : rows)
            if (r >= 0) from.push_back(static_cast<std::size_t>(r));
        const std::size_t at = drop < 0 ? list_.size() : static_cast<std::size_t>(drop);
        for (std::size_t i : list_.move(std::move(from), at)) moved.push_back(static_cast<int>(i));
        if (moved.empty()) return;
        view([](StationView& v) { v.listChanged(); });
        save();
    });
    return moved;
}

// Returns true only when the list was replaced. why explains why it was not, and sink receives
// per-file messages.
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
            // No sink is passed on this trial read, so its messages are not shown twice. The real
            // load below passes sink.
            const ListLoadResult r = loadListFile(f, scratch, scratchTotals, ssd, {});
            // A session refused before any of its rows is no list either.
            anyList =
                anyList || (r.holdsList && !(r.status == ListLoadResult::Refused && r.added == 0));
        }
        // No file held a list, so list_ is left untouched. Only files of an unrecognised type are
        // reported through sink.
        if (!anyList) {
            for (const auto& f : files) {
                // The unrecognised type is the operator's message for such a file.
                if (listFileType(f.string()) == ListFileType::Unknown && sink)
                    sink(unrecognizedTypeMessage(f.string()), "");
            }
            if (why) {
                *why = files.size() == 1
                           ? "No server addresses were found in " + files.front().string() +
                                 "; the list was left as it is."
                           : "No server addresses were found in the files; the "
                             "list was left as it is.";
            }
            return;
        }
        // The running totals carry over, and the files' own totals are added to them during the
        // reload.
        ListTotals t = totals();
        list_.clear();
        cycleTick_.store(settings().TouchInterval - 1);
        // Each file is read a second time, now into the real list, so that several files append in
        // the order they were given.
        for (const auto& f : files) loadListFile(f, list_, t, ssd, sink);
        list_.fixDefault();
        setTotals(t);
        view([](StationView& v) { v.listChanged(); });
        save();
        ok = true;
    });
    return ok;
}

// keep stores the credentials in the auth list under the row's address with _USER and _PASS
// suffixes. kept without keep clears those entries. With neither set, only the row itself changes.
void Station::setCredentials(int index, const std::string& user, const std::string& password,
                             bool keep, bool kept) {
    call([&] {
        if (index < 0) return;
        RowHandle row = list_.row(static_cast<std::size_t>(index));
        if (!row) return;
        std::string address;
        {
            // The address is read under the same guard as the writes. The auth list is then
            // updated outside the row's lock.
            std::lock_guard guard(row->listGuard);
            row->entry.authUser = user;
            row->entry.authPassword = password;
            address = row->cell(Column::Server);
        }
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

// source fills the list and a copy of the totals on the station thread. The totals are stored back
// afterwards. Nothing here saves, fixes the default or redraws the view.
void Station::loadList(const std::function<void(ServerList&, ListTotals&)>& source) {
    call([&] {
        ListTotals t = totals();
        source(list_, t);
        setTotals(t);  // published with them
    });
}

// Writes the list as it stands, with the current totals and the Ssd setting.
ListWriteResult Station::saveListAs(const std::filesystem::path& path) {
    ListWriteResult result{};
    call([&] { result = writeListFile(path, list_, totals(), settings().Ssd); });
    return result;
}

// A negative row gives an empty path and writes nothing.
std::filesystem::path Station::playFile(const StationDir& dir, int row, bool quick) {
    std::filesystem::path path;
    call([&] {
        if (row < 0) return;
        path = writePlayFile(dir, settings(), list_, static_cast<std::size_t>(row), quick);
    });
    return path;
}

// Settings are no longer applied once closing has begun. opened is handed on to settings_->apply
// unchanged.
void Station::applySettings(const AppSettings& edited, const AppSettings* opened) {
    call([&] {
        if (closing_.load()) return;
        settings_->apply(edited, opened);
        save();
    });
}

}  // namespace zarnik

// The rows of each new snapshot, sharing what did not change.
#include "monitor/snapshot_builder.h"

#include <mutex>
#include <unordered_map>
#include <utility>

namespace zarnik {

void SnapshotBuilder::takeRows(const ServerList& list, const StationSnapshot& last,
                               StationSnapshot& next) {
    std::vector<RowHandle> rows = list.rows();
    std::vector<std::uint64_t> generations;
    generations.reserve(rows.size());
    next.rows.reserve(rows.size());
    // Where each row stood in the last snapshot: mostly where it stands now; the map is built
    // only when a row moved.
    std::unordered_map<const ServerRow*, std::size_t> before;
    const auto lastIndex = [&](std::size_t at, const ServerRow* row) -> std::size_t {
        if (at < publishedRows_.size() && publishedRows_[at].get() == row) return at;
        if (before.empty()) {
            before.reserve(publishedRows_.size());
            for (std::size_t i = 0; i < publishedRows_.size(); ++i)
                before.emplace(publishedRows_[i].get(), i);
        }
        const auto it = before.find(row);
        return it == before.end() ? publishedRows_.size() : it->second;
    };
    constexpr auto kStatus = static_cast<std::size_t>(Column::Status);
    for (std::size_t at = 0; at < rows.size(); ++at) {
        const RowHandle& row = rows[at];
        std::lock_guard guard(row->listGuard);
        generations.push_back(row->generation);
        // The row's last published form, unless it was re-addressed since.
        const std::size_t i = lastIndex(at, row.get());
        const SnapshotRowPtr* previous =
            i < publishedRows_.size() && publishedGenerations_[i] == row->generation ? &last.rows[i]
                                                                                     : nullptr;
        if (previous && row->entry.probeState == "CHECK") {
            // A probe at work clears figures before it reads new ones: readers get the row's
            // last finished reading instead, with the Status cell saying it is being checked.
            const std::string& status = row->cell(Column::Status);
            if ((*previous)->cells[kStatus] == status) {
                next.rows.push_back(*previous);
            } else {
                auto held = std::make_shared<SnapshotRow>(**previous);
                held->cells[kStatus] = status;
                next.rows.push_back(std::move(held));
            }
            continue;
        }
        const SnapshotRow* p = previous ? previous->get() : nullptr;
        const bool sameEntry = p && *p->entry == row->entry;
        if (sameEntry && p->cells == row->cells && p->icon == row->icon && p->id == row->id) {
            // Unchanged since the last snapshot: both share it.
            next.rows.push_back(*previous);
            continue;
        }
        auto fresh = std::make_shared<SnapshotRow>();
        fresh->entry = sameEntry ? p->entry : std::make_shared<const ServerEntry>(row->entry);
        fresh->cells = row->cells;
        fresh->icon = row->icon;
        fresh->id = row->id;
        next.rows.push_back(std::move(fresh));
    }
    publishedRows_ = std::move(rows);
    publishedGenerations_ = std::move(generations);
}

}  // namespace zarnik

#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "model/app_settings.h"
#include "model/server_entry.h"
#include "model/server_list.h"
#include "model/sums.h"
#include "model/totals.h"

namespace zarnik {

// One row as published. Never changed once published, so successive snapshots share the rows
// that did not change between them, and a row under check shares its last reading's entry.
struct SnapshotRow {
    std::shared_ptr<const ServerEntry> entry;
    std::array<std::string, kColumnCount> cells;
    int icon = kIconNone;
    std::uint64_t id = 0;  // ServerRow::id
};

using SnapshotRowPtr = std::shared_ptr<const SnapshotRow>;

// One field of every row, read like a const vector: the rows of a snapshot, or a plain vector of
// values (page builders take both).
template <class T>
class RowColumn {
  public:
    class iterator {
      public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = T;
        using difference_type = std::ptrdiff_t;
        using pointer = const T*;
        using reference = const T&;

        iterator() = default;
        iterator(const RowColumn* column, std::size_t at) : column_(column), at_(at) {}
        reference operator*() const { return (*column_)[at_]; }
        pointer operator->() const { return &(*column_)[at_]; }
        reference operator[](difference_type n) const {
            return (*column_)[static_cast<std::size_t>(static_cast<difference_type>(at_) + n)];
        }
        iterator& operator++() {
            ++at_;
            return *this;
        }
        iterator operator++(int) {
            iterator before = *this;
            ++at_;
            return before;
        }
        iterator& operator--() {
            --at_;
            return *this;
        }
        iterator operator--(int) {
            iterator before = *this;
            --at_;
            return before;
        }
        iterator& operator+=(difference_type n) {
            at_ = static_cast<std::size_t>(static_cast<difference_type>(at_) + n);
            return *this;
        }
        iterator& operator-=(difference_type n) { return *this += -n; }
        friend iterator operator+(iterator i, difference_type n) { return i += n; }
        friend iterator operator+(difference_type n, iterator i) { return i += n; }
        friend iterator operator-(iterator i, difference_type n) { return i -= n; }
        friend difference_type operator-(const iterator& a, const iterator& b) {
            return static_cast<difference_type>(a.at_) - static_cast<difference_type>(b.at_);
        }
        friend bool operator==(const iterator& a, const iterator& b) { return a.at_ == b.at_; }
        friend auto operator<=>(const iterator& a, const iterator& b) { return a.at_ <=> b.at_; }

      private:
        const RowColumn* column_ = nullptr;
        std::size_t at_ = 0;
    };

    RowColumn() = default;
    // Implicit, so that a plain vector is read the same way as a snapshot's rows.
    RowColumn(const std::vector<T>& values) : values_(&values) {}  // NOLINT
    // Owns the values given in braces.
    RowColumn(std::initializer_list<T> values)
        : owned_(std::make_shared<const std::vector<T>>(values)), values_(owned_.get()) {}
    // `get` reads the column's field of one row.
    RowColumn(const std::vector<SnapshotRowPtr>& rows, const T& (*get)(const SnapshotRow&))
        : rows_(&rows), get_(get) {}

    std::size_t size() const { return values_ ? values_->size() : rows_ ? rows_->size() : 0; }
    bool empty() const { return size() == 0; }
    const T& operator[](std::size_t i) const {
        return values_ ? (*values_)[i] : get_(*(*rows_)[i]);
    }
    const T& front() const { return (*this)[0]; }
    const T& back() const { return (*this)[size() - 1]; }
    iterator begin() const { return {this, 0}; }
    iterator end() const { return {this, size()}; }

  private:
    std::shared_ptr<const std::vector<T>> owned_;
    const std::vector<T>* values_ = nullptr;
    const std::vector<SnapshotRowPtr>* rows_ = nullptr;
    const T& (*get_)(const SnapshotRow&) = nullptr;
};

using ServerEntries = RowColumn<ServerEntry>;

// A set of settings as the station took it over; never changed once shared.
using SettingsPtr = std::shared_ptr<const AppSettings>;

// Everything of a snapshot but the column views over its rows.
struct SnapshotState {
    std::uint64_t serial = 0;  // bumped by every publish; pages built from it are keyed by it
    // The rows in list order. A row under check shows its last finished reading (its Status
    // cell says so), so no figure falls while a probe runs.
    std::vector<SnapshotRowPtr> rows;
    int defaultServer = 0;
    // The check interval as of the last tick while logging; 0 before the first tick.
    int touchInterval = 0;
    bool logging = false;
    int cycleTick = 0;             // seconds since the last cycle started
    ListTotals totals;             // the cycle's own figures; faces show `sums`
    Sums sums;                     // of the listed rows of this snapshot
    double lastCycleSeconds = -1;  // duration of the last finished check cycle; -1: none yet
    SongHistory history;
    std::array<std::string, 4> serviceWords;  // web, script, log service, FTP
    std::string statusLine;
    std::string currentLogPath;  // today's daily log; empty before the first one
    // The settings in force; a station's snapshots always hold a set.
    SettingsPtr settings;
    std::string lastAlert;  // the last alert webhook post and what became of it; "-": none yet
};

// Everything a reader shows of the station at one moment. The station thread builds a new one
// after every change and never alters a published one, so any thread may keep and read it.
struct StationSnapshot : SnapshotState {
    // The rows' entry fields, cells, icons and ids, each read like a vector.
    ServerEntries servers{rows,
                          [](const SnapshotRow& r) -> const ServerEntry& { return *r.entry; }};
    RowColumn<std::array<std::string, kColumnCount>> cells{
        rows, [](const SnapshotRow& r) -> const std::array<std::string, kColumnCount>& {
            return r.cells;
        }};
    RowColumn<int> icons{rows, [](const SnapshotRow& r) -> const int& { return r.icon; }};
    RowColumn<std::uint64_t> ids{rows,
                                 [](const SnapshotRow& r) -> const std::uint64_t& { return r.id; }};

    StationSnapshot() = default;
    // A copy reads its own rows.
    StationSnapshot(const StationSnapshot& other) : SnapshotState(other) {}
    StationSnapshot& operator=(const StationSnapshot& other) {
        SnapshotState::operator=(other);
        return *this;
    }

    // Rows holding these entries and nothing else (for readers built without a station).
    void setServers(const std::vector<ServerEntry>& entries) {
        rows.clear();
        rows.reserve(entries.size());
        for (const ServerEntry& e : entries) {
            auto row = std::make_shared<SnapshotRow>();
            row->entry = std::make_shared<const ServerEntry>(e);
            rows.push_back(std::move(row));
        }
    }
};

using SnapshotPtr = std::shared_ptr<const StationSnapshot>;

}  // namespace zarnik

/*
 * ServerList keeps shared row handles in rows_, each row's lower-cased address at the same index
 * in lowerAddresses_, and firstRow_, a map from lower-cased address to its first row that is
 * rebuilt lazily. structure_ guards these and the default row. Each row's listGuard guards its
 * cells, icon, entry and generation, and where both are held structure_ is taken first. Changes
 * that shift indexes mark the map stale instead of patching it, and the next lookup rebuilds it.
 */
#include "model/server_list.h"

#include <algorithm>

namespace zarnik {

namespace {

// Only A to Z change; other bytes, including non-ASCII letters, compare as they are.
std::string lowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

RowHandle makeRow(std::string_view address, std::string_view description) {
    auto row = std::make_shared<ServerRow>();
    row->cell(Column::Server) = address;
    row->cell(Column::Description) = description;
    row->entry.address = address;
    row->entry.description = description;
    return row;
}

}  // namespace

std::string normalizeAddress(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    static constexpr std::string_view kScheme = "http://";
    for (std::size_t i = 0; i < text.size();) {
        if (text.substr(i, kScheme.size()) == kScheme) {
            i += kScheme.size();
        } else {
            out.push_back(text[i++]);
        }
    }
    if (!out.empty() && out.find('/') == out.size() - 1) out.pop_back();
    return out;
}

const char* addressProblem(std::string_view address) {
    // The length test comes first; null means the address is accepted.
    if (address.size() > kMaxAddressBytes) return kAddressLengthMessage;
    // Spaces, control bytes and DEL are refused; bytes from 0x80 up pass.
    for (char ch : address) {
        const auto c = static_cast<unsigned char>(ch);
        if (c <= 0x20 || c == 0x7F) return kAddressCharactersMessage;
    }
    return nullptr;
}

std::size_t ServerList::size() const {
    std::lock_guard lock(structure_);
    return rows_.size();
}

RowHandle ServerList::row(std::size_t index) const {
    std::lock_guard lock(structure_);
    return index < rows_.size() ? rows_[index] : nullptr;
}

std::vector<RowHandle> ServerList::rows() const {
    std::lock_guard lock(structure_);
    return rows_;
}

// row() releases the list lock before the row's guard is taken; an index out of range yields an
// empty RowView.
RowView ServerList::view(std::size_t index) const {
    RowHandle r = row(index);
    RowView v;
    if (!r) return v;
    std::lock_guard guard(r->listGuard);
    v.cells = r->cells;
    v.icon = r->icon;
    v.entry = r->entry;
    return v;
}

// The caller holds structure_. emplace keeps the first entry for a key, so an address listed twice
// maps to its lowest row; -1 means absent.
int ServerList::findLocked(const std::string& lower) const {
    if (indexStale_) {
        firstRow_.clear();
        firstRow_.reserve(lowerAddresses_.size());
        for (std::size_t i = 0; i < lowerAddresses_.size(); ++i) {
            firstRow_.emplace(lowerAddresses_[i], static_cast<int>(i));
        }
        indexStale_ = false;
    }
    auto it = firstRow_.find(lower);
    return it == firstRow_.end() ? -1 : it->second;
}

// While the map is stale nothing is added, as the next rebuild includes the row; emplace never
// replaces an earlier row holding the same address.
void ServerList::appendIndexLocked(std::size_t index) {
    // A row added at the end never moves earlier rows, so the index stays valid.
    if (!indexStale_) firstRow_.emplace(lowerAddresses_[index], static_cast<int>(index));
}

void ServerList::retire(const RowHandle& row) {
    std::lock_guard guard(row->listGuard);
    ++row->generation;
}

int ServerList::find(std::string_view text) const {
    std::string lower = lowerAscii(text);
    std::lock_guard lock(structure_);
    return findLocked(lower);
}

RowHandle ServerList::findRow(std::string_view text) const {
    std::string lower = lowerAscii(text);
    std::lock_guard lock(structure_);
    int i = findLocked(lower);
    return i < 0 ? nullptr : rows_[static_cast<std::size_t>(i)];
}

int ServerList::indexOf(const RowHandle& row) const {
    std::lock_guard lock(structure_);
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        if (rows_[i] == row) return static_cast<int>(i);
    }
    return -1;
}

// Outcomes are tested in the order Empty, Invalid, Duplicate, Full, so an address already listed
// reports Duplicate even when the list is full, with its row in *existing when given.
ServerList::AddResult ServerList::add(std::string_view text, int* existing) {
    std::string address = normalizeAddress(text);
    if (address.empty()) return AddResult::Empty;
    if (addressProblem(address)) return AddResult::Invalid;
    std::string lower = lowerAscii(address);
    std::lock_guard lock(structure_);
    if (int found = findLocked(lower); found >= 0) {
        if (existing) *existing = found;
        return AddResult::Duplicate;
    }
    if (rows_.size() >= kCapacity) return AddResult::Full;
    auto r = std::make_shared<ServerRow>();
    r->cell(Column::Server) = address;
    r->entry.address = address;
    rows_.push_back(std::move(r));
    lowerAddresses_.push_back(std::move(lower));
    appendIndexLocked(rows_.size() - 1);
    return AddResult::Added;
}

// The address is stored as given, with no normalising, checking or duplicate test. Appending keeps
// the map valid; an earlier index shifts later rows and marks it stale. Returns false only when
// the list is full.
bool ServerList::insert(std::size_t index, std::string_view address, std::string_view description) {
    std::lock_guard lock(structure_);
    if (rows_.size() >= kCapacity) return false;
    if (index >= rows_.size()) {
        rows_.push_back(makeRow(address, description));
        lowerAddresses_.push_back(lowerAscii(address));
        appendIndexLocked(rows_.size() - 1);
    } else {
        auto at = static_cast<std::ptrdiff_t>(index);
        rows_.insert(rows_.begin() + at, makeRow(address, description));
        lowerAddresses_.insert(lowerAddresses_.begin() + at, lowerAscii(address));
        indexStale_ = true;
    }
    return true;
}

std::size_t ServerList::insertRows(std::size_t index,
                                   const std::vector<std::pair<std::string, std::string>>& rows) {
    std::lock_guard lock(structure_);
    // The inner min keeps the free count from wrapping at or over capacity. With three slots free
    // and five rows given, the first three go in and 3 is returned.
    std::size_t n = std::min(rows.size(), kCapacity - std::min(kCapacity, rows_.size()));
    std::vector<RowHandle> fresh;
    std::vector<std::string> lower;
    fresh.reserve(n);
    lower.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        fresh.push_back(makeRow(rows[i].first, rows[i].second));
        lower.push_back(lowerAscii(rows[i].first));
    }
    auto at = static_cast<std::ptrdiff_t>(std::min(index, rows_.size()));
    rows_.insert(rows_.begin() + at, fresh.begin(), fresh.end());
    lowerAddresses_.insert(lowerAddresses_.begin() + at, lower.begin(), lower.end());
    if (n > 0) indexStale_ = true;
    return n;
}

ServerList::EditResult ServerList::edit(std::size_t index, std::string_view text, bool fromWeb,
                                        int* existing) {
    // Normalising happens outside the lock; the checks then run in the order NoSuchRow, Empty,
    // Invalid, Duplicate.
    std::string address = normalizeAddress(text);
    std::string lower = lowerAscii(address);
    std::lock_guard lock(structure_);
    if (index >= rows_.size()) return EditResult::NoSuchRow;
    if (address.empty()) return EditResult::Empty;
    if (addressProblem(address)) return EditResult::Invalid;
    int found = findLocked(lower);
    // findLocked gives the first row with the address, so when that is the edited row only later
    // rows can hold another copy. An edit from the web counts even the row's own address as a
    // duplicate.
    if (found >= 0 && !fromWeb && static_cast<std::size_t>(found) == index) {
        // The edited row itself holds the text; only another row counts as a duplicate.
        found = -1;
        for (std::size_t i = index + 1; i < lowerAddresses_.size(); ++i) {
            if (lowerAddresses_[i] == lower) {
                found = static_cast<int>(i);
                break;
            }
        }
    }
    if (found >= 0) {
        if (existing) *existing = found;
        return EditResult::Duplicate;
    }
    const RowHandle& r = rows_[index];
    {
        std::lock_guard guard(r->listGuard);
        // The generation rises as in retire(). Fields from kStatus to kLastError are kept in both
        // branches, and only the web branch writes the new address into the entry.
        ++r->generation;
        r->learnedKind.clear();
        r->cell(Column::Server) = address;
        if (fromWeb) {
            r->entry.clearFields(ServerEntry::kServerType, ServerEntry::kTrueLocation);
            r->entry.address = address;
        } else {
            r->entry.clearFields(ServerEntry::kAddress, ServerEntry::kTrueLocation);
        }
    }
    lowerAddresses_[index] = std::move(lower);
    indexStale_ = true;
    return EditResult::Edited;
}

bool ServerList::remove(std::size_t index) {
    std::lock_guard lock(structure_);
    if (index >= rows_.size()) return false;
    retire(rows_[index]);
    auto at = static_cast<std::ptrdiff_t>(index);
    rows_.erase(rows_.begin() + at);
    lowerAddresses_.erase(lowerAddresses_.begin() + at);
    indexStale_ = true;
    // The default stays on its server, which moves up with its row when an earlier one goes.
    if (defaultServer_ > 0 && static_cast<std::size_t>(defaultServer_) > index) --defaultServer_;
    // Example: with default 3, removing row 1 makes it 2. Removing the default row itself leaves
    // the index on the row that took its place, or 0 when that passes the end.
    if (defaultServer_ < 0 || static_cast<std::size_t>(defaultServer_) >= rows_.size()) {
        defaultServer_ = 0;
    }
    return true;
}

std::vector<std::size_t> ServerList::move(std::vector<std::size_t> from, std::size_t drop) {
    std::lock_guard lock(structure_);
    // Sorting first puts indexes past the end at the back, where they are dropped; duplicates are
    // removed.
    std::sort(from.begin(), from.end());
    from.erase(std::unique(from.begin(), from.end()), from.end());
    while (!from.empty() && from.back() >= rows_.size()) from.pop_back();
    if (from.empty()) return {};

    const RowHandle def =
        defaultServer_ >= 0 && static_cast<std::size_t>(defaultServer_) < rows_.size()
            ? rows_[static_cast<std::size_t>(defaultServer_)]
            : nullptr;
    std::vector<char> taken(rows_.size(), 0);
    for (std::size_t i : from) taken[i] = 1;
    std::vector<RowHandle> moving, rest;
    std::vector<std::string> movingLower, restLower;
    std::size_t before = 0;  // rows left in place that stood before `drop`
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        if (taken[i]) {
            moving.push_back(rows_[i]);
            movingLower.push_back(lowerAddresses_[i]);
        } else {
            if (i < drop) ++before;
            rest.push_back(rows_[i]);
            restLower.push_back(lowerAddresses_[i]);
        }
    }
    // A single row lands at drop counted in the list without it; several rows land where drop fell
    // among the rows left in place. With A B C D E, moving {1} to 3 gives A C D B E, and moving
    // {0,1} to 4 gives C D A B E.
    std::size_t at = from.size() == 1 ? drop : before;
    at = std::min(at, rest.size());
    rest.insert(rest.begin() + static_cast<std::ptrdiff_t>(at), moving.begin(), moving.end());
    restLower.insert(restLower.begin() + static_cast<std::ptrdiff_t>(at), movingLower.begin(),
                     movingLower.end());
    rows_ = std::move(rest);
    lowerAddresses_ = std::move(restLower);
    indexStale_ = true;
    if (def) {
        for (std::size_t i = 0; i < rows_.size(); ++i) {
            if (rows_[i] == def) {
                defaultServer_ = static_cast<int>(i);
                break;
            }
        }
    }
    // The moved rows keep their old order and sit together, so their new indexes run upward from
    // at.
    std::vector<std::size_t> moved(moving.size());
    for (std::size_t k = 0; k < moved.size(); ++k) moved[k] = at + k;
    return moved;
}

bool ServerList::setDefault(std::size_t index) {
    std::lock_guard lock(structure_);
    if (index >= rows_.size()) return false;
    defaultServer_ = static_cast<int>(index);
    return true;
}

void ServerList::clear() {
    std::lock_guard lock(structure_);
    // The default index is left as it was.
    for (const RowHandle& r : rows_) retire(r);
    rows_.clear();
    lowerAddresses_.clear();
    firstRow_.clear();
    indexStale_ = false;
}

int ServerList::defaultServer() const {
    std::lock_guard lock(structure_);
    return defaultServer_;
}

// There is no range check here; fixDefault() brings an out-of-range value back to 0.
void ServerList::setDefaultServerRaw(int index) {
    std::lock_guard lock(structure_);
    defaultServer_ = index;
}

// On an empty list any value, 0 included, is reset to 0.
void ServerList::fixDefault() {
    std::lock_guard lock(structure_);
    // A negative index from a damaged file is out of range as well.
    if (defaultServer_ < 0 || static_cast<std::size_t>(defaultServer_) + 1 > rows_.size()) {
        defaultServer_ = 0;
    }
}

}  // namespace zarnik

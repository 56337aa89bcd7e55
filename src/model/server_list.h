#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "model/server_entry.h"

namespace zarnik {

// The six cells of a list row.
enum class Column { Server = 0, Description, Song, Status, Listeners, Bitrate };
inline constexpr std::size_t kColumnCount = 6;

// Row icons by server kind.
enum RowIcon : int {
    kIconNone = -1,
    kIconPeer = 0,
    kIconShoutcast = 1,
    kIconIcecast = 2,
    kIconLive365 = 3,
    kIconSteamcast = 4,
};

// A number no other row of this process has had: readers of snapshots, which hold no row
// handles, tell rows apart by it.
inline std::uint64_t nextRowId() {
    static std::atomic<std::uint64_t> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
}

// One row of the server list: its cells, icon and entry. Probes hold rows by handle, so a row
// removed while its probe runs stays alive for the probe and is simply no longer in the list.
// Everything in a row is read and written under its `listGuard`.
struct ServerRow {
    mutable std::mutex listGuard;
    std::array<std::string, kColumnCount> cells;
    int icon = kIconNone;
    ServerEntry entry;
    // Bumped whenever the operator re-addresses or removes the row; a probe started on an older
    // generation writes nothing more.
    std::uint64_t generation = 0;
    // The server kind its status documents showed when its replies named no stream server
    // software (a proxy in front); asked first on the next probe. Empty: none learned.
    std::string learnedKind;
    const std::uint64_t id = nextRowId();

    std::string& cell(Column c) { return cells[static_cast<std::size_t>(c)]; }
    const std::string& cell(Column c) const { return cells[static_cast<std::size_t>(c)]; }
};
using RowHandle = std::shared_ptr<ServerRow>;

// A copy of one row taken under its guard.
struct RowView {
    std::array<std::string, kColumnCount> cells;
    int icon = kIconNone;
    ServerEntry entry;
};

// The operator's messages for refused list operations.
inline constexpr const char* kDuplicateServerMessage =
    "The server entered already exists in the list";
inline constexpr const char* kEmptyServerMessage = "The server address is empty";
inline constexpr const char* kNoSuchRowMessage = "The server to change is no longer in the list";
inline constexpr const char* kListFullMessage =
    "The server list is full: Zarnik monitors at most 10000 servers";

// Addresses longer than this are refused: no server needs one, and every file line and request
// line built from it must stay bounded.
inline constexpr std::size_t kMaxAddressBytes = 1024;
inline constexpr const char* kAddressCharactersMessage =
    "The server address must not hold blanks, line breaks or other control characters";
inline constexpr const char* kAddressLengthMessage =
    "The server address is too long: at most 1024 bytes";

// Why a normalised address cannot be listed (one of the messages above), or nullptr when it can.
// A blank or control character would split the address into two lines or words of the files
// and requests built from it; nothing else is checked.
const char* addressProblem(std::string_view address);

// Normalises an entered address: every "http://" removed, then a single "/" that is the last
// character removed.
std::string normalizeAddress(std::string_view text);

// The ordered list of monitored servers (at most kCapacity) and the default row.
// Structural changes (add, edit, remove, setDefault, clear, insert) are made by one owner thread;
// `find`, `size`, `row` and `rows` may be called from any thread.
class ServerList {
  public:
    static constexpr std::size_t kCapacity = 10000;

    // Invalid: addressProblem() names the reason.
    enum class AddResult { Added, Empty, Duplicate, Full, Invalid };
    enum class EditResult { Edited, Empty, Duplicate, NoSuchRow, Invalid };

    std::size_t size() const;
    RowHandle row(std::size_t index) const;  // nullptr when out of range
    std::vector<RowHandle> rows() const;     // handles of all rows, in order
    RowView view(std::size_t index) const;   // copy of a row under its guard

    // Row whose "Server" cell equals `text` without regard to ASCII case; -1 when none.
    int find(std::string_view text) const;
    RowHandle findRow(std::string_view text) const;
    int indexOf(const RowHandle& row) const;  // -1 when the row is no longer listed

    // Normalise, refuse empty, invalid, duplicate (index of the existing row in *existing) or full;
    // else append a row with a cleared entry whose "Server" cell is the normalised text.
    AddResult add(std::string_view text, int* existing = nullptr);
    // Inserts a row at `index` (clamped to the end) with the given cells, no duplicate test.
    // Returns false when the list is full.
    bool insert(std::size_t index, std::string_view address, std::string_view description);
    // Inserts rows (address, description) at `index` in one step, as many as the list can take;
    // returns how many went in.
    std::size_t insertRows(std::size_t index,
                           const std::vector<std::pair<std::string, std::string>>& rows);
    // Edit from the desktop (`fromWeb` false: a row other than `index` having the text refuses,
    // fields 1..10 cleared) or from the web page (`fromWeb` true: any row having the text refuses,
    // `address` takes the text and fields 2..10 are cleared).
    EditResult edit(std::size_t index, std::string_view text, bool fromWeb,
                    int* existing = nullptr);
    // Removes a row; later rows move up. Returns false when the index is out of range.
    // The default follows its server up when an earlier row goes; when the default row itself
    // goes the index stays, reset to 0 when it is no longer below the count.
    bool remove(std::size_t index);
    // Reorders rows as a drag does: the rows `from` (any order, out-of-range ones ignored) are
    // taken out; a single row is put at index `drop` counted after its removal, several rows go,
    // in list order, before the row that was at `drop` (at the end for `drop` >= size()). The
    // default index follows its row. Returns the moved rows' new indices.
    std::vector<std::size_t> move(std::vector<std::size_t> from, std::size_t drop);
    // Accepts only an index below the count.
    bool setDefault(std::size_t index);
    void clear();

    int defaultServer() const;
    // Sets the default index as read from a file; fixDefault() later brings it into range.
    void setDefaultServerRaw(int index);
    // The default index becomes 0 when the list has fewer rows than default + 1.
    void fixDefault();

  private:
    int findLocked(const std::string& lower) const;
    void appendIndexLocked(std::size_t index);
    static void retire(const RowHandle& row);

    mutable std::mutex structure_;
    std::vector<RowHandle> rows_;
    std::vector<std::string> lowerAddresses_;  // parallel to rows_, for find()
    // Lower-cased address -> first row holding it; rebuilt lazily after changes that shift rows.
    mutable std::unordered_map<std::string, int> firstRow_;
    mutable bool indexStale_ = false;
    int defaultServer_ = 0;
};

}  // namespace zarnik

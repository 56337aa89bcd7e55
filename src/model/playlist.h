#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "model/server_list.h"
#include "model/session_file.h"
#include "model/totals.h"

namespace zarnik {

// The list file types, chosen by the file name.
enum class ListFileType { Unknown, Znk, Pls, M3u, Ram, B4s, Asx };

// The file name's extension (the whole name when it has no ".") is lower-cased and searched for
// "znk", "pls", "m3u", "ram", "b4s", "asx" in that order; the first one found decides. A substring
// test: "list.plsx" is a .pls file. Folder names never decide.
ListFileType listFileType(std::string_view path);
// "Cannot Load <path>, Unrecognized File Type Extension".
std::string unrecognizedTypeMessage(std::string_view path);

struct ListLoadResult {
    enum Status {
        Loaded,
        NotOpened,    // not reported
        UnknownType,  // reported
        Refused,      // a .znk file refused or broken off (reported by the session reader)
        ListFull,     // reported; entries before the limit stay
    };
    Status status = Loaded;
    std::size_t added = 0;  // rows inserted
    // The file holds a list: entries with an address (listed or skipped), or a well-formed empty
    // list such as this program writes. False for a file of nothing recognisable.
    bool holdsList = false;
};

// Loads a list file into `list`: the file's entries are inserted from row 0 in file order, before
// the rows already listed, skipping entries whose address is empty, refused by addressProblem() or
// already listed (ignoring case). A .znk file goes through the session reader (no duplicate test);
// the caller fixes the default row afterwards.
ListLoadResult loadListFile(const std::filesystem::path& path, ServerList& list, ListTotals& totals,
                            bool ssd, const MessageSink& sink);

// The playlist entries read from a file's text, before the list rules apply (not for .znk).
struct PlaylistEntry {
    std::string address;
    std::string title;
};
std::vector<PlaylistEntry> parsePlaylist(ListFileType type, std::string_view data);

struct ListWriteOptions {
    bool singleEntry = false;  // only `row`, as entry number 1
    std::size_t row = 0;
    bool titleFallback = true;               // "Server Number N" for an empty description
    FileAccess access = FileAccess::Shared;  // Private for files in the station directory
};

enum class ListWriteResult { Written, UnknownType, NoSuchRow, NotWritten };

// Writes the list (or one row) in the format the path chooses. A .znk file is always the whole
// list. Nothing is reported to the operator here; *error gets the system's reason.
ListWriteResult writeListFile(const std::filesystem::path& path, ServerList& list,
                              const ListTotals& totals, bool ssd,
                              const ListWriteOptions& options = {}, std::string* error = nullptr);

// The text of a playlist of the given type (not .znk) holding `entries` (titles already chosen).
std::string renderPlaylist(ListFileType type, const std::vector<PlaylistEntry>& entries);

// Extension of the listen-format setting: 1 "m3u", 2 "b4s", 3 "asx", 4 "ram", otherwise "pls".
std::string listenFormatExtension(int spf);

}  // namespace zarnik

#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace zarnik {

// Reads a whole file; false when it cannot be opened or read.
bool readWholeFile(const std::filesystem::path& path, std::string& data);

// Who may read a file Zarnik writes. Shared files (exported playlists) follow the user's umask
// and keep the permissions an existing file has; Private files (everything in the station
// directory: settings with stored credentials, session, temporary playlists) are the owner's
// alone, 0600, also when an older file was readable by others.
enum class FileAccess { Shared, Private };

enum class WriteStatus {
    Written,
    NotOpened,  // the new file could not be created at all
    Failed,     // writing, flushing or renaming failed part way
};

// Writes `data` to a new file beside `path` and renames it over `path`, so a failure at any
// point leaves the previous file as it was. A reason goes to *error on failure.
WriteStatus writeFileReplacing(const std::filesystem::path& path, std::string_view data,
                               std::string* error = nullptr,
                               FileAccess access = FileAccess::Shared);
// The same, true when written.
bool writeFileAtomically(const std::filesystem::path& path, std::string_view data,
                         std::string* error = nullptr, FileAccess access = FileAccess::Shared);

// Name of the temporary file writeFileReplacing writes before renaming it over `path`:
// "<file>.tmp<pid>-<n>-<n>", so that leftovers of a writer that died can be told apart.
std::string temporaryNameFor(const std::filesystem::path& path);
// The process that made `name`, when it is the name of a temporary file of writeFileReplacing
// ("<file>.tmp<pid>-<n>-<n>"); 0 for any other name.
long temporaryFileOwner(std::string_view name);

// Failure injection for tests: the next `count` atomic writes fail after writing part of their
// data, as a full disk would make them.
void injectWriteFailures(int count);

}  // namespace zarnik

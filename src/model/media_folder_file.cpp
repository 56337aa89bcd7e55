/*
 * Reads, writes and checks the one-line file in the station directory that names the media folder.
 * Reading caps the file at 4096 bytes, refuses NUL bytes and keeps the first non-blank line,
 * trimmed. Writing trims the name and refuses line breaks and NUL. An empty name removes the file;
 * any other name replaces it atomically, readable by the owner alone. checkMediaFolder turns a
 * name into the resolved absolute path and confirms it is a directory that can be opened for
 * listing.
 */
#include "model/media_folder_file.h"

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "model/file_io.h"
#include "model/text.h"

namespace zarnik {

namespace {

// Far more than any folder path; a larger file is not what we write.
constexpr std::size_t kMaxFileSize = 4096;

// CR and LF are among the blanks, so trimming also removes line ends.
constexpr std::string_view kBlanks = " \t\r\n\f\v";

}  // namespace

std::optional<std::string> readMediaFolderFile(const std::filesystem::path& stationDir,
                                               std::string* error) {
    const std::filesystem::path path = stationDir / kMediaFolderFile;
    std::error_code ec;
    // A missing file gives nothing and leaves *error unset; only a failed existence check is
    // reported.
    if (!std::filesystem::exists(path, ec)) {
        if (ec && error) *error = "cannot look for " + path.string() + ": " + ec.message();
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    // One byte more than the limit is read, so a file of exactly 4096 bytes passes and a larger
    // one shows up as gcount() above the limit.
    std::string data(kMaxFileSize + 1, '\0');
    if (in) in.read(data.data(), static_cast<std::streamsize>(data.size()));
    // A short file sets failbit together with eofbit, which is the normal case. A stream that
    // never opened has no eofbit and is reported.
    if (!in && !in.eof()) {
        if (error) *error = "cannot read " + path.string() + ": " + std::strerror(errno);
        return std::nullopt;
    }
    data.resize(static_cast<std::size_t>(in.gcount()));
    if (data.size() > kMaxFileSize) {
        if (error) *error = path.string() + " is too large to name a folder";
        return std::nullopt;
    }
    if (data.find('\0') != std::string::npos) {
        if (error) *error = path.string() + " is not a text file";
        return std::nullopt;
    }
    std::string_view text = data;
    // The line end is searched in the trimmed text, so leading blank lines are skipped: "\n\n
    // /srv/music \nother" gives "/srv/music".
    const std::size_t lineEnd = trim(text, kBlanks).find_first_of("\r\n");
    text = trim(text, kBlanks);
    if (lineEnd != std::string_view::npos) text = trim(text.substr(0, lineEnd), kBlanks);
    return std::string(text);
}

bool writeMediaFolderFile(const std::filesystem::path& stationDir, std::string_view folder,
                          std::string* error) {
    const std::filesystem::path path = stationDir / kMediaFolderFile;
    folder = trim(folder, kBlanks);
    if (folder.find_first_of("\r\n") != std::string_view::npos ||
        folder.find('\0') != std::string_view::npos) {
        if (error) *error = "a folder path is one line of text";
        return false;
    }
    // An empty name removes the file. Removing a file that is already gone sets no error, so the
    // result is true.
    if (folder.empty()) {
        std::error_code ec;
        std::filesystem::remove(path, ec);
        if (ec && error) *error = "cannot remove " + path.string() + ": " + ec.message();
        return !ec;
    }
    // The file ends in LF and is readable by the owner alone.
    return writeFileAtomically(path, std::string(folder) + "\n", error, FileAccess::Private);
}

std::optional<std::string> checkMediaFolder(std::string_view folder,
                                            const std::filesystem::path& stationDir,
                                            std::string* error) {
    auto fail = [&](const std::string& why) -> std::optional<std::string> {
        if (error) *error = why;
        return std::nullopt;
    };
    folder = trim(folder, kBlanks);
    if (folder.empty()) return fail("no folder is named");
    std::filesystem::path path(folder);
    // A relative name is taken from the station directory, not the current working directory.
    if (path.is_relative()) path = stationDir / path;
    // realpath resolves symbolic links and "..", and every part of the path must exist. The buffer
    // it allocates is freed below.
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real) {
        const int err = errno;
        // ENOENT and ENOTDIR mean nothing is at that path. Any other error, such as missing
        // permission, is reported with its reason.
        if (err == ENOENT || err == ENOTDIR)
            return fail("the folder " + path.string() + " does not exist");
        return fail("the folder " + path.string() + " cannot be reached: " + std::strerror(err));
    }
    std::string resolved(real);
    ::free(real);
    struct stat st {};
    if (::stat(resolved.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return fail(path.string() + " is not a folder");
    // Opening the directory confirms it can be listed; it is closed at once.
    DIR* d = ::opendir(resolved.c_str());
    if (!d) return fail("the folder " + path.string() + " cannot be read: " + std::strerror(errno));
    ::closedir(d);
    return resolved;
}

}  // namespace zarnik

#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zarnik {

inline constexpr const char* kMediaFolderFile = "media_server.txt";

// The folder named by "media_server.txt" in the station directory: its first line with the line
// end and surrounding blanks trimmed. Nothing when the file does not exist; an error (and
// nothing) when it exists but cannot be read or is not a short text line.
std::optional<std::string> readMediaFolderFile(const std::filesystem::path& stationDir,
                                               std::string* error = nullptr);

// Names `folder` in "media_server.txt"; an empty folder removes the file (the media directory is
// then off). Replaces the file whole, so a failure leaves the old one.
bool writeMediaFolderFile(const std::filesystem::path& stationDir, std::string_view folder,
                          std::string* error = nullptr);

// The folder as the media directory would serve it: a relative path is taken from the station
// directory, symbolic links are resolved. Nothing, with the reason, when it does not exist, is
// not a folder or cannot be listed.
std::optional<std::string> checkMediaFolder(std::string_view folder,
                                            const std::filesystem::path& stationDir,
                                            std::string* error = nullptr);

}  // namespace zarnik

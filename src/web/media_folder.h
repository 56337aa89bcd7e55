#pragma once

#include <filesystem>
#include <string>

namespace zarnik {

// The media folder the web service publishes under "/media", as found when the service starts.
struct MediaFolder {
    std::string root;    // the folder, links resolved; empty: the media directory is off
    std::string status;  // for the operator; empty when no media folder is configured at all
};

// Reads "media_server.txt" of the station directory and checks the folder it names. A folder
// that does not exist or cannot be read leaves the media directory off, saying why.
MediaFolder loadMediaFolder(const std::filesystem::path& stationDir);

}  // namespace zarnik

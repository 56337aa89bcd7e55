#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace zarnik {

// The folder that holds everything a station keeps: znk.ini, session.znk, logs/, the temporary
// playlists and media_server.txt.
class StationDir {
  public:
    // --dir DIR when given, else $ZARNIK_HOME, else ~/.local/share/zarnik. Nothing is created.
    static StationDir locate(const std::optional<std::string>& dirOption);
    explicit StationDir(std::filesystem::path root) : root_(std::move(root)) {}

    // Creates the folder with its logs/ when the folder is missing (an existing folder without
    // logs/ keeps it that way: the daily log is off there), and removes what interrupted saves
    // left behind. False with a reason on failure.
    bool ensure(std::string* error = nullptr) const;
    // Removes temporary files of saves whose process no longer runs; returns how many.
    std::size_t removeStaleTemporaries() const;

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path file(const std::string& name) const { return root_ / name; }
    std::filesystem::path ini() const { return file("znk.ini"); }
    std::filesystem::path session() const { return file("session.znk"); }
    std::filesystem::path logs() const { return file("logs"); }

  private:
    std::filesystem::path root_;
};

// A file the operator named in the settings: a relative name is taken in `root` (the station
// directory), whatever the program's working directory; an absolute or empty one as it is.
std::string inStationDir(const std::filesystem::path& root, const std::string& name);

}  // namespace zarnik

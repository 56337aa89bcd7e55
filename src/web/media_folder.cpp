/*
 * Turns the station's media folder setting into a root and a status line: no setting and no reason
 * leaves both empty, and a failure with a reason leaves root empty and says why.
 */
#include "web/media_folder.h"

#include "model/media_folder_file.h"

namespace zarnik {

MediaFolder loadMediaFolder(const std::filesystem::path& stationDir) {
    MediaFolder m;
    std::string why;
    const std::optional<std::string> named = readMediaFolderFile(stationDir, &why);
    if (!named) {
        if (!why.empty()) m.status = "Media directory off: " + why;
        return m;
    }
    const std::optional<std::string> root = checkMediaFolder(*named, stationDir, &why);
    if (!root) {
        m.status = "Media directory off: " + why;
        return m;
    }
    m.root = *root;
    m.status = "Media directory: " + m.root + " at /media/";
    return m;
}

}  // namespace zarnik

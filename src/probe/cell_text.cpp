/*
 * Builds the cell texts of a reading: the song line, the bitrate with or without " kbps", the
 * "a/b" pair, and the highest listener count seen for servers without a capacity.
 */
#include "probe/cell_text.h"

#include "model/text.h"

namespace zarnik {

std::string songText(const std::string& artist, const std::string& title) {
    if (!artist.empty() && !title.empty()) return artist + " - " + title;
    return artist + title;
}

std::string bitrateCell(const std::string& bitrate) {
    return contains(bitrate, "Quality") ? bitrate : kbps(bitrate);
}

Figure peakListeners(const Figure& storedMax, std::int64_t listeners) {
    // Equal counts also give a fresh figure; a stored 50 and 60 listeners give 60, a stored 80 and
    // 60 keep 80.
    if (storedMax.value() <= listeners) return Figure::of(listeners);
    return storedMax;
}

std::string kbps(const std::string& value) {
    return value + " kbps";
}

std::string asIs(const std::string& value) {
    return value;
}

std::string pair(const std::string& a, const std::string& b) {
    return a + "/" + b;
}

}  // namespace zarnik

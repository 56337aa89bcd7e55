// Every playlist reader on the same bytes, and the writer on what they read.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "model/playlist.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    using zarnik::ListFileType;
    for (ListFileType t : {ListFileType::Pls, ListFileType::M3u, ListFileType::Ram,
                           ListFileType::B4s, ListFileType::Asx}) {
        const auto entries = zarnik::parsePlaylist(t, text);
        zarnik::renderPlaylist(t, entries);
    }
    return 0;
}

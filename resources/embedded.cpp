/*
 * Exposes the build's raw resource table as string views. The vector is built once, on the first
 * call, and lookups compare paths exactly, one entry at a time.
 */
#include "resources/embedded.h"

#include "resources/embedded_table.h"

namespace zarnik::resources {

const std::vector<EmbeddedFile>& embeddedFiles() {
    static const std::vector<EmbeddedFile> files = [] {
        std::vector<EmbeddedFile> out;
        out.reserve(kRawResourceCount);
        for (std::size_t i = 0; i < kRawResourceCount; ++i) {
            const RawResource& r = kRawResources[i];
            out.push_back({r.path, {reinterpret_cast<const char*>(r.data), r.size}});
        }
        return out;
    }();
    return files;
}

std::optional<std::string_view> findEmbedded(std::string_view path) {
    for (const EmbeddedFile& f : embeddedFiles()) {
        // If two entries share a path, the earlier one in the table wins.
        if (f.path == path) return f.bytes;
    }
    return std::nullopt;
}

}  // namespace zarnik::resources

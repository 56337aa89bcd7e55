// The table the build writes from the files under resources/ (see embed.cmake).
#pragma once

#include <cstddef>

namespace zarnik::resources {

struct RawResource {
    const char* path;
    const unsigned char* data;
    std::size_t size;
};

extern const RawResource kRawResources[];
extern const std::size_t kRawResourceCount;

}  // namespace zarnik::resources

// The SHOUTcast status page reader.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "probe/parsers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view reply(reinterpret_cast<const char*>(data), size);
    zarnik::readShoutcastPage(reply);
    zarnik::redirectTarget(reply);
    zarnik::splitAddress(reply);
    return 0;
}

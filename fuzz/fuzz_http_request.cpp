// The web service's request parser and the content type it picks for the path.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "web/http_request.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const zarnik::HttpRequest r = zarnik::parseRequest(bytes);
    zarnik::contentTypeFor(r.path);
    return 0;
}

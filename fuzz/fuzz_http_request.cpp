// The web service's request framing and parser, and the content type it picks for the path.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "web/http_request.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const zarnik::RequestFrame f = zarnik::frameRequest(bytes, 1u << 20);
    if (f.kind == zarnik::RequestFrame::Kind::Complete &&
        (f.headLength == 0 || f.headLength > bytes.size()))
        __builtin_trap();
    const std::string head = zarnik::crlfHead(
        f.kind == zarnik::RequestFrame::Kind::Complete ? bytes.substr(0, f.headLength) : bytes);
    const zarnik::HttpRequest r = zarnik::parseRequest(head);
    zarnik::contentTypeFor(r.path);
    return 0;
}

// The web codecs on any text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "model/text.h"
#include "web/codecs.h"

// Each codec gets the whole input on its own and the results are dropped; only crashes and
// sanitizer reports count.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    zarnik::urlDecode(text);
    zarnik::urlEncode(text);
    zarnik::htmlEscape(text);
    zarnik::xmlEscape(text);
    return 0;
}

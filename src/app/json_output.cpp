#include "app/json_output.h"

namespace zarnik {

Json jsonText(std::string_view bytes) {
    return Json(utf8Text(bytes));
}

std::string jsonLine(const Json& value) {
    // Every text went through utf8Text; replacing instead of throwing only guards against a
    // caller that put raw bytes in.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace zarnik

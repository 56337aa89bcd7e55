#pragma once

// The one writer of every `--json` output of the command line.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "model/text.h"

namespace zarnik {

// Members keep the order they were added in, as the output is read by people too.
using Json = nlohmann::ordered_json;

// A JSON string of the system's bytes (see utf8Text).
Json jsonText(std::string_view bytes);

// The value as one line of JSON text, line feed included.
std::string jsonLine(const Json& value);

}  // namespace zarnik

#pragma once

// The one writer of every `--json` output of the command line.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace zarnik {

// Members keep the order they were added in, as the output is read by people too.
using Json = nlohmann::ordered_json;

// Servers send single-byte texts in whatever code page they use. Valid UTF-8 passes through;
// any other byte is taken as ISO-8859-1, so the result is always valid UTF-8.
std::string utf8Text(std::string_view bytes);

// A JSON string of the system's bytes (see utf8Text).
Json jsonText(std::string_view bytes);

// The value as one line of JSON text, line feed included.
std::string jsonLine(const Json& value);

}  // namespace zarnik

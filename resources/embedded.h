// Images and player scripts built into the program, looked up by the path the web service
// serves them under ("/images/znk_logo.png", "/lumora/lumoraaudio.js", ...).
#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace zarnik::resources {

struct EmbeddedFile {
    std::string_view path;
    std::string_view bytes;  // the file exactly as it lies under resources/
};

// The bytes served at exactly `path` (case-sensitive), or nothing.
std::optional<std::string_view> findEmbedded(std::string_view path);

// Every embedded file, in the order of the build's list.
const std::vector<EmbeddedFile>& embeddedFiles();

}  // namespace zarnik::resources

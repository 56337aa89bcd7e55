#pragma once

namespace zarnik {

// The product's name, as `--version` and the start-up line give it.
inline constexpr const char* kProductName = "Zarnik";

// The product's web site: the generated-by line and "Powered by" link of uploaded pages, the
// web pages' about link and player home, and the desktop's help menu all lead here.
inline constexpr const char* kProductSite = "http://www.zarnik.net/";

}  // namespace zarnik

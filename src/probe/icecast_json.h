#pragma once

#include <string_view>

#include "probe/status_documents.h"

namespace zarnik {

// The public status of Icecast 2.4 ("/status-json.xsl"): the source whose listen URL's path is
// `mount` ("/live").
IcecastSource readIcecastStatusJson(std::string_view document, std::string_view mount);

}  // namespace zarnik

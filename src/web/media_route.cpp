#include "web/routes.h"

namespace zarnik {

// The media directory is not served yet: its paths answer the 404 page.
bool serveMedia(const RouteContext&, Reply&) {
    return false;
}

}  // namespace zarnik

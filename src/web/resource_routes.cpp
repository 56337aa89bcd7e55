#include "web/routes.h"

namespace zarnik {

// The embedded images, player page, player scripts and redirect are not served yet: their
// paths answer the 404 page.

bool serveImage(const RouteContext&, Reply&) {
    return false;
}

bool servePlayerPage(const RouteContext&, Reply&) {
    return false;
}

bool servePlayerScript(const RouteContext&, Reply&) {
    return false;
}

bool serveRedirect(const RouteContext&, Reply&) {
    return false;
}

}  // namespace zarnik

#include "web/routes.h"

namespace zarnik {

// The administration page is not served yet: the path answers the 404 page.
bool serveAdmin(const RouteContext&, Reply&) {
    return false;
}

}  // namespace zarnik

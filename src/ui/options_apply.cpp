#include "ui/options_apply.h"

#include "monitor/station.h"
#include "ui/main_window.h"

namespace zarnik {

void applyOptions(MainWindow& window, const AppSettings& after, const AppSettings& opened) {
    // The station snaps the columns and shows the tray mode through its view, restarts the web
    // service when its port changed, and saves. Only what the operator changed is taken.
    window.station().applySettings(after, &opened);
}

}  // namespace zarnik

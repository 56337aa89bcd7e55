#include "ui/options_apply.h"

#include "monitor/station.h"
#include "ui/main_window.h"

namespace zarnik {

void applyOptions(MainWindow& window, const AppSettings& after) {
    // The station snaps the columns and shows the tray mode through its view, restarts the web
    // service when its port changed, and saves.
    window.station().applySettings(after);
}

}  // namespace zarnik

#pragma once

#include "model/app_settings.h"

namespace zarnik {

class MainWindow;

// The options dialog's OK: the station takes the new settings over in the dialog's order and
// saves them with the session. `opened` is what the dialog was opened with: keys the operator
// left alone keep the station's current values.
void applyOptions(MainWindow& window, const AppSettings& after, const AppSettings& opened);

}  // namespace zarnik

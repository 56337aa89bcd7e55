#pragma once

#include "model/app_settings.h"

namespace zarnik {

class MainWindow;

// The options dialog's OK: the station takes the new settings over in the dialog's order and
// saves them with the session.
void applyOptions(MainWindow& window, const AppSettings& after);

}  // namespace zarnik

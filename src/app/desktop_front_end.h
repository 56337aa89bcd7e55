#pragma once

#include <functional>
#include <memory>
#include <string>

#include "model/station_dir.h"

namespace zarnik {

class Station;
class StationView;

// The window as the station's front end. The program `zarnik` (the commands and the headless
// station) links no Qt and knows the window only through this; `zarnik-desktop` supplies it.
class DesktopFrontEnd {
  public:
    virtual ~DesktopFrontEnd() = default;
    // The station's view: made before the station that calls it.
    virtual StationView& view() = 0;
    // A message from before the window exists (loading the list): shown once it does.
    virtual void message(const std::string& text, const std::string& caption) = 0;
    // Shows the window over `station` and runs until the program closes; the process status.
    virtual int run(Station& station, const StationDir& dir) = 0;
    // Any thread: close down as Exit does.
    virtual void requestExit() = 0;
};

// What the desktop program hands the command line.
struct DesktopSupport {
    std::function<std::unique_ptr<DesktopFrontEnd>()> open;
    // A message box for a start that failed before there is a window.
    std::function<void(const std::string&)> showError;
};

// True when a desktop can be shown: DISPLAY or WAYLAND_DISPLAY set, or QT_QPA_PLATFORM naming a
// platform.
bool displayAvailable();

// The desktop program installed beside this one ("zarnik-desktop" in the same folder), or empty
// when there is none.
std::string desktopProgram();

}  // namespace zarnik

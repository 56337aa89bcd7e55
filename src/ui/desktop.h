#pragma once

#include <memory>
#include <string>

#include "model/station_dir.h"

namespace zarnik {

class Station;
class StationView;

// The Qt desktop as a front end of a station. Made before the station (whose view it provides)
// and run once the station is set up; closes down as Exit does.
class Desktop {
  public:
    Desktop();
    ~Desktop();
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;

    // A message box for a start that failed before the window (makes its own application).
    static void showError(const std::string& text);

    StationView& view();
    // A message from before the window exists (loading the list): shown once it does.
    void message(const std::string& text, const std::string& caption);
    // Shows the main window over `station` and runs until the program closes; returns the
    // process status.
    int run(Station& station, const StationDir& dir);
    // Any thread: close down as Exit does.
    void requestExit();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zarnik

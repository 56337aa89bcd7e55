#pragma once

#include <QString>
#include <utility>

#include "monitor/station_view.h"

class QWidget;

namespace zarnik {

class Station;
class CSystemTray;

inline constexpr const char* kNoTrayText =
    "No system tray is available: Zarnik runs without its tray icon";

// The main window's tray icon: which picture it shows for the station's display mode, its tip,
// and balloons that fall back to the status line where no tray host is.
class WindowTray {
  public:
    // Adds the icon for `window` in the display mode of the station's settings; without a tray
    // host the status line says so.
    WindowTray(Station& station, QWidget* window);

    CSystemTray* icon() const { return tray_; }
    // An icon that a tray host shows.
    bool usable() const;
    // Shows one picture of a set; an index outside the set is ignored.
    void setPicture(TrayIconSet set, int index);
    // The picture on show: set and index.
    std::pair<TrayIconSet, int> picture() const { return picture_; }
    void setTip(const QString& text);
    // On the tray when there is one, on the status line otherwise.
    void showBalloon(const QString& text, const QString& title, BalloonIcon icon, int seconds);
    // The picture for a display mode, as the options dialog's OK shows it.
    void showForMode(int mode);
    // Takes the icon off the tray (once).
    void remove();

  private:
    Station& station_;
    CSystemTray* tray_ = nullptr;  // owned by the window
    std::pair<TrayIconSet, int> picture_{TrayIconSet::Program, 0};
};

}  // namespace zarnik

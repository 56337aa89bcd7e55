/*
 * Drives the main window's tray icon through a CSystemTray parented to the window. The constructor
 * creates the icon and shows the picture for the snapshot's display mode. setPicture maps a set
 * and index to one of the shared icon sets and records the choice. Balloons go to the tray only
 * while usable() holds; otherwise they go to the station's status line.
 */
#include "ui/window_tray.h"

#include <QSystemTrayIcon>
#include <QWidget>

#include "monitor/station.h"
#include "ui/icons.h"
#include "ui/list_rules.h"
#include "ui/system_tray.h"
#include "zarnik_version.h"

namespace zarnik {

WindowTray::WindowTray(Station& station, QWidget* window) : station_(station) {
    // Parented to the window, so the window's QObject tree deletes it. The result of create is not
    // checked here; usable() asks again on each call.
    tray_ = new CSystemTray(window);
    tray_->create(window, "Zarnik " ZARNIK_VERSION, IconSets::get().program);
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        // Normal on many desktops: the window minimises as any window does.
        station_.setStatusLine(kNoTrayText);
    }
    showForMode(station_.snapshot()->settings->SysDisp);
}

bool WindowTray::usable() const {
    return tray_->isCreated() && QSystemTrayIcon::isSystemTrayAvailable();
}

void WindowTray::setPicture(TrayIconSet set, int index) {
    const IconSets& icons = IconSets::get();
    QIcon icon;
    switch (set) {
        case TrayIconSet::Program:
            icon = icons.program;
            // The program set has one picture, so any index is stored as 0 and picture() reports
            // (Program, 0).
            index = 0;
            break;
        case TrayIconSet::Countdown:
            // An out-of-range index returns before picture_ changes, so the icon and picture()
            // keep the last valid choice. For example, -1 or kCountdownFrames leaves both as they
            // were.
            if (index < 0 || index >= IconSets::kCountdownFrames) return;
            icon = icons.countdown[static_cast<std::size_t>(index)];
            break;
        case TrayIconSet::Gauge:
            if (index < 0 || index >= IconSets::kGaugeLevels) return;
            icon = icons.gauge[static_cast<std::size_t>(index)];
            break;
        case TrayIconSet::ServerStatus:
            if (index < 0 || index >= IconSets::kServerStates) return;
            icon = icons.serverStatus[static_cast<std::size_t>(index)];
            break;
    }
    // Recorded whatever setIcon returns, so picture() reflects the request even if the tray could
    // not take the icon.
    picture_ = {set, index};
    tray_->setIcon(icon);
}

void WindowTray::setTip(const QString& text) {
    tray_->setTooltipText(text);
}

void WindowTray::showBalloon(const QString& text, const QString& title, BalloonIcon icon,
                             int seconds) {
    if (usable()) {
        tray_->showBalloon(text, title, icon, seconds);
    } else {
        // Only the text reaches the status line; the title, icon and duration are dropped.
        station_.setStatusLine(text.toStdString());
    }
}

void WindowTray::showForMode(int mode) {
    switch (mode) {
        case 0:
            setPicture(TrayIconSet::Program, 0);
            break;
        case 2: {
            int offline = 0;
            const SnapshotPtr snap = station_.snapshot();
            // Counts the entries whose status is exactly "Offline". serverStatusIndex turns that
            // count and the list size into a picture index.
            for (const ServerEntry& e : snap->servers)
                if (e.status == "Offline") ++offline;
            setPicture(TrayIconSet::ServerStatus,
                       serverStatusIndex(offline, static_cast<int>(snap->servers.size())));
            break;
        }
        case 3:
            // When gaugeLevel yields no level, the picture stays as it was.
            if (auto level = gaugeLevel(station_.snapshot()->sums.percent))
                setPicture(TrayIconSet::Gauge, *level);
            break;
        default:
            // Mode 1 waits for the next countdown frame.
            break;
    }
}

void WindowTray::remove() {
    tray_->remove();
}

}  // namespace zarnik

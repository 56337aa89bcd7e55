// The station's status words, status line, countdown picture and tray.
#include "monitor/status_board.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "monitor/check_cycle.h"
#include "monitor/station_internal.h"

namespace zarnik {

using namespace station_detail;

namespace {

std::size_t slot(ServiceKind kind) {
    return static_cast<std::size_t>(kind);
}

// The gauge's level for a listener percentage; none for 0 of 0.
int gaugeLevel(double p) {
    return p >= 98 ? 14 : static_cast<int>(p / 7);
}

int serverStatusIcon(std::size_t offline, std::size_t rows) {
    return offline == 0 ? kAllOnline : offline == rows ? kAllOffline : kSomeOffline;
}

}  // namespace

void StatusBoard::tell(const std::function<void(StationView&)>& fn) {
    // Whatever a front end hears of is a change every reader of the snapshot sees too.
    if (changed_) changed_();
    if (view_) fn(*view_);
}

bool StatusBoard::setServiceWord(ServiceKind kind, const std::string& word, bool progress) {
    bool changed = false, failed = false;
    {
        std::lock_guard lock(mutex_);
        changed = words_[slot(kind)] != word;
        words_[slot(kind)] = word;
        // The word that follows a service error names the failure, even when it repeats one.
        if (!progress) failed = std::exchange(failing_[slot(kind)], false);
    }
    if (changed_) changed_();
    if (failed) tell([&](StationView& v) { v.serviceFailed(kind, word); });
    if (changed) tell([&](StationView& v) { v.serviceStatus(kind, word, progress); });
    return failed;
}

std::string StatusBoard::serviceWord(ServiceKind kind) const {
    std::lock_guard lock(mutex_);
    return words_[slot(kind)];
}

void StatusBoard::serviceError(ServiceKind kind, int sysDisp) {
    {
        std::lock_guard lock(mutex_);
        failing_[slot(kind)] = true;
    }
    setStatusLine(kServiceErrorText);
    setCountdownFrame(9, sysDisp);
}

void StatusBoard::webUsers(int clients, int maxUsers) {
    std::lock_guard lock(mutex_);
    std::string& word = words_[slot(ServiceKind::Web)];
    if (word.find("Enabled") == std::string::npos) return;
    char buf[64];
    std::snprintf(buf, sizeof buf, "Enabled (%d/%d Users)", clients, maxUsers);
    word = buf;
}

std::string StatusBoard::statusLine() const {
    std::lock_guard lock(mutex_);
    return statusLine_;
}

void StatusBoard::setStatusLine(const std::string& text) {
    {
        std::lock_guard lock(mutex_);
        statusLine_ = text;
    }
    tell([&](StationView& v) { v.statusLine(text); });
}

void StatusBoard::setStatusProgress(const std::string& text) {
    {
        // Progress comes once per chunk read; the view hears of it once.
        std::lock_guard lock(mutex_);
        if (statusLine_ == text) return;
        statusLine_ = text;
    }
    tell([&](StationView& v) { v.statusProgress(text); });
}

void StatusBoard::setCountdownFrame(int frame, int sysDisp) {
    if (frame < 0 || frame > 10) return;
    tell([&](StationView& v) { v.countdownFrame(frame); });
    if (sysDisp == 1) tell([&](StationView& v) { v.trayIcon(TrayIconSet::Countdown, frame); });
}

void StatusBoard::showTrayMode(int mode, std::size_t offline, std::size_t rows, double percent) {
    switch (mode) {
        case 0:
            tell([](StationView& v) { v.trayIcon(TrayIconSet::Program, 0); });
            break;
        case 2: {
            const int icon = serverStatusIcon(offline, rows);
            tell([&](StationView& v) { v.trayIcon(TrayIconSet::ServerStatus, icon); });
            break;
        }
        case 3: {
            if (std::isnan(percent) || percent < 0) break;
            const int level = gaugeLevel(percent);
            tell([&](StationView& v) { v.trayIcon(TrayIconSet::Gauge, level); });
            break;
        }
        default:
            break;  // mode 1 shows the countdown from its next frame
    }
}

void StatusBoard::cycleSummed(const CycleSums& sums, const AppSettings& s) {
    if (!sums.changed) return;
    const double p = sums.percent;
    if (s.SysDisp == 3 && !std::isnan(p) && p >= 0) {
        const int level = gaugeLevel(p);
        tell([&](StationView& v) { v.trayIcon(TrayIconSet::Gauge, level); });
    }
    if (s.SysDisp == 2) {
        const int icon = serverStatusIcon(static_cast<std::size_t>(sums.offline), sums.rows);
        tell([&](StationView& v) { v.trayIcon(TrayIconSet::ServerStatus, icon); });
    }
    // Offline servers while the window is hidden in the tray.
    if (sums.offline > 0 && s.Ebm && view_ && !view_->windowShown()) {
        char text[96];
        std::snprintf(text, sizeof text, "There were %d server(s) found to be offline.",
                      sums.offline);
        tell([&](StationView& v) {
            // Shown until shortly before the next cycle; never for a negative time.
            v.trayBalloon(text, "Server Problem", BalloonIcon::Warning,
                          std::max(1, s.TouchInterval - 3));
        });
    }
    const std::string field = pairText(sums.listeners, sums.capacity);
    tell([&](StationView& v) {
        v.listenerField(field);
        v.trayTip("Zarnik - (" + field + " listeners)");
    });
}

void StatusBoard::fill(StationSnapshot& snapshot) const {
    std::lock_guard lock(mutex_);
    snapshot.serviceWords = words_;
    snapshot.statusLine = statusLine_;
}

}  // namespace zarnik

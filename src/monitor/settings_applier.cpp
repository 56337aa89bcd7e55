// The station's settings and taking over a new set of them while the station runs.
#include "monitor/settings_applier.h"

#include <cmath>

#include "model/setting_keys.h"
#include "model/station_dir.h"
#include "monitor/check_cycle.h"
#include "monitor/station.h"

namespace zarnik {

SettingsApplier::SettingsApplier(Station& station)
    : station_(station), touchInterval_(settings_.TouchInterval) {}

AppSettings SettingsApplier::settings() const {
    std::lock_guard lock(mutex_);
    return settings_;
}

void SettingsApplier::set(const AppSettings& given) {
    // A TouchInterval of 0 would check every second.
    AppSettings s = given;
    keepWithinRules(s);
    takeOver([&](AppSettings& settings) { settings = s; });
}

void SettingsApplier::takeOver(const std::function<void(AppSettings&)>& change) {
    AlertSettings alerts;
    {
        std::lock_guard lock(mutex_);
        change(settings_);
        touchInterval_.store(settings_.TouchInterval);
        alerts = alertSettingsOf(settings_, station_.options_.stationDir);
    }
    // Alerts still waiting go where the settings now say, not where they said when queued.
    station_.alerts_->retarget(alerts);
    station_.requestPublish();
}

std::string SettingsApplier::tlsCaFile() const {
    std::lock_guard lock(mutex_);
    return inStationDir(station_.options_.stationDir, settings_.TlsCaFile);
}

bool SettingsApplier::takeReportInterval(int interval) {
    std::lock_guard lock(mutex_);
    if (settings_.OnlineLogTouchInterval == interval) return false;
    settings_.OnlineLogTouchInterval = interval;
    return true;
}

void SettingsApplier::apply(const AppSettings& edited, const AppSettings* opened) {
    const AppSettings old = settings();
    const AppSettings next = opened ? takeChanges(old, *opened, edited) : edited;

    if (!old.Ssl && next.Ssl) station_.view([](StationView& v) { v.snapColumns(); });

    for (const ApplyStage stage : kApplyStages) {
        takeOver([&](AppSettings& s) { takeStage(stage, next, old, s); });
        switch (stage) {
            case ApplyStage::Tray:
                showTrayMode(next.SysDisp);
                break;
            case ApplyStage::WebPort:
                // A new port moves the service; with port 0 it stays stopped ("Disabled"). A
                // port that cannot be listened on leaves "Socket Error" and is kept all the same.
                if (next.WebAdminPort != old.WebAdminPort) {
                    station_.stopWebService();
                    station_.startWebService();
                }
                break;
            case ApplyStage::General:
            case ApplyStage::Ftp:
            case ApplyStage::Web:
            case ApplyStage::Alerts:
                break;
        }
    }
}

void SettingsApplier::showTrayMode(int mode) {
    switch (mode) {
        case 0:
            station_.view([](StationView& v) { v.trayIcon(TrayIconSet::Program, 0); });
            break;
        case 2: {
            std::size_t offline = 0;
            const auto rows = station_.list_.rows();
            for (const auto& row : rows) {
                std::lock_guard guard(row->listGuard);
                if (row->entry.status == "Offline") ++offline;
            }
            const int icon = offline == 0             ? kAllOnline
                             : offline == rows.size() ? kAllOffline
                                                      : kSomeOffline;
            station_.view([&](StationView& v) { v.trayIcon(TrayIconSet::ServerStatus, icon); });
            break;
        }
        case 3: {
            const double p = station_.cycle_->listenerPercent();
            if (std::isnan(p) || p < 0) break;
            const int level = p >= 98 ? 14 : static_cast<int>(p / 7);
            station_.view([&](StationView& v) { v.trayIcon(TrayIconSet::Gauge, level); });
            break;
        }
        default:
            break;  // mode 1 shows the countdown from its next frame
    }
}

}  // namespace zarnik

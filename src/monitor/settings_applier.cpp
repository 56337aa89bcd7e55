// The station's settings and taking over a new set of them while the station runs.
#include "monitor/settings_applier.h"

#include "model/setting_keys.h"
#include "model/station_dir.h"

namespace zarnik {

SettingsApplier::SettingsApplier(SettingsHost& host, std::filesystem::path stationDir)
    : host_(host),
      stationDir_(std::move(stationDir)),
      settings_(std::make_shared<const AppSettings>()),
      touchInterval_(settings_->TouchInterval) {}

SettingsPtr SettingsApplier::current() const {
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
    SettingsPtr taken;
    {
        std::lock_guard lock(mutex_);
        auto next = std::make_shared<AppSettings>(*settings_);
        change(*next);
        touchInterval_.store(next->TouchInterval);
        settings_ = taken = std::move(next);
    }
    host_.settingsChanged(taken);
}

std::string SettingsApplier::tlsCaFile() const {
    std::lock_guard lock(mutex_);
    return inStationDir(stationDir_, settings_->TlsCaFile);
}

bool SettingsApplier::takeReportInterval(int interval) {
    {
        std::lock_guard lock(mutex_);
        if (settings_->OnlineLogTouchInterval == interval) return false;
    }
    takeOver([&](AppSettings& s) { s.OnlineLogTouchInterval = interval; });
    return true;
}

void SettingsApplier::apply(const AppSettings& edited, const AppSettings* opened) {
    const AppSettings old = settings();
    const AppSettings next = opened ? takeChanges(old, *opened, edited) : edited;

    if (!old.Ssl && next.Ssl) host_.snapColumns();

    for (const ApplyStage stage : kApplyStages) {
        takeOver([&](AppSettings& s) { takeStage(stage, next, old, s); });
        switch (stage) {
            case ApplyStage::Tray:
                host_.trayMode(next.SysDisp);
                break;
            case ApplyStage::WebPort:
                // A new port moves the service; with port 0 it stays stopped ("Disabled"). A
                // port that cannot be listened on leaves "Socket Error" and is kept all the same.
                if (next.WebAdminPort != old.WebAdminPort) {
                    host_.restartWebService();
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

}  // namespace zarnik

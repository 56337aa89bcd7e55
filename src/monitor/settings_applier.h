#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>

#include "model/app_settings.h"
#include "model/station_snapshot.h"

namespace zarnik {

// What taking over settings asks of the station that holds them.
class SettingsHost {
  public:
    virtual ~SettingsHost() = default;
    // A new set is in force (alerts retarget, readers get it with the next snapshot).
    virtual void settingsChanged(const SettingsPtr& settings) = 0;
    virtual void restartWebService() = 0;    // the port changed
    virtual void snapColumns() = 0;          // snapping the list's columns was switched on
    virtual void trayMode(int sysDisp) = 0;  // the tray's display mode was (re)chosen
};

// The station's settings, and taking over a new set of them while the station runs (the options
// dialog's OK, `zarnik config`, the web's settings form) in the options dialog's order. Any
// thread reads them; its mutex guards them. Each set taken over is a new shared, unchanging
// one, so readers keep the one they got.
class SettingsApplier {
  public:
    SettingsApplier(SettingsHost& host, std::filesystem::path stationDir);
    SettingsApplier(const SettingsApplier&) = delete;
    SettingsApplier& operator=(const SettingsApplier&) = delete;

    AppSettings settings() const { return *current(); }
    SettingsPtr current() const;
    // Numbers out of their range take their defaults, as they do when read from znk.ini.
    void set(const AppSettings& given);
    int touchInterval() const { return touchInterval_.load(); }
    // The file of trusted authorities for https peers, within the station directory.
    std::string tlsCaFile() const;
    // The log service handed out a new report interval; true when it differs from the one kept.
    bool takeReportInterval(int interval);

    // Takes over `next` in the options dialog's order: the list columns, the general settings,
    // the tray icon, FTP, the web service (restarted only when its port changed), the other web
    // settings. With `opened` (what an editor started from), only the keys the editor changed
    // are taken, so a value the station changed meanwhile (the log service's interval) stays.
    // On the station thread; the caller saves afterwards.
    void apply(const AppSettings& edited, const AppSettings* opened);

  private:
    void takeOver(const std::function<void(AppSettings&)>& change);

    SettingsHost& host_;
    const std::filesystem::path stationDir_;
    mutable std::mutex mutex_;
    SettingsPtr settings_;
    std::atomic<int> touchInterval_;
};

}  // namespace zarnik

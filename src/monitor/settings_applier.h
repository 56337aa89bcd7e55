#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>

#include "model/app_settings.h"

namespace zarnik {

class Station;

// The station's settings, and taking over a new set of them while the station runs (the options
// dialog's OK, `zarnik config`, the web's settings form) in the options dialog's order. Any
// thread reads them; its mutex guards them.
class SettingsApplier {
  public:
    explicit SettingsApplier(Station& station);
    SettingsApplier(const SettingsApplier&) = delete;
    SettingsApplier& operator=(const SettingsApplier&) = delete;

    AppSettings settings() const;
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

    // The tray icon of the display mode chosen in the options (mode 1 waits for its frame).
    void showTrayMode(int mode);

  private:
    void takeOver(const std::function<void(AppSettings&)>& change);

    Station& station_;
    mutable std::mutex mutex_;
    AppSettings settings_;
    std::atomic<int> touchInterval_;
};

}  // namespace zarnik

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

    takeOver([&](AppSettings& s) {
        s.TouchInterval = next.TouchInterval;
        // The log service may change this one at any time; an unchanged value is left to it.
        if (next.OnlineLogTouchInterval != old.OnlineLogTouchInterval)
            s.OnlineLogTouchInterval = next.OnlineLogTouchInterval;
        s.PHPurl = next.PHPurl;
        s.SendDetail = next.SendDetail;
        s.Username = next.Username;
        s.Password = next.Password;
        s.Moc = next.Moc;
        s.LogAccount = next.LogAccount;
        s.Sos = next.Sos;
        s.Rle = next.Rle;
        s.Ssd = next.Ssd;
        s.Ssl = next.Ssl;
        s.Ebm = next.Ebm;
        s.SPF = next.SPF;
        s.SysDisp = next.SysDisp;
        s.Flag = next.Flag;
        s.LogServiceHost = next.LogServiceHost;
        s.TlsCaFile = next.TlsCaFile;
    });

    showTrayMode(next.SysDisp);

    takeOver([&](AppSettings& s) {
        s.FtpUser = next.FtpUser;
        s.FtpPass = next.FtpPass;
        s.FtpServer = next.FtpServer;
        s.FtpPort = next.FtpPort;
        s.FtpFolder = next.FtpFolder;
        s.FtpFile = next.FtpFile;
        s.FtpTemplate = next.FtpTemplate;
    });

    // A new port moves the service; with port 0 it stays stopped ("Disabled"). A port that
    // cannot be listened on leaves "Socket Error" and is kept all the same.
    takeOver([&](AppSettings& s) { s.WebAdminPort = next.WebAdminPort; });
    if (next.WebAdminPort != old.WebAdminPort) {
        station_.stopWebService();
        station_.startWebService();
    }

    // The web service reads these from the settings at every request.
    takeOver([&](AppSettings& s) {
        s.WebAdminMaxUser = next.WebAdminMaxUser;
        s.WebAdminAutoRefresh = next.WebAdminAutoRefresh;
        s.WebAdminUser = next.WebAdminUser;
        s.WebAdminPass = next.WebAdminPass;
        s.WebAdminAuthorizeAll = next.WebAdminAuthorizeAll;
        s.WebCorsOrigin = next.WebCorsOrigin;
        s.WebClientsPerAddress = next.WebClientsPerAddress;
    });
    // Alerts read these at every cycle and service change; queued ones take them at once.
    takeOver([&](AppSettings& s) {
        s.AlertWebhookUrl = next.AlertWebhookUrl;
        s.AlertAfterChecks = next.AlertAfterChecks;
    });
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

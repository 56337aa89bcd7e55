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

    host_.trayMode(next.SysDisp);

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
        host_.restartWebService();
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

}  // namespace zarnik

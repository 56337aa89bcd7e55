// The check cycle's and the timer's publishing steps that belong to the service modules: the
// script post, the FTP page and the log-service report. Each runs on the worker thread that the
// station gives it and reports through the status words and the status line.
#include <algorithm>

#include "model/text.h"
#include "monitor/daily_log.h"
#include "monitor/ftp_publisher.h"
#include "monitor/log_service.h"
#include "monitor/script_service.h"
#include "monitor/station.h"

namespace zarnik {

void Station::serviceError(ServiceKind kind) {
    {
        std::lock_guard lock(statusMutex_);
        serviceFailing_[static_cast<std::size_t>(kind)] = true;
    }
    setStatusLine(kServiceErrorText);
    setCountdownFrame(9);
}

// What both services report: the default song, the local time now and the totals.
TsForm Station::tsForm(const ListTotals& totals) const {
    TsForm form;
    form.song = totals.defaultSong;
    form.local = localTime(static_cast<std::time_t>(clock_->now()));
    form.listeners = totals.totalListeners;
    form.maxListeners = totals.totalMaxListeners;
    return form;
}

// After the daily log line: posts the ts form to the operator's script.
void Station::runScriptService(bool /*changed*/) {
    const AppSettings s = settings();
    const ListTotals t = totals();
    ScriptPost post;
    post.url = s.PHPurl;
    post.form = tsForm(t);
    post.form.user = s.Username;
    post.form.pass = s.Password;
    post.form.lastName = "ti";
    post.form.lastValue = s.TouchInterval;
    post.sendDetail = s.SendDetail;
    if (s.SendDetail) post.rows = detailRows(list_, kScriptDetailRows);
    post.markerMissing = scriptMarkerMissing_.load();
    post.waitSeconds = touchInterval_.load();
    post.caFile = tlsCaFile();
    post.abandon = &closing_;

    ServiceHooks hooks;
    hooks.status = [this](const std::string& w) { setScriptStatus(w); };
    hooks.progress = [this](const std::string& w) { setServiceWord(ServiceKind::Script, w, true); };
    hooks.statusLine = [this](const std::string& text) { setStatusLine(text); };
    hooks.serviceError = [this] { serviceError(ServiceKind::Script); };
    scriptMarkerMissing_.store(postToScript(post, hooks));
}

// Last step of a cycle: builds and uploads the template page when `changed`.
void Station::runFtpPublisher(bool changed) {
    const AppSettings s = settings();
    FtpJob job;
    job.target.server = s.FtpServer;
    job.target.port = s.FtpPort;
    job.target.user = s.FtpUser;
    job.target.password = s.FtpPass;
    job.target.folder = s.FtpFolder;
    job.target.file = s.FtpFile;
    // A dead server may hold the cycle only for a bounded time.
    job.target.waitSeconds = std::clamp(s.TouchInterval, 5, 60);
    job.target.abandon = &closing_;
    job.templatePath = s.FtpTemplate;
    job.changed = changed;
    job.previousStatus = ftpStatus();
    {
        std::lock_guard lock(totalsMutex_);
        job.values.song = totals_.defaultSong;
        for (int i = 0; i < 20; ++i)
            job.values.history[static_cast<std::size_t>(i)] = history_.slot(i + 1).title;
        job.values.historyCount = history_.count();
        job.values.listeners = totals_.totalListeners;
        job.values.maxListeners = totals_.totalMaxListeners;
    }
    const int def = list_.defaultServer();
    if (def >= 0 && static_cast<std::size_t>(def) < list_.size()) {
        const RowView row = list_.view(static_cast<std::size_t>(def));
        job.values.description = row.entry.description;
        job.values.status = row.cells[static_cast<std::size_t>(Column::Status)];
    }

    ServiceHooks hooks;
    hooks.status = [this](const std::string& w) { setFtpStatus(w); };
    hooks.progress = [this](const std::string& w) { setServiceWord(ServiceKind::Ftp, w, true); };
    hooks.serviceError = [this] { serviceError(ServiceKind::Ftp); };
    publishFtp(job, hooks);
}

// On its own thread every OnlineLogTouchInterval ticks; logBusy is held meanwhile.
void Station::runLogServiceReport() {
    const AppSettings s = settings();
    // Nothing leaves the station before the operator names the service's host.
    if (s.LogServiceHost.empty()) {
        setLogStatus("Disabled");
        return;
    }
    if (logServiceHostProblem(s.LogServiceHost)) {
        const std::string text = "Invalid Log Service Host: " + urlForDisplay(s.LogServiceHost);
        setStatusLine(text);
        setLogStatus(text);
        return;
    }
    const ListTotals t = totals();
    LogReport report;
    report.endpoint = cutLogServiceHost(s.LogServiceHost);
    report.caFile = tlsCaFile();
    report.form = tsForm(t);
    if (s.LogAccount) {
        report.form.user = s.Username;
        report.form.pass = s.Password;
    }
    report.form.lastName = "rle";
    report.form.lastValue = s.Rle ? 1 : 0;
    report.rows = detailRows(list_, kLogDetailRows);
    report.waitSeconds = options_.logServiceWaitSeconds;
    report.abandon = &closing_;

    ServiceHooks hooks;
    hooks.status = [this](const std::string& w) { setLogStatus(w); };
    hooks.statusLine = [this](const std::string& text) { setStatusLine(text); };
    hooks.progress = [this](const std::string& w) {
        setServiceWord(ServiceKind::LogService, w, true);
    };
    hooks.progressLine = [this](const std::string& text) { setStatusProgress(text); };
    const std::int32_t interval = touchLogService(report, hooks);

    // The service may hand out a new report interval; it is kept in the settings file.
    if (interval == 0) return;
    bool changedInterval = false;
    {
        std::lock_guard lock(settingsMutex_);
        if (settings_.OnlineLogTouchInterval != interval) {
            settings_.OnlineLogTouchInterval = interval;
            changedInterval = true;
        }
    }
    if (changedInterval) save();
}

}  // namespace zarnik

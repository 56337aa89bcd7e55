// The check cycle's and the timer's publishing steps: the daily log, the script post, the FTP
// page and the log-service report.
#include "monitor/publishers.h"

#include <algorithm>
#include <ctime>

#include "model/text.h"
#include "monitor/daily_log.h"
#include "monitor/ftp_publisher.h"
#include "monitor/log_service.h"
#include "monitor/script_service.h"
#include "monitor/ts_form.h"

namespace zarnik {

std::filesystem::path Publishers::currentLogPath() const {
    std::lock_guard lock(logPathMutex_);
    return currentLogPath_;
}

// What both services report: the default song, the local time now and the snapshot's sums.
TsForm Publishers::tsForm(const StationSnapshot& snapshot) const {
    TsForm form;
    form.song = snapshot.totals.defaultSong;
    form.local = localTime(static_cast<std::time_t>(host_.now()));
    form.listeners = snapshot.sums.listeners;
    form.maxListeners = snapshot.sums.capacity;
    return form;
}

// The daily log line on the cycle's worker; the script post and the FTP page beside the next
// cycle, one cycle's after another.
void Publishers::afterCycle(SnapshotPtr snapshot, bool changed) {
    writeLogLine(*snapshot);
    {
        std::lock_guard lock(sendMutex_);
        // A page left waiting still has its change to show.
        sendChanged_ = (sendNext_ && sendChanged_) || changed;
        sendNext_ = std::move(snapshot);
        if (sending_) return;  // the running worker takes it next
        sending_ = true;
    }
    // Out of threads: the posts run here, late rather than never.
    if (!host_.startService([this] { sendWaiting(); })) sendWaiting();
}

void Publishers::sendWaiting() {
    for (;;) {
        SnapshotPtr snapshot;
        bool changed = false;
        {
            std::lock_guard lock(sendMutex_);
            // Closing down: nothing more goes out.
            if (!sendNext_ || host_.closingFlag().load()) {
                sendNext_.reset();
                sending_ = false;
                return;
            }
            snapshot = std::move(sendNext_);
            sendNext_.reset();
            changed = sendChanged_;
        }
        runScript(*snapshot);
        runFtp(*snapshot, changed);
    }
}

void Publishers::writeLogLine(const StationSnapshot& snapshot) {
    const std::filesystem::path& dir = options_.logsDir;
    if (dir.empty()) return;
    const std::tm local = localTime(static_cast<std::time_t>(host_.now()));
    std::filesystem::path path = dailyLogPath(dir, local);
    std::string why;
    const bool written = writeDailyLog(dir, local, snapshot.sums.listeners,
                                       snapshot.totals.defaultSong, nullptr, &why);
    // Lines that cannot be written are said once (a full disk fails every cycle), and again only
    // after the log recovered in between. A missing folder is the operator's way to stop it.
    std::error_code ec;
    if (!written && std::filesystem::is_directory(dir, ec)) {
        if (!dailyLogFailing_) {
            dailyLogFailing_ = true;
            host_.setStatusLine("The daily log cannot be written (" + path.string() + ": " + why +
                                "); its lines are lost until this is mended");
        }
        return;
    }
    if (written && dailyLogFailing_) {
        dailyLogFailing_ = false;
        host_.setStatusLine("The daily log is written again (" + path.string() + ")");
    }
    if (!written) return;
    // Published once the line is written, so the log view never finds a missing file.
    {
        std::lock_guard lock(logPathMutex_);
        currentLogPath_ = path;
    }
    host_.requestPublish();
}

// After the daily log line: posts the ts form to the operator's script.
void Publishers::runScript(const StationSnapshot& snapshot) {
    const SettingsPtr settings = host_.currentSettings();
    const AppSettings& s = *settings;
    ScriptPost post;
    post.url = s.PHPurl;
    post.form = tsForm(snapshot);
    post.form.user = s.Username;
    post.form.pass = s.Password;
    post.form.lastName = "ti";
    post.form.lastValue = s.TouchInterval;
    post.sendDetail = s.SendDetail;
    if (s.SendDetail) post.rows = detailRows(snapshot, kScriptDetailRows);
    post.markerMissing = scriptMarkerMissing_.load();
    post.waitSeconds = s.TouchInterval;
    post.caFile = host_.tlsCaFile();
    post.abandon = &host_.closingFlag();

    ServiceHooks hooks;
    hooks.status = [this](const std::string& w) {
        host_.setServiceWord(ServiceKind::Script, w, false);
    };
    hooks.progress = [this](const std::string& w) {
        host_.setServiceWord(ServiceKind::Script, w, true);
    };
    hooks.statusLine = [this](const std::string& text) { host_.setStatusLine(text); };
    hooks.serviceError = [this] { host_.serviceError(ServiceKind::Script); };
    scriptMarkerMissing_.store(postToScript(post, hooks));
}

// Last step of a cycle: builds and uploads the template page when `changed`.
void Publishers::runFtp(const StationSnapshot& snapshot, bool changed) {
    const SettingsPtr settings = host_.currentSettings();
    const AppSettings& s = *settings;
    FtpJob job;
    job.target.server = s.FtpServer;
    job.target.port = s.FtpPort;
    job.target.user = s.FtpUser;
    job.target.password = s.FtpPass;
    job.target.folder = s.FtpFolder;
    job.target.file = s.FtpFile;
    // A dead server may hold the cycle only for a bounded time.
    job.target.waitSeconds = std::clamp(s.TouchInterval, 5, 60);
    job.target.abandon = &host_.closingFlag();
    job.templatePath = s.FtpTemplate;
    job.changed = changed;
    job.previousStatus = host_.serviceWordOf(ServiceKind::Ftp);
    job.values.song = snapshot.totals.defaultSong;
    for (int i = 0; i < 20; ++i)
        job.values.history[static_cast<std::size_t>(i)] = snapshot.history.slot(i + 1).title;
    job.values.historyCount = snapshot.history.count();
    job.values.listeners = snapshot.sums.listeners;
    job.values.maxListeners = snapshot.sums.capacity;
    const int def = snapshot.defaultServer;
    if (def >= 0 && static_cast<std::size_t>(def) < snapshot.servers.size()) {
        const auto at = static_cast<std::size_t>(def);
        job.values.description = snapshot.servers[at].description;
        job.values.status = snapshot.cells[at][static_cast<std::size_t>(Column::Status)];
    }

    ServiceHooks hooks;
    hooks.status = [this](const std::string& w) {
        host_.setServiceWord(ServiceKind::Ftp, w, false);
    };
    hooks.progress = [this](const std::string& w) {
        host_.setServiceWord(ServiceKind::Ftp, w, true);
    };
    hooks.serviceError = [this] { host_.serviceError(ServiceKind::Ftp); };
    publishFtp(job, hooks);
}

void Publishers::startLogReport() {
    host_.startService([this] {
        if (!logBusy_.exchange(true)) {
            runLogReport(*host_.freshSnapshot());
            logBusy_.store(false);
        }
    });
}

// On its own thread every OnlineLogTouchInterval ticks; logBusy is held meanwhile.
void Publishers::runLogReport(const StationSnapshot& snapshot) {
    const SettingsPtr settings = host_.currentSettings();
    const AppSettings& s = *settings;
    const auto setStatus = [this](const std::string& w) {
        host_.setServiceWord(ServiceKind::LogService, w, false);
    };
    // Nothing leaves the station before the operator names the service's host.
    if (s.LogServiceHost.empty()) {
        setStatus("Disabled");
        return;
    }
    if (logServiceHostProblem(s.LogServiceHost)) {
        const std::string text = "Invalid Log Service Host: " + urlOrigin(s.LogServiceHost);
        host_.setStatusLine(text);
        setStatus(text);
        return;
    }
    LogReport report;
    report.endpoint = cutLogServiceHost(s.LogServiceHost);
    report.caFile = host_.tlsCaFile();
    report.form = tsForm(snapshot);
    if (s.LogAccount) {
        report.form.user = s.Username;
        report.form.pass = s.Password;
    }
    report.form.lastName = "rle";
    report.form.lastValue = s.Rle ? 1 : 0;
    report.rows = detailRows(snapshot, kLogDetailRows);
    report.waitSeconds = options_.logServiceWaitSeconds;
    report.abandon = &host_.closingFlag();

    ServiceHooks hooks;
    hooks.status = setStatus;
    hooks.statusLine = [this](const std::string& text) { host_.setStatusLine(text); };
    hooks.progress = [this](const std::string& w) {
        host_.setServiceWord(ServiceKind::LogService, w, true);
    };
    hooks.progressLine = [this](const std::string& text) { host_.setStatusProgress(text); };
    const std::int32_t interval = touchLogService(report, hooks);

    // The service may hand out a new report interval; it is kept in the settings file.
    if (interval != 0) host_.reportInterval(interval);
}

}  // namespace zarnik

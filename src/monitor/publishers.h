#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>

#include "model/station_snapshot.h"
#include "monitor/station_view.h"

namespace zarnik {

struct TsForm;

// What the publishers need of the station that runs them.
class PublisherHost {
  public:
    virtual ~PublisherHost() = default;
    virtual SettingsPtr currentSettings() const = 0;
    virtual std::int64_t now() const = 0;  // seconds since 1970
    // Runs `job` on a worker the station counts among its busy services; false when none
    // could be started.
    virtual bool startService(std::function<void()> job) = 0;
    // Set once the station closes down; long sends watch it to give up.
    virtual const std::atomic<bool>& closingFlag() const = 0;
    virtual std::string serviceWordOf(ServiceKind kind) const = 0;
    virtual void setServiceWord(ServiceKind kind, const std::string& word, bool progress) = 0;
    virtual void serviceError(ServiceKind kind) = 0;
    virtual void setStatusLine(const std::string& text) = 0;
    virtual void setStatusProgress(const std::string& text) = 0;
    virtual void requestPublish() = 0;
    virtual SnapshotPtr freshSnapshot() = 0;
    // The log service handed out a report interval; the station keeps it.
    virtual void reportInterval(int seconds) = 0;
    // The file of trusted authorities for https peers.
    virtual std::string tlsCaFile() const = 0;
};

// Where the publishers write and how long they wait.
struct PublisherOptions {
    std::filesystem::path logsDir;  // the daily log's folder; empty: no daily log
    int logServiceWaitSeconds = 10;
};

// What leaves the station after a cycle and between cycles: the daily log line, the post to the
// operator's script, the FTP page and the log-service report. Each reads a published snapshot,
// so what it sends is what the pages showed at that moment, and reports through the station's
// status words and status line. Runs on the worker of the cycle or report that calls it; sees
// the station only through its PublisherHost.
class Publishers {
  public:
    Publishers(PublisherHost& host, PublisherOptions options)
        : host_(host), options_(std::move(options)) {}
    Publishers(const Publishers&) = delete;
    Publishers& operator=(const Publishers&) = delete;

    // After a cycle's sums, with the snapshot published at its end: the daily log line at once,
    // then the script post and the FTP page (built and uploaded only when the sums or the song
    // `changed`) on a worker of their own, so that a slow script or FTP server never holds the
    // cycle past the next start. Posts still running when the next cycle ends send that cycle's
    // snapshot next, skipping any older one that waited.
    void afterCycle(SnapshotPtr snapshot, bool changed);
    // Starts a log-service report on a worker, unless one still runs.
    void startLogReport();

    // Today's daily log, once its first line is written.
    std::filesystem::path currentLogPath() const;

  private:
    TsForm tsForm(const StationSnapshot& snapshot) const;  // the parts both services send
    void writeLogLine(const StationSnapshot& snapshot);
    // The posts and uploads that wait, one cycle's after another, on the sending worker.
    void sendWaiting();
    void runScript(const StationSnapshot& snapshot);
    void runFtp(const StationSnapshot& snapshot, bool changed);
    void runLogReport(const StationSnapshot& snapshot);

    PublisherHost& host_;
    const PublisherOptions options_;
    // The script's last reply with data lacked the marker: the next post is "cmd=ts" alone.
    std::atomic<bool> scriptMarkerMissing_{false};
    std::atomic<bool> logBusy_{false};
    mutable std::mutex logPathMutex_;
    std::filesystem::path currentLogPath_;
    // The daily log could not be written: said once, and again only after it recovered.
    bool dailyLogFailing_ = false;  // cycle worker (one cycle at a time)

    std::mutex sendMutex_;  // the three below
    SnapshotPtr sendNext_;  // the cycle whose posts go next; none when nothing waits
    bool sendChanged_ = false;
    bool sending_ = false;  // a sending worker runs
};

}  // namespace zarnik

/*
 * Joins the station to the five host interfaces used by its probes, check cycle, publishers,
 * settings applier and web control. A single object inherits them all and forwards each call to
 * the Station it was built with, mostly to a member of the same name. It keeps only a reference,
 * so it must not outlive that station. A few methods add a step of their own: askCredentials gives
 * nothing while closing or without a view, cycleEnded hands the end-of-cycle snapshot to the
 * publishers before telling the view, and reportInterval saves only when the settings took the
 * interval.
 */
#pragma once

// The station's side of its parts' hosts and of the probes' host: each call goes to the
// station's own members. Only station*.cpp include this.

#include "monitor/alert_webhook.h"
#include "monitor/check_cycle.h"
#include "monitor/publishers.h"
#include "monitor/settings_applier.h"
#include "monitor/station.h"
#include "monitor/web_service_control.h"

namespace zarnik {

class Station::Hosts final : public ProbeHost,
                             public CycleHost,
                             public PublisherHost,
                             public SettingsHost,
                             public WebControlHost {
  public:
    explicit Hosts(Station& station) : s_(station) {}

    // --- ProbeHost ---
    int touchInterval() const override { return s_.touchInterval(); }
    RowHandle findRow(const std::string& text) const override { return s_.list_.findRow(text); }
    std::string authListGet(const std::string& key, const std::string& def) override {
        return s_.authListGet(key, def);
    }
    void authListSet(const std::string& key, const std::string& value) override {
        s_.authListSet(key, value);
    }
    std::optional<Credentials> askCredentials(const RowHandle&,
                                              const std::string& address) override {
        // Repeats the station's own check rather than forwarding, so no dialog is asked for once
        // closing has begun or when there is no front end.
        if (s_.closing_.load() || !s_.options_.view) return std::nullopt;
        return s_.options_.view->askCredentials(address);
    }
    std::string live365Host() const override { return s_.options_.live365Host; }
    void probeSong(const RowHandle& row, const std::string& song) override {
        s_.probeSong(row, song);
    }
    void rowUpdated(const RowHandle& row) override { s_.rowUpdated(row); }
    int authPauseMs() const override { return s_.options_.authPauseMs; }
    std::string tlsCaFile() const override { return s_.settings_->tlsCaFile(); }
    std::chrono::steady_clock::time_point checkEnds() const override {
        return s_.cycle_->probesEnd();
    }

    // --- CycleHost ---
    std::vector<RowHandle> rows() const override { return s_.list_.rows(); }
    bool closing() const override { return s_.closing_.load(); }
    // The same object serves as the probes' host, so the cycle gets this one back.
    ProbeHost& probeHost() override { return *this; }
    std::int32_t tickTime() const override { return s_.clockNow_.load(); }
    void requestPublish() override { s_.requestPublish(); }
    void cycleResults(const std::vector<AlertRow>& rows) override {
        // The alert settings are rebuilt from the current settings on each call, so a settings
        // change applies to the next cycle's results.
        s_.alerts_->cycleResults(rows, alertSettingsOf(*currentSettings(), s_.options_.stationDir),
                                 s_.now());
    }
    void cycleSummed(const CycleSums& sums) override {
        s_.board_->cycleSummed(sums, *currentSettings());
    }
    void cycleEnded(bool changed, std::uint64_t touchCount, const CycleSums& sums) override {
        // The publishers take the snapshot the web shows for this cycle, sums included. The
        // daily log line is written now; the posts and the upload go on beside the next cycle.
        s_.publishers_->afterCycle(s_.publishEndOfCycle(), changed);
        // The view hears of the cycle only after the publishers have taken its snapshot.
        s_.view([&](StationView& v) {
            v.cycleDone(touchCount, sums.listeners, sums.capacity, sums.offline);
        });
    }

    // --- PublisherHost ---
    SettingsPtr currentSettings() const override { return s_.settings_->current(); }
    std::int64_t now() const override { return s_.now(); }
    bool startService(std::function<void()> job) override {
        return s_.startService(std::move(job));
    }
    const std::atomic<bool>& closingFlag() const override { return s_.closing_; }
    std::string serviceWordOf(ServiceKind kind) const override { return s_.serviceWordOf(kind); }
    void setServiceWord(ServiceKind kind, const std::string& word, bool progress) override {
        s_.setServiceWord(kind, word, progress);
    }
    void serviceError(ServiceKind kind) override { s_.serviceError(kind); }
    void setStatusLine(const std::string& text) override { s_.setStatusLine(text); }
    void setStatusProgress(const std::string& text) override { s_.setStatusProgress(text); }
    SnapshotPtr freshSnapshot() override { return s_.freshSnapshot(); }
    void reportInterval(int seconds) override {
        // The station's settings are saved only when takeReportInterval returns true.
        if (s_.settings_->takeReportInterval(seconds)) s_.save();
    }

    // --- SettingsHost ---
    void settingsChanged(const SettingsPtr& settings) override {
        // Alerts still waiting go where the settings now say, not where they said when queued.
        s_.alerts_->retarget(alertSettingsOf(*settings, s_.options_.stationDir));
        s_.requestPublish();
    }
    void restartWebService() override {
        // Stop then start. startWebService also shuts down any server still running before it
        // starts again.
        s_.stopWebService();
        s_.startWebService();
    }
    void snapColumns() override {
        s_.view([](StationView& v) { v.snapColumns(); });
    }
    void trayMode(int sysDisp) override { s_.showTrayMode(sysDisp); }

    // --- WebControlHost ---
    SnapshotPtr snapshot() const override { return s_.snapshot(); }
    void post(std::function<void()> fn) override { s_.post(std::move(fn)); }
    std::string runWebCommand(const WebCommand& command) override {
        return s_.runWebCommand(command);
    }

  private:
    // A reference, not owned; every call goes through it.
    Station& s_;
};

}  // namespace zarnik

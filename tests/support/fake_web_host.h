#pragma once

// A web service host whose snapshot, history and settings a test sets (no password by default),
// recording the administration commands it is handed.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "model/sums.h"
#include "web/web_host.h"

namespace zarnik::test {

class FakeWebHost : public WebHost {
  public:
    SnapshotPtr snapshot() const override {
        std::lock_guard lock(mutex_);
        return snap_;
    }
    WebSettings settings() const override {
        std::lock_guard lock(mutex_);
        return settings_;
    }
    AppSettings stationSettings() const override {
        std::lock_guard lock(mutex_);
        return appSettings_;
    }
    bool runCommand(const WebCommand& c, std::string& why) override {
        std::lock_guard lock(mutex_);
        commands.push_back(c);
        why = refusal;
        return true;
    }

    void setServers(std::vector<ServerEntry> servers, int def = 0, int touch = 30) {
        std::lock_guard lock(mutex_);
        auto next = std::make_shared<StationSnapshot>(*snap_);
        next->setServers(servers);
        next->sums = sumListed(next->servers, snap_->sums.peak);  // as the station publishes
        next->defaultServer = def;
        next->touchInterval = touch;
        ++next->serial;
        snap_ = std::move(next);
    }
    void setLogging(bool on) {
        std::lock_guard lock(mutex_);
        auto next = std::make_shared<StationSnapshot>(*snap_);
        next->logging = on;
        ++next->serial;
        snap_ = std::move(next);
    }
    void setLogPath(std::string path) {
        std::lock_guard lock(mutex_);
        auto next = std::make_shared<StationSnapshot>(*snap_);
        next->currentLogPath = std::move(path);
        ++next->serial;
        snap_ = std::move(next);
    }
    // The totals a finished check cycle leaves in the snapshot, and the peak shown so far.
    void setFigures(ListTotals totals, std::int64_t peak) {
        std::lock_guard lock(mutex_);
        auto next = std::make_shared<StationSnapshot>(*snap_);
        next->totals = std::move(totals);
        next->sums.peak = peak;
        ++next->serial;
        snap_ = std::move(next);
    }
    void setSettings(WebSettings s) {
        std::lock_guard lock(mutex_);
        settings_ = std::move(s);
    }
    void setStationSettings(AppSettings s) {
        std::lock_guard lock(mutex_);
        appSettings_ = std::move(s);
    }
    void setHistory(SongHistory h) {
        std::lock_guard lock(mutex_);
        auto next = std::make_shared<StationSnapshot>(*snap_);
        next->history = std::move(h);
        ++next->serial;
        snap_ = std::move(next);
    }

    std::vector<WebCommand> commands;
    std::string refusal;  // what every command is refused with; empty: carried out

  private:
    mutable std::mutex mutex_;
    SnapshotPtr snap_ = std::make_shared<const StationSnapshot>();
    AppSettings appSettings_;
    WebSettings settings_ = [] {
        WebSettings s;
        s.authorizeAll = false;  // most tests look at pages, not at the password
        return s;
    }();
};

}  // namespace zarnik::test

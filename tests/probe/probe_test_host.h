#pragma once

// A ProbeHost for tests: a list of its own, an AuthList in memory, scripted answers to the
// credentials question, and counters of what the probe told it.

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "model/server_list.h"
#include "probe/cancel_token.h"
#include "probe/probe.h"

namespace zarnik::test {

class TestProbeHost : public ProbeHost {
  public:
    ServerList list;
    int touch = 5;
    int pauseMs = 0;
    std::string live365 = "127.0.0.1:1";

    RowHandle add(const std::string& address) {
        list.add(address);
        return list.findRow(normalizeAddress(address));
    }
    void setAuth(const std::string& key, const std::string& value) {
        std::lock_guard lock(mutex_);
        auth_[key] = value;
    }
    std::string auth(const std::string& key) {
        std::lock_guard lock(mutex_);
        auto it = auth_.find(key);
        return it == auth_.end() ? std::string() : it->second;
    }
    // Answers given in order; once they run out the host has nobody to ask.
    void answer(std::optional<Credentials> c) {
        std::lock_guard lock(mutex_);
        answers_.push_back(std::move(c));
    }
    int asked() const { return asked_.load(); }
    int updates() const { return updates_.load(); }
    std::vector<std::string> songs() {
        std::lock_guard lock(mutex_);
        return songs_;
    }

    int touchInterval() const override { return touch; }
    RowHandle findRow(const std::string& text) const override { return list.findRow(text); }
    std::string authListGet(const std::string& key, const std::string& def) override {
        std::lock_guard lock(mutex_);
        auto it = auth_.find(key);
        return it == auth_.end() ? def : it->second;
    }
    void authListSet(const std::string& key, const std::string& value) override {
        setAuth(key, value);
    }
    std::optional<Credentials> askCredentials(const RowHandle&, const std::string&) override {
        ++asked_;
        std::lock_guard lock(mutex_);
        if (answers_.empty()) return std::nullopt;
        auto c = answers_.front();
        answers_.pop_front();
        return c;
    }
    std::string live365Host() const override { return live365; }
    void probeSong(const RowHandle&, const std::string& song) override {
        std::lock_guard lock(mutex_);
        songs_.push_back(song);
    }
    void rowUpdated(const RowHandle&) override { ++updates_; }
    int authPauseMs() const override { return pauseMs; }

  private:
    std::mutex mutex_;
    std::map<std::string, std::string> auth_;
    std::deque<std::optional<Credentials>> answers_;
    std::vector<std::string> songs_;
    std::atomic<int> asked_{0}, updates_{0};
};

// A copy of a row taken under its guard.
inline RowView snapshot(const RowHandle& row) {
    std::lock_guard lock(row->listGuard);
    return RowView{row->cells, row->icon, row->entry};
}

// Probes `row` on the calling thread and returns what the row holds afterwards.
inline RowView probe(TestProbeHost& host, const RowHandle& row) {
    CancelToken cancel;
    runProbe(host, row, cancel);
    return snapshot(row);
}

inline const std::string& cell(const RowView& v, Column c) {
    return v.cells[static_cast<std::size_t>(c)];
}

}  // namespace zarnik::test

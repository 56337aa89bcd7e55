#pragma once

// A station on a manual clock with scripted probes, a recording view, a counting store and a
// temporary station directory.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "monitor/station.h"
#include "probe/probe_loop.h"
#include "support/temp_dir.h"

// Cases name only the fields of a FakeServer they care about.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace zarnik::testing {

template <class Pred>
bool waitFor(Pred pred, int timeoutMs = 10000) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

using test::TempDir;

// For scripted probes: waits on the loop, never blocking its thread (which would stall every
// probe on it), until `more` turns false or the probe is cancelled. Callers pass a named
// function: GCC 12 may destroy a temporary in a co_await expression twice.
inline Task<void> awaitWhile(ProbeLoop& loop, const CancelToken& cancel,
                             const std::function<bool()>& more) {
    while (more() && !cancel.cancelled())
        co_await loop.sleepUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(1),
                                 &cancel);
}

// What one scripted server answers. `hang`: the probe never ends until cancelled.
struct FakeServer {
    std::string listeners = "0";
    std::string maxListeners = "0";
    std::string bitrate = "0";
    std::string status = "Online";
    std::string song;
    bool hang = false;
    // Set: the probe first clears the listeners as a real one does when a reply arrives, tells
    // the station, and reads its figures only once this is false.
    std::shared_ptr<std::atomic<bool>> hold;
};

// Probes that answer from a table keyed by address, as a real probe would write them.
class FakeProbes {
  public:
    void set(const std::string& address, FakeServer s) {
        std::lock_guard lock(mutex_);
        servers_[address] = std::move(s);
    }
    int started() const { return started_.load(); }
    int running() const { return running_.load(); }
    // Probes that cleared their row's figure and wait on their `hold`: the in-between state
    // that snapshots hide while a row is under check.
    int holding() const { return holding_.load(); }
    // Probes of `address` that wrote their reading and ended.
    int finished(const std::string& address) {
        std::lock_guard lock(mutex_);
        auto it = finished_.find(address);
        return it == finished_.end() ? 0 : it->second;
    }

    // The probe the station runs for each row. Not a coroutine itself: the coroutine is a
    // member, so that its frame holds `this` rather than the address of a closure.
    ProbeFn probe() {
        return [this](ProbeLoop& loop, ProbeHost& host, RowHandle row, CancelToken& cancel) {
            return run(loop, host, std::move(row), cancel);
        };
    }

  private:
    Task<void> run(ProbeLoop& loop, ProbeHost& host, RowHandle row, CancelToken& cancel) {
        ++started_;
        // Counted down also when the engine ends with the probe still suspended, which
        // destroys its frame.
        struct Running {
            std::atomic<int>& count;
            explicit Running(std::atomic<int>& c) : count(c) { ++count; }
            ~Running() { --count; }
        } running(running_);
        co_await answer(loop, host, row, cancel);
    }

    Task<void> answer(ProbeLoop& loop, ProbeHost& host, const RowHandle& row, CancelToken& cancel) {
        std::string address;
        {
            std::lock_guard guard(row->listGuard);
            if (cancel.cancelled()) co_return;
            row->entry.probeState = "CHECK";
            row->entry.status = "Checking...";
            row->cell(Column::Status) = "Checking...";
            address = row->cell(Column::Server);
            row->entry.address = address;
        }
        FakeServer s;
        {
            std::lock_guard lock(mutex_);
            s = servers_[address];
        }
        if (s.hang) {
            const std::function<bool()> forever = [] { return true; };
            co_await awaitWhile(loop, cancel, forever);
        }
        if (s.hold) {
            {
                std::lock_guard guard(row->listGuard);
                row->entry.listeners = Figure::read("0");
            }
            host.rowUpdated(row);
            ++holding_;
            const std::function<bool()> held = [hold = s.hold] { return hold->load(); };
            co_await awaitWhile(loop, cancel, held);
        }
        {
            std::lock_guard guard(row->listGuard);
            if (cancel.cancelled()) co_return;
            row->entry.listeners = Figure::read(s.listeners);
            row->entry.maxListeners = Figure::read(s.maxListeners);
            row->entry.bitrate = Figure::read(s.bitrate);
            row->entry.status = s.status;
            row->entry.currentSong = s.song;
            row->cell(Column::Status) = s.status;
        }
        host.probeSong(row, s.song);
        {
            std::lock_guard guard(row->listGuard);
            if (cancel.cancelled()) co_return;
            row->entry.probeState.clear();
        }
        std::lock_guard lock(mutex_);
        ++finished_[address];
    }

    std::mutex mutex_;
    std::map<std::string, FakeServer> servers_;
    std::map<std::string, int> finished_;
    std::atomic<int> holding_{0};
    std::atomic<int> started_{0};
    std::atomic<int> running_{0};
};

// Lists `addresses` as a loaded list file would, without saving.
inline void listRows(Station& station, const std::vector<std::string>& addresses) {
    station.loadList([&](ServerList& list, ListTotals&) {
        for (const auto& address : addresses) list.add(address);
    });
}

class RecordingView : public StationView {
  public:
    struct Balloon {
        std::string text, title;
        BalloonIcon icon;
        int seconds;
    };
    void trayIcon(TrayIconSet set, int index) override {
        std::lock_guard lock(mutex);
        icons.emplace_back(set, index);
    }
    void trayTip(const std::string& text) override {
        std::lock_guard lock(mutex);
        tips.push_back(text);
    }
    void trayBalloon(const std::string& text, const std::string& title, BalloonIcon icon,
                     int seconds) override {
        std::lock_guard lock(mutex);
        balloons.push_back({text, title, icon, seconds});
    }
    void countdownFrame(int frame) override {
        std::lock_guard lock(mutex);
        frames.push_back(frame);
    }
    void listenerField(const std::string& text) override {
        std::lock_guard lock(mutex);
        fields.push_back(text);
    }
    void nowPlaying(const std::string& song) override {
        std::lock_guard lock(mutex);
        songs.push_back(song);
    }
    void showRow(int index) override {
        std::lock_guard lock(mutex);
        shownRows.push_back(index);
    }
    void serviceStatus(ServiceKind kind, const std::string& word, bool progress) override {
        std::lock_guard lock(mutex);
        if (!progress) words.emplace_back(kind, word);
    }
    void statusLine(const std::string& text) override {
        std::lock_guard lock(mutex);
        statusLines.push_back(text);
    }
    bool windowShown() const override { return shown; }
    // The status icon's frame as last told; -1: none yet.
    int lastFrame() {
        std::lock_guard lock(mutex);
        return frames.empty() ? -1 : frames.back();
    }
    // How many status lines so far hold `text`.
    int statusLinesWith(const std::string& text) {
        std::lock_guard lock(mutex);
        return static_cast<int>(
            std::count_if(statusLines.begin(), statusLines.end(),
                          [&](const std::string& l) { return l.find(text) != std::string::npos; }));
    }

    std::mutex mutex;
    std::vector<int> shownRows;
    std::vector<std::pair<TrayIconSet, int>> icons;
    std::vector<std::string> tips, fields, songs, statusLines;
    std::vector<Balloon> balloons;
    std::vector<int> frames;
    std::vector<std::pair<ServiceKind, std::string>> words;  // settled service words, in order
    std::atomic<bool> shown{true};
};

class CountingStore : public StationStore {
  public:
    bool save(const AppSettings&, ServerList& list, const ListTotals&, std::string* why) override {
        std::lock_guard lock(mutex_);
        ++saves;
        lastCount = list.size();
        if (failWith_.empty()) return true;
        if (why) *why = failWith_;
        return false;
    }
    void saveSession(const AppSettings&, ServerList&, const ListTotals& totals) override {
        std::lock_guard lock(mutex_);
        ++sessionSaves;
        lastSessionTotals = totals;
    }
    std::string authListGet(const std::string&, const std::string& def) override { return def; }
    void authListSet(const std::string&, const std::string&) override {}
    ListTotals sessionTotals() {
        std::lock_guard lock(mutex_);
        return lastSessionTotals;
    }
    std::atomic<int> saves{0};
    std::atomic<int> sessionSaves{0};
    std::size_t lastCount = 0;
    ListTotals lastSessionTotals;
    // Not empty: every save fails with this reason.
    void failWith(std::string why) {
        std::lock_guard lock(mutex_);
        failWith_ = std::move(why);
    }

  private:
    std::mutex mutex_;
    std::string failWith_;
};

class StationTest : public ::testing::Test {
  protected:
    void SetUp() override { std::filesystem::create_directory(dir.path / "logs"); }

    // The options every station here is built with: the fake clock, probes, store and view.
    StationOptions baseOptions() {
        StationOptions o;
        o.clock = &clock;
        o.probe = probes.probe();
        o.store = &store;
        o.view = &view;
        o.logsDir = dir.path / "logs";
        o.probeGapMs = 1;
        return o;
    }
    // Builds the station; settings may be changed before.
    void start(AppSettings s = {}) {
        StationOptions o = baseOptions();
        // No reports unless a test gives its own log service.
        if (!logServiceHost.empty()) s.LogServiceHost = logServiceHost;
        o.logServiceWaitSeconds = logServiceWaitSeconds;
        station = std::make_unique<Station>(std::move(o));
        station->setSettings(s);
    }
    void addRows(const std::vector<std::pair<std::string, FakeServer>>& rows) {
        for (const auto& [address, server] : rows) {
            probes.set(address, server);
            listRows(*station, {address});
        }
    }
    void ticks(int n) {
        for (int i = 0; i < n; ++i) station->tick();
    }
    // Waits for the cycles and reports started so far to end.
    void settle() { ASSERT_TRUE(station->waitIdle(20000)); }
    std::uint64_t touches() const { return station->freshSnapshot()->totals.touchCount; }
    std::vector<std::string> logLines() {
        std::vector<std::string> lines;
        for (const auto& f : std::filesystem::directory_iterator(dir.path / "logs")) {
            std::ifstream in(f.path(), std::ios::binary);
            std::string line;
            while (std::getline(in, line)) lines.push_back(line);
        }
        return lines;
    }

    TempDir dir;
    ManualClock clock{1'772'442'303};  // 2026-03-02 09:05:03 UTC
    std::string logServiceHost;
    int logServiceWaitSeconds = 10;
    FakeProbes probes;
    RecordingView view;
    CountingStore store;
    std::unique_ptr<Station> station;
};

}  // namespace zarnik::testing

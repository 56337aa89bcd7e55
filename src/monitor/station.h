#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "model/app_settings.h"
#include "model/playlist.h"
#include "model/server_list.h"
#include "model/station_dir.h"
#include "model/station_snapshot.h"
#include "model/totals.h"
#include "monitor/clock.h"
#include "monitor/probe_fn.h"
#include "monitor/station_view.h"
#include "monitor/status_board.h"
#include "web/web_host.h"

namespace zarnik {

class AlertWebhook;
class CheckCycle;
class Publishers;
class SettingsApplier;
class SnapshotBuilder;
class StatusBoard;
class WebServiceControl;
struct CycleSums;

// Where the station keeps its settings and session. The station calls it on its own thread.
class StationStore {
  public:
    virtual ~StationStore() = default;
    // Writes the settings file and then the session file (list, default row, totals); false
    // with the reason in *why when they could not be written.
    virtual bool save(const AppSettings& settings, ServerList& list, const ListTotals& totals,
                      std::string* why) = 0;
    // Writes the session file alone, for the periodic save of the totals. Called on a worker
    // thread, never at the same time as save().
    virtual void saveSession(const AppSettings& settings, ServerList& list,
                             const ListTotals& totals) {
        save(settings, list, totals, nullptr);
    }
    // "AuthList" section of the settings file; called from the probe engine's threads.
    virtual std::string authListGet(const std::string& key, const std::string& def) = 0;
    virtual void authListSet(const std::string& key, const std::string& value) = 0;
};

struct StationOptions {
    Clock* clock = nullptr;  // nothing: the system clock
    // Every probe of a cycle runs as a coroutine on the station's probe engine (a few event
    // loops). Empty: the real probe; given: scripted probes.
    ProbeFn probe;
    StationStore* store = nullptr;  // nothing: settings and session are not kept
    StationView* view = nullptr;
    std::filesystem::path logsDir;  // the daily log's folder; empty: no daily log
    std::string live365Host = "www.live365.com:80";
    int logServiceWaitSeconds = 10;  // for the first reply data, and again for the rest
    int probeGapMs = 10;             // pause between two probe starts...
    // ...but no cycle spreads its starts over more than this. A loop starts its connects as
    // fast as it can make them, so by default there is no pause.
    int loopSpreadMs = 0;
    int authPauseMs = 1000;
    // With Ssd on, the totals are saved this often (ticks while logging), so that a crash
    // loses at most this much of them.
    int statsSaveSeconds = 60;
    // The station directory: the web service keeps its log ("RIZoriru.log") there. Empty: none.
    std::filesystem::path stationDir;
    std::string webBindAddress;  // empty: every interface
    // Folder of the media directory service. Empty: the one "media_server.txt" in the station
    // directory names, read at each start of the web service.
    std::string webMediaRoot;
};

// The station: the server list, the thread that alone changes its structure, and the parts it
// owns - the check cycle with its sums, the publishers, the web service's control and the
// settings. The station thread runs the queue of commands from every front end, the one-second
// tick and Start/Stop Log, and publishes a StationSnapshot after every change; readers read only
// snapshots. Check cycles and log-service reports run on worker threads of their own, probes as
// coroutines on the probe engine's loops.
class Station {
  public:
    explicit Station(StationOptions options);
    ~Station();
    Station(const Station&) = delete;
    Station& operator=(const Station&) = delete;

    // Runs `fn` on the station thread and waits for it (runs at once on that thread).
    void call(const std::function<void()>& fn);

    // --- state (any thread) ---
    // Takes a whole set of settings as read from the settings file (start-up), with no step of
    // applying them; readers find it in the snapshot at once.
    void setSettings(const AppSettings& s);
    // Loading a session: the totals are taken and published at once (station thread).
    void setTotals(const ListTotals& t);
    // The station as last published (any thread). The station thread publishes a new one
    // after every change, at most kPublishDelayMs later; the tick, commands from a front end and
    // Start/Stop Log publish at once.
    SnapshotPtr snapshot() const;
    // Publishes what is still pending first, so that a front end that asks right after a
    // change sees it. Waits for the station thread.
    SnapshotPtr freshSnapshot();
    static constexpr int kPublishDelayMs = 200;

    void setLogStatus(const std::string& s) { setServiceWord(ServiceKind::LogService, s, false); }
    void setStatusLine(const std::string& text);
    // Frame 0..10 of the status icon (and of the tray in display mode 1); others are ignored.
    void setCountdownFrame(int frame);

    // --- web service ---
    // (Re)starts the web service on `WebAdminPort`, or leaves it stopped for port 0, and sets
    // webStatus ("Enabled (N users)", "Socket Error", "Disabled"). False when it could not
    // listen; webServiceError() then says why. Any thread, the station thread included.
    bool startWebService();
    void stopWebService();
    std::string webServiceError() const;
    // The port the web service listens on, or 0 while it is stopped.
    int webServicePort() const;
    // What the last start made of the media folder: where it serves from, or why it is off.
    // Empty when no media folder is configured.
    std::string mediaStatus() const;
    const std::filesystem::path& stationDir() const { return options_.stationDir; }
    // What the web service reads from the station, and its way to run commands on the station
    // thread.
    WebHost& webHost();

    // --- scheduler ---
    void toggleLogging();  // Start/Stop Log
    // One timer tick, for clocks that do not tick by themselves.
    void tick();
    // A list was loaded (Open, dropped files): a cycle follows on the second tick.
    void cycleSoon();
    bool cycleBusy() const;
    int skippedStarts() const;
    // The station's clock now (seconds since 1970), for readers that stamp what they show.
    std::int64_t now() const { return clock_->now(); }
    // Waits until no cycle or log-service report is running; false on time-out.
    bool waitIdle(int timeoutMs);

    // --- list commands, run on the station thread and saved ---
    bool removeServer(int index);  // false: no such row
    ServerList::AddResult addServer(const std::string& text, int* existing = nullptr);
    ServerList::EditResult editServer(int index, const std::string& text);
    bool setDefaultServer(int index);  // false: no such row
    // Numeric query: selector 0 version, 100 rows, 101 default row, 102 listeners,
    // 103 capacity, 104 bitrate; -1 for anything else.
    std::int32_t query(int selector, int row);
    // Saves settings and session now (station thread); false when they could not be written.
    bool save();
    // Why the latest save failed, empty when it succeeded: read on the station thread (in
    // call()) right after a command, to tell its sender that the change is not kept.
    const std::string& saveFailure() const { return saveFailure_; }

    // --- desktop commands, run on the station thread and saved ---
    // The desktop shows a refused row itself, so these ask the view for no scrolling.
    // Add Server and Paste: saved in every case but an empty text or a full list.
    ServerList::AddResult desktopAdd(const std::string& text, int* existing = nullptr);
    // Edit Server and the in-place edit: only another row holding the text refuses.
    ServerList::EditResult desktopEdit(int index, const std::string& text, int* existing = nullptr);
    // Delete Server: removes the rows (any order) in one step.
    int removeRows(std::vector<int> rows);
    // Drag reorder (ServerList::move); returns the moved rows' new indices.
    std::vector<int> moveRows(const std::vector<int>& rows, int drop);
    // Open and dropped files: the list is replaced by the files' entries, a cycle follows on the
    // second tick, settings and session are saved. Files that yield no server address leave the
    // list and session as they are: false with the reason in *why.
    bool openFiles(const std::vector<std::filesystem::path>& files,
                   const std::function<void(const std::string&, const std::string&)>& sink,
                   std::string* why);
    // Authorization Settings: the row's credentials, kept in AuthList when `keep` is on and
    // cleared there when `kept` (the box as it was) is on and `keep` is off.
    void setCredentials(int index, const std::string& user, const std::string& password, bool keep,
                        bool kept);
    // Start-up (and benches): `source` fills the list and the totals, starting from the ones
    // kept, on the station thread; the station takes both and publishes them.
    void loadList(const std::function<void(ServerList&, ListTotals&)>& source);
    // Save List As: the list and totals to a list file; the result says what became of it.
    ListWriteResult saveListAs(const std::filesystem::path& path);
    // Play and Quick Play: the play file for a row, or an empty path when there is none.
    std::filesystem::path playFile(const StationDir& dir, int row, bool quick);

    // --- settings at run time ---
    // Takes over a whole new set of settings as the options dialog's OK does (see
    // SettingsApplier::apply), then saves settings and session. Runs on the station thread;
    // callers wait.
    void applySettings(const AppSettings& next, const AppSettings* opened = nullptr);

    // Close down as Exit does: no more ticks, probes cancelled, the running cycle released,
    // settings and session saved. Idempotent.
    void close();

    // What probes wait for a server, in seconds (the touch interval).
    int touchInterval() const;
    // The "AuthList" section of the settings file (any thread).
    std::string authListGet(const std::string& key, const std::string& def);
    void authListSet(const std::string& key, const std::string& value);
    // A row's fields were changed outside a probe: published with the next snapshot.
    void rowUpdated(const RowHandle& row);

  private:
    // The parts' and the probes' ways into the station (station_hosts.h).
    class Hosts;
    AppSettings settings() const;  // the set in force
    ListTotals totals() const;     // the cycle's sums as they are now
    std::string statusLineText() const;

    bool onStationThread() const;
    void threadMain();
    void post(std::function<void()> fn);
    // One tick; `due`: when it was due, from which a cycle it starts counts its time.
    void onCheckTimer(std::chrono::steady_clock::time_point due);
    // Runs `job` on a worker counted among the busy services that waitIdle and close wait for;
    // false when no thread could be started.
    bool startService(std::function<void()> job);
    void workerDone();
    void view(const std::function<void(StationView&)>& fn);
    // The station's reason when it refused the command; empty when carried out.
    std::string runWebCommand(const WebCommand& command);
    // Asks the station thread for a publish within kPublishDelayMs (any thread); changes that
    // come close together share one.
    void requestPublish();
    // Builds and publishes a snapshot now (station thread).
    void publishNow();
    void publish();
    // From a cycle's worker: publishes the end of the cycle on the station thread and returns
    // that snapshot.
    SnapshotPtr publishEndOfCycle();
    // The periodic save of the totals (Ssd), on a worker.
    void saveStatistics();
    void setStatusProgress(const std::string& text);  // the status line, while a service works
    // A service failed: the status line shows the service error text, countdown frame 9; the
    // service's next status word is the failure the view hears of.
    void serviceError(ServiceKind kind);
    // Sets a status word and tells the view when it changed; `progress` marks the words shown
    // only while a service works.
    void setServiceWord(ServiceKind kind, const std::string& word, bool progress);
    std::string serviceWordOf(ServiceKind kind) const;
    // The tray picture of a display mode, from the rows and sums as they are.
    void showTrayMode(int mode);
    void probeSong(const RowHandle& row, const std::string& currentSong);

    StationOptions options_;
    SystemClock systemClock_;
    Clock* clock_;

    // Structure changed on the station thread only; probes write their own rows' cells and
    // fields under each row's guard.
    ServerList list_;

    // Status words, status line, countdown and tray.
    std::unique_ptr<StatusBoard> board_;
    // The rows of each snapshot, shared where unchanged (station thread).
    std::unique_ptr<SnapshotBuilder> builder_;

    std::unique_ptr<Hosts> hosts_;
    std::unique_ptr<SettingsApplier> settings_;
    std::unique_ptr<CheckCycle> cycle_;
    std::unique_ptr<Publishers> publishers_;
    std::unique_ptr<WebServiceControl> web_;
    // Posts servers going offline and back, and services failing and recovering.
    std::unique_ptr<AlertWebhook> alerts_;

    // Every write of the settings and session files, so that an older state never lands
    // after a newer one.
    std::mutex saveMutex_;
    std::string saveFailure_;  // station thread
    int statsSaveTick_ = 0;    // station thread
    std::atomic<bool> statsSaving_{false};

    // Scheduler state.
    std::atomic<bool> loggingOn_{false};
    std::atomic<int> cycleTick_{0};
    std::atomic<int> logTick_{0};
    std::atomic<std::int32_t> clockNow_{0};
    std::atomic<bool> closing_{false};
    bool closed_ = false;

    // Worker threads (cycles, probes, reports) still running; the station outlives them all.
    std::mutex workersMutex_;
    std::condition_variable workersCv_;
    int workers_ = 0;
    int busyServices_ = 0;  // cycles and reports among them

    // The published snapshot, and the interval as of the last tick for the next one.
    mutable std::mutex snapshotMutex_;
    SnapshotPtr snapshot_;
    int publishedTouchInterval_ = 0;

    // The station thread and its queue, and when it publishes next (max(): nothing pending).
    std::mutex queueMutex_;
    std::chrono::steady_clock::time_point publishAt_ = std::chrono::steady_clock::time_point::max();
    std::condition_variable queueCv_;
    std::deque<std::function<void()>> queue_;
    bool stopThread_ = false;
    std::thread thread_;
};

}  // namespace zarnik

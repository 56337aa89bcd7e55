// The headless station: the station without a window, until SIGINT or SIGTERM.
#include <signal.h>
#include <sys/resource.h>

#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <ostream>
#include <thread>

#include "app/allocator.h"
#include "app/commands.h"
#include "app/demo_station.h"
#include "app/desktop_front_end.h"
#include "model/file_io.h"
#include "model/playlist.h"
#include "model/product.h"
#include "model/session_file.h"
#include "model/station_files.h"
#include "model/text.h"
#include "monitor/file_store.h"
#include "monitor/instance_lock.h"
#include "monitor/query_requests.h"
#include "monitor/query_socket.h"
#include "monitor/station.h"
#include "probe/net.h"
#include "web/web_password.h"
#include "zarnik_version.h"

namespace zarnik {

namespace {

// Writes what the window would show as time-stamped lines.
class ConsoleView : public StationView {
  public:
    explicit ConsoleView(std::ostream& out) : out_(out) {}

    void line(const std::string& text) {
        char stamp[32];
        std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
        std::lock_guard lock(mutex_);
        // Songs, names and server replies reach the terminal here: one line each, no escapes.
        out_ << "[" << stamp << "] " << blankControls(text) << std::endl;
    }

    // The service error text points at a window; serviceFailed says which service and why.
    void statusLine(const std::string& text) override {
        if (text != kServiceErrorText) line(text);
    }
    // A service at work shows in its final word; the steps on the way are not written.
    void statusProgress(const std::string&) override {}
    void serviceStatus(ServiceKind service, const std::string& word, bool progress) override {
        if (progress) return;
        const auto i = static_cast<std::size_t>(service);
        {
            std::lock_guard lock(mutex_);
            if (lastWords_[i] == word) return;
            lastWords_[i] = word;
            lastFailures_[i].clear();
        }
        line(std::string(kServiceNames[i]) + ": " + word);
    }
    // Once per failure: a service that keeps failing the same way is not repeated every cycle,
    // until it has worked in between or fails differently.
    void serviceFailed(ServiceKind service, const std::string& word) override {
        const auto i = static_cast<std::size_t>(service);
        {
            std::lock_guard lock(mutex_);
            if (lastFailures_[i] == word) return;
            lastFailures_[i] = word;
            lastWords_[i] = word;
        }
        line(std::string("Service error: ") + kServiceNames[i] + ": " + word);
    }
    void nowPlaying(const std::string& song) override { line("Now playing: " + song); }
    void message(const std::string& text, const std::string& caption) override {
        line(caption.empty() ? text : caption + ": " + text);
    }
    void logging(bool on) override { line(on ? "Logging started" : "Logging stopped"); }
    void trayBalloon(const std::string& text, const std::string& title, BalloonIcon, int) override {
        line(title + ": " + text);
    }
    // No window: alerts that the desktop shows in balloons while it is hidden are always
    // written (the Ebm setting still switches them off).
    bool windowShown() const override { return false; }
    void cycleDone(std::uint64_t touchCount, std::int64_t listeners, std::int64_t capacity,
                   int offline) override {
        line("Check " + std::to_string(touchCount) + ": " + std::to_string(listeners) + "/" +
             std::to_string(capacity) + " listeners, " + std::to_string(offline) + " offline");
    }

  private:
    static constexpr const char* kServiceNames[] = {"Web service", "Script service", "Log service",
                                                    "FTP"};
    std::ostream& out_;
    std::mutex mutex_;
    std::array<std::string, 4> lastWords_;
    std::array<std::string, 4> lastFailures_;
};

// SIGINT and SIGTERM are taken by sigwait on the main thread; every thread started later
// inherits the blocked mask.
// Why a list that exists could not be used, or nothing when it can.
std::string unusableListReason(SessionResult r) {
    switch (r) {
        case SessionResult::Ok:
            return {};
        case SessionResult::NotOpened:
            return "it cannot be read";
        case SessionResult::SignatureMismatch:
            return "it is not a Zarnik session file";
        case SessionResult::NewerVersion:
            return "it was written by a newer version of Zarnik";
        case SessionResult::FileError:
            return "it is damaged";
    }
    return {};
}

// Tells the operator where the web service is, or why it is not.
void announceWebService(Station& station, ConsoleView& view, bool started) {
    const SettingsPtr settings = station.freshSnapshot()->settings;
    const AppSettings& s = *settings;
    if (!started) {
        view.line("Web service not started: " + station.webServiceError());
        return;
    }
    if (s.WebAdminPort == 0) return;
    char host[256] = "localhost";
    if (::gethostname(host, sizeof host) != 0 || host[0] == '\0') std::strcpy(host, "localhost");
    host[sizeof host - 1] = '\0';
    view.line("Web service on http://" + std::string(host) + ":" +
              std::to_string(station.webServicePort()) + "/");
    if (const std::string media = station.mediaStatus(); !media.empty()) view.line(media);
    if (webPasswordIsWellKnown(s.WebAdminPass)) {
        view.line(
            "The web password is the built-in one (or empty): the web service refuses every "
            "change until a password is set (zarnik config WebAdminPass NEW-PASSWORD)");
    }
}

// Starts the web service as the settings say and tells the operator where it is.
void startWebService(Station& station, ConsoleView& view) {
    announceWebService(station, view, station.startWebService());
}

// The station's socket; a setting changed through it is written down, and a new web port
// announced like the first start.
std::string handleRequest(Station& station, ConsoleView& view, const std::string& request) {
    std::string reply = handleStationRequest(station, request);
    // Settings changed from outside are written down (passwords come back masked).
    if (request.rfind("config ", 0) == 0 && reply.rfind("ok ", 0) == 0)
        view.line("Setting changed: " + reply.substr(3));
    if (reply.rfind("ok WebAdminPort=", 0) == 0) {
        if (station.freshSnapshot()->settings->WebAdminPort == 0) {
            view.line("Web service stopped (WebAdminPort 0)");
        } else {
            announceWebService(station, view, station.webServicePort() != 0);
        }
    }
    return reply;
}

sigset_t closeSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

// The station with a front end: the console (headless) or the desktop window.
int runStation(const CommandLine& cl, std::ostream& out, std::ostream& err,
               const DesktopSupport* desktopSupport) {
    tuneAllocatorForStation();
    const bool desktopMode = desktopSupport != nullptr;
    bool demo = false;
    std::string file;
    for (const std::string& a : cl.args) {
        if (a == "--demo") {
            demo = true;
        } else if (file.empty()) {
            file = a;
        } else {
            err << "Usage: zarnik [--dir DIR] [--headless] [--demo] [FILE]\n";
            return 2;
        }
    }

    // The list file replaces the session, which is saved at close: a file that cannot be read
    // would leave an empty list to overwrite the operator's session.
    if (!file.empty()) {
        std::string probe;
        if (listFileType(file) == ListFileType::Unknown) {
            err << unrecognizedTypeMessage(file) << "\n";
            return 1;
        }
        if (!readWholeFile(file, probe)) {
            err << "zarnik: cannot read " << file << "\n";
            return 1;
        }
    }

    const StationDir dir = StationDir::locate(cl.dir);
    const bool fresh = isNewStationDir(dir);
    std::string why;
    if (!dir.ensure(&why)) {
        err << "zarnik: " << why << "\n";
        return 1;
    }
    // A list command that is changing the files finishes first; from the instance lock on,
    // commands hand their changes to this station instead.
    FilesLock filesLock;
    InstanceLock lock;
    if (!filesLock.acquire(dir.root(), 20000, &why) || !lock.acquire(dir.root(), &why)) {
        err << "zarnik: " << why << "\n";
        // Started from a desktop menu there is no terminal to read this in.
        if (desktopMode && desktopSupport->showError) desktopSupport->showError("zarnik: " + why);
        return 1;
    }
    const sigset_t signals = closeSignals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // A shell starts background jobs with SIGINT ignored; an ignored signal would never reach
    // sigwait.
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGPIPE, SIG_IGN);
    // A file-size limit fails the write (which is then reported) instead of ending the station.
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit before{};
    const bool known = ::getrlimit(RLIMIT_NOFILE, &before) == 0;
    const long long fileLimit = raiseFileLimit();

    ConsoleView view(out);
    // The soft limit goes up to the hard one; a system that refuses says so with what it kept.
    if (known && before.rlim_max != RLIM_INFINITY && fileLimit >= 0 &&
        static_cast<rlim_t>(fileLimit) < before.rlim_max)
        view.line("Open-file limit could not be raised to its hard limit of " +
                  std::to_string(before.rlim_max) + ": it is " + std::to_string(fileLimit));
    // Below this the web service takes fewer connections than it could, so that the checks
    // always find descriptors free.
    if (fileLimit >= 0 && fileLimit < 8192)
        view.line("Open-file limit stays at " + std::to_string(fileLimit) +
                  " (raise it with ulimit -n or LimitNOFILE=): the web service takes fewer "
                  "connections, leaving room for the checks");
    // The desktop's view must exist before the station that calls it.
    std::unique_ptr<DesktopFrontEnd> desktop;
    if (desktopMode) desktop = desktopSupport->open();
    AppSettings settings;
    loadSettings(dir, settings);

    // The list is saved at close and after every change: a session or .znk file that exists but
    // cannot be read whole would be replaced by what little was read. Refuse to start instead.
    {
        ServerList scratch;
        ListTotals scratchTotals;
        std::string reason;
        std::filesystem::path unusable;
        if (!file.empty()) {
            const ListLoadResult r = loadListFile(file, scratch, scratchTotals, settings.Ssd, {});
            unusable = file;
            if (listFileType(file) == ListFileType::Znk && r.status == ListLoadResult::Refused) {
                reason = "it is not a session file this version can read whole";
            } else if (!r.holdsList) {
                // A playlist of garbage would start an empty station that saves over the session.
                reason = "it holds no server addresses";
            }
        } else if (std::filesystem::exists(dir.session())) {
            reason = unusableListReason(
                readSessionFile(dir.session(), scratch, scratchTotals, settings.Ssd, {}));
            unusable = dir.session();
        }
        if (!reason.empty()) {
            err << "zarnik: cannot use " << unusable.string() << ": " << reason;
            if (file.empty()) {
                err << "; it is left as it is (move it away to start with an empty list)\n";
            } else {
                err << "; the station was not started and its session is left as it is\n";
            }
            return 1;
        }
    }

    // The demo runs on a directory that was new for it, or one it made before.
    DemoSimulator sim;
    const bool seedDemo = demo && fresh && file.empty();
    const bool runDemo = seedDemo || (demo && DemoSimulator::isDemoDir(dir));
    if (runDemo && !sim.start(dir, &why)) {
        err << "zarnik: no demo servers: " << why << "\n";
        return 1;
    }

    FileStore store(
        dir, [&view](const std::string& text, const std::string&) { view.line(text); },
        [&view](const std::string& text) { view.line(text); });
    StationOptions options;
    options.store = &store;
    options.view = desktop ? &desktop->view() : static_cast<StationView*>(&view);
    options.logsDir = dir.logs();
    options.stationDir = dir.root();
    // Tests keep the web service on loopback.
    if (const char* address = std::getenv("ZARNIK_WEB_ADDRESS"); address && *address)
        options.webBindAddress = address;
    if (const char* host = std::getenv("ZARNIK_LIVE365_HOST"); host && *host)
        options.live365Host = host;
    if (runDemo) options.live365Host = sim.live365Host();
    Station station(std::move(options));

    const MessageSink sink = [&](const std::string& text, const std::string& caption) {
        if (desktop)
            desktop->message(text, caption);
        else
            view.message(text, caption);
    };
    station.loadList([&](ServerList& list, ListTotals& loaded) {
        if (seedDemo) {
            // A short interval, so that a newcomer sees cycles at once, and logging from the
            // start. The reports stay on this machine: the simulated web site answers them.
            settings.TouchInterval = 10;
            settings.Sos = true;
            settings.LogServiceHost = sim.live365Host();
        } else if (runDemo) {
            settings.LogServiceHost = sim.remapHost(settings.LogServiceHost);
        }
        station.setSettings(settings);
        ListTotals totals = loaded;
        if (!file.empty()) {
            loadListFile(file, list, totals, settings.Ssd, sink);
            list.fixDefault();
        } else {
            loadSession(dir, settings, list, totals, sink);
        }
        station.setTotals(totals);
        loaded = totals;
        if (seedDemo) {
            for (const DemoSimulator::Row& r : sim.rows()) {
                list.add(r.address);
                if (!r.user.empty()) {
                    writeStationIni(dir, "AuthList", r.address + "_USER", r.user);
                    writeStationIni(dir, "AuthList", r.address + "_PASS", r.password);
                }
            }
            station.save();
        } else if (runDemo) {
            for (const auto& [from, to] : sim.remapRows(list)) {
                for (const char* suffix : {"_USER", "_PASS"}) {
                    const std::string v = readStationIni(dir, "AuthList", from + suffix);
                    writeStationIni(dir, "AuthList", to + suffix, v);
                }
            }
            station.save();
        }
    });
    startWebService(station, view);

    QuerySocketServer socket;
    if (!socket.start(
            dir.root(),
            [&station, &view](const std::string& request) {
                return handleRequest(station, view, request);
            },
            &why)) {
        view.line("Query socket not available: " + why);
    }
    // Commands that waited meanwhile find the socket answering.
    filesLock.release();
    const SnapshotPtr loaded = station.freshSnapshot();
    view.line(std::string(kProductName) + " " ZARNIK_VERSION " on " + dir.root().string() + ": " +
              std::to_string(loaded->servers.size()) + " servers, touch interval " +
              std::to_string(settings.TouchInterval) + " s" +
              (runDemo ? " (demo servers on loopback)" : ""));
    view.line(loaded->statusLine);
    if (settings.Sos) station.toggleLogging();

    int signal = 0;
    if (desktop) {
        // The window runs on this thread; a signal closes it down as Exit does.
        std::atomic<bool> done{false};
        std::thread waiter([&] {
            while (sigwait(&signals, &signal) != 0) {
            }
            if (!done.load()) desktop->requestExit();
        });
        desktop->run(station, dir);
        done.store(true);
        ::kill(::getpid(), SIGTERM);  // ends the waiter when no signal came
        waiter.join();
        view.line("Closing down (Exit)");
    } else {
        while (sigwait(&signals, &signal) != 0) {
        }
        view.line(std::string("Closing down (") + (signal == SIGINT ? "SIGINT" : "SIGTERM") + ")");
    }
    socket.stop();
    station.close();
    sim.stop();
    view.line("Stopped");
    return 0;
}

}  // namespace

int cmdHeadless(const CommandLine& cl, std::ostream& out, std::ostream& err) {
    return runStation(cl, out, err, nullptr);
}

int cmdDesktop(const CommandLine& cl, std::ostream& out, std::ostream& err,
               const DesktopSupport& desktop) {
    return runStation(cl, out, err, &desktop);
}

}  // namespace zarnik

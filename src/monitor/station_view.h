#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "model/server_list.h"
#include "probe/probe.h"

namespace zarnik {

// Icon sets of the tray.
enum class TrayIconSet {
    Program,       // the program's own icon
    Countdown,     // frames 0..10
    Gauge,         // listener gauge, levels 0..14
    ServerStatus,  // see ServerStatusIcon
};
enum ServerStatusIcon : int { kAllOnline = 0, kSomeOffline = 1, kAllOffline = 2 };
enum class BalloonIcon { None, Info, Warning, Error };
// The four services whose status words the statistics view shows.
enum class ServiceKind { Web, Script, LogService, Ftp };

// What the station tells a front end. Called from the station thread and from worker threads;
// a front end with widgets queues each call onto its own thread.
class StationView {
  public:
    virtual ~StationView() = default;
    // A new snapshot is out (station thread): what a front end shows of the rows is read again.
    virtual void published() {}
    virtual void listChanged() {}           // rows added, removed or reordered; default row moved
    virtual void showRow(int /*index*/) {}  // scroll the list to a row
    virtual void nowPlaying(const std::string& /*song*/) {}
    virtual void listenerField(const std::string& /*text*/) {}  // "%d/%d"
    virtual void statusLine(const std::string& /*text*/) {}
    // A status line text that only shows a service at work; a front end may let it pass.
    virtual void statusProgress(const std::string& text) { statusLine(text); }
    virtual void countdownFrame(int /*frame*/) {}  // 0..10
    virtual void trayIcon(TrayIconSet /*set*/, int /*index*/) {}
    virtual void trayTip(const std::string& /*text*/) {}
    virtual void trayBalloon(const std::string& /*text*/, const std::string& /*title*/,
                             BalloonIcon /*icon*/, int /*seconds*/) {}
    virtual void trackColour(int /*index*/) {}  // listener graph's track colour, 0..2
    // A check cycle has published: its number, the sums and the rows found "Offline".
    virtual void cycleDone(std::uint64_t /*touchCount*/, std::int64_t /*listeners*/,
                           std::int64_t /*capacity*/, int /*offline*/) {}
    // A service's status word changed. `progress`: a word shown only while the service works
    // ("Contacting Script", "Uploading File...").
    virtual void serviceStatus(ServiceKind /*service*/, const std::string& /*word*/,
                               bool /*progress*/) {}
    // A service failed with this status word (the desktop shows the service error text in its
    // status line and the word in the statistics view). Comes before serviceStatus.
    virtual void serviceFailed(ServiceKind /*service*/, const std::string& /*word*/) {}
    virtual void logging(bool /*on*/) {}  // button caption "Start Log" / "Stop Log"
    // Snapping the list's columns was switched on in the settings: give "Status", "Listeners"
    // and "Bitrate" their standard widths and fit the first three columns to the list.
    virtual void snapColumns() {}
    virtual void message(const std::string& /*text*/, const std::string& /*caption*/) {}
    // Credentials for a server's status page; nothing when this front end has no dialog.
    virtual std::optional<Credentials> askCredentials(const std::string& /*address*/) {
        return std::nullopt;
    }
    // False while the window is hidden in the tray (balloons are shown only then).
    virtual bool windowShown() const { return true; }
};

}  // namespace zarnik

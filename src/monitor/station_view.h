#pragma once

#include <optional>
#include <string>

#include "model/server_list.h"
#include "probe/probe.h"

namespace zarnik {

// What the station tells a front end. Called from the station thread and from worker threads;
// a front end with widgets queues each call onto its own thread.
class StationView {
public:
    virtual ~StationView() = default;
    virtual void rowChanged(const RowHandle& /*row*/) {}
    virtual void listChanged() {}  // rows added, removed or reordered
    virtual void nowPlaying(const std::string& /*song*/) {}
    virtual void listenerField(const std::string& /*text*/) {}  // "%d/%d"
    virtual void statusLine(const std::string& /*text*/) {}
    virtual void countdownFrame(int /*frame*/) {}  // 0..10
    virtual void trayIcon(int /*kind*/, int /*index*/) {}
    virtual void trayTip(const std::string& /*text*/) {}
    virtual void trayBalloon(const std::string& /*text*/, const std::string& /*title*/,
                             int /*seconds*/) {}
    virtual void logging(bool /*on*/) {}  // button caption "Start Log" / "Stop Log"
    virtual void message(const std::string& /*text*/, const std::string& /*caption*/) {}
    // Credentials for a server's status page; nothing when this front end has no dialog.
    virtual std::optional<Credentials> askCredentials(const std::string& /*address*/) {
        return std::nullopt;
    }
    // 0 while the window is hidden in the tray (balloons are shown only then).
    virtual bool windowShown() const { return true; }
};

}  // namespace zarnik

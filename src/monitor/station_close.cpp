// Close-down as Exit does.
#include "monitor/station_internal.h"

namespace zarnik {

void Station::close() {
    // The web service first: no request may reach a station that is closing down.
    stopWebService();
    bool first = false;
    call([&] {
        if (closed_) return;
        closed_ = first = true;
        closing_.store(true);
        loggingOn_.store(false);
        cancelProbes();
    });
    if (!first) return;
    // Let the running cycle and report end (their probes are released) before saving, so that
    // the saved totals are final. Not on the station thread: workers may be waiting for it.
    if (!onStationThread()) {
        std::unique_lock lock(workersMutex_);
        workersCv_.wait(lock, [this] { return busyServices_ == 0; });
    }
    save();
}

}  // namespace zarnik

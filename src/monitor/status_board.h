#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>

#include "model/app_settings.h"
#include "model/station_snapshot.h"
#include "monitor/station_view.h"

namespace zarnik {

struct CycleSums;

inline constexpr const char* kServiceErrorText =
    "There was a Service Error, Press Alt+C for more info";

// What the station shows of itself beside the rows: the four services' status words, the status
// line, the countdown picture and the tray. Keeps them under its own mutex (any thread), tells
// the front end of each change and calls `changed` so that the change is published.
class StatusBoard {
  public:
    // `view` may be null (no front end).
    StatusBoard(StationView* view, std::function<void()> changed)
        : view_(view), changed_(std::move(changed)) {}
    StatusBoard(const StatusBoard&) = delete;
    StatusBoard& operator=(const StatusBoard&) = delete;

    // Sets a status word and tells the view when it changed; `progress` marks the words shown
    // only while a service works. True when this word follows a failure of the service.
    bool setServiceWord(ServiceKind kind, const std::string& word, bool progress);
    std::string serviceWord(ServiceKind kind) const;
    // A service failed: the status line shows the service error text, countdown frame 9; the
    // service's next status word is the failure the view hears of.
    void serviceError(ServiceKind kind, int sysDisp);
    // "Enabled (N/M Users)" while the web service is on.
    void webUsers(int clients, int maxUsers);

    std::string statusLine() const;
    void setStatusLine(const std::string& text);
    // The status line while a service works; repeats are not passed on.
    void setStatusProgress(const std::string& text);

    // Frame 0..10 of the status icon (and of the tray in display mode 1); others are ignored.
    void setCountdownFrame(int frame, int sysDisp);

    // The tray picture of a display mode, from the offline rows and the listener percentage.
    void showTrayMode(int mode, std::size_t offline, std::size_t rows, double percent);
    // A cycle's sums, when they moved: the tray, the balloon while hidden, the listener field.
    void cycleSummed(const CycleSums& sums, const AppSettings& settings);

    // The words and the status line into a snapshot being built.
    void fill(StationSnapshot& snapshot) const;

  private:
    void tell(const std::function<void(StationView&)>& fn);

    StationView* const view_;
    const std::function<void()> changed_;
    mutable std::mutex mutex_;       // everything below but the frame
    std::array<bool, 4> failing_{};  // a failure awaits its word
    std::array<std::string, 4> words_{"Disabled", "Not Running", "Not Running", "Not Running"};
    std::string statusLine_ = "Standing by...";
};

}  // namespace zarnik

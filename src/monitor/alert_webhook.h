#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "model/app_settings.h"
#include "model/reading.h"
#include "probe/cancel_token.h"

namespace zarnik {

// One server as a check cycle left it.
struct AlertRow {
    std::string address;      // the row's key: a row re-addressed is another server
    std::string description;  // its name as the server gives it
    std::string status;       // the entry's status: "Online", "Offline", or a check not ended
    Figure listeners;
};

// What the alerts are sent with, read from the settings at each call.
struct AlertSettings {
    std::string url;     // empty: alerts are off
    std::string caFile;  // certificates trusted besides the system's (already made absolute)
    int afterChecks = 2;
};

// The alert settings of `s`; a relative TlsCaFile lies in `stationDir`.
AlertSettings alertSettingsOf(const AppSettings& s, const std::filesystem::path& stationDir);

// How long posts wait and retry; tests shorten them.
struct AlertTiming {
    int postSeconds = 10;                                // one post, connect to reply
    std::chrono::milliseconds firstRetry{2000};          // doubled after each failure...
    std::chrono::milliseconds longestRetry{60000};       // ...up to this
    std::chrono::milliseconds retryFor{10 * 60 * 1000};  // then the alert is given up
    std::size_t maxQueued = 64;                          // beyond: the oldest is dropped
};

// Alert webhooks: turns cycle results and service words into "offline", "online",
// "service_failed" and "service_recovered" events and posts each as one JSON document from a
// worker of its own, so that a slow or dead receiver never holds a cycle. A failed post is
// retried with growing pauses for a while; the queue is bounded and drops its oldest alerts.
class AlertWebhook {
  public:
    // `changed` is called (from the worker) whenever lastAlert() says something new.
    explicit AlertWebhook(AlertTiming timing = {}, std::function<void()> changed = {});
    ~AlertWebhook();
    AlertWebhook(const AlertWebhook&) = delete;
    AlertWebhook& operator=(const AlertWebhook&) = delete;

    // The rows of a finished cycle. A server alerts "offline" once `afterChecks` checks in a
    // row found it offline, and "online" at its first good check after that. Rows no longer
    // listed are forgotten. `now`: seconds since 1970.
    void cycleResults(const std::vector<AlertRow>& rows, const AlertSettings& settings,
                      std::int64_t now);
    // A service's status word once it settled (not a progress word); `failed` when the service
    // reported an error with it. Alerts on the change between failing and working.
    void serviceWord(const std::string& service, const std::string& word, bool failed,
                     const AlertSettings& settings, std::int64_t now);

    // The settings changed: alerts still queued go to the new address (a post under way to the
    // old one is called off and sent again), or are dropped when alerts are now off.
    void retarget(const AlertSettings& settings);

    // The last alert and what became of it, "-" before the first: for `zarnik status`.
    std::string lastAlert() const;
    std::uint64_t dropped() const;

    // Ends the worker: a post under way is cancelled, the queue is dropped. Idempotent.
    void close();

  private:
    struct Pending {
        std::string body, text;
        int attempts = 0;
        std::chrono::steady_clock::time_point first, next;
    };
    struct ServerState {
        int failedChecks = 0;
        bool offline = false;  // an "offline" alert went out and no "online" since
    };
    void queue(const std::string& event, const std::string& server, const std::string& status,
               const Figure& listeners, const std::string& text, std::int64_t now);
    void run();
    // Takes `settings`' address for every post from now on (under mutex_).
    void takeTarget(const AlertSettings& settings);
    // One post to `url`; empty on success (2xx), otherwise why it failed.
    std::string post(const Pending& p, const std::string& url, const std::string& caFile,
                     CancelToken& cancel);

    const AlertTiming timing_;
    const std::function<void()> changed_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Pending> queue_;
    std::map<std::string, ServerState> servers_;
    std::map<std::string, bool> servicesFailing_;
    std::string lastText_, lastResult_;
    std::uint64_t dropped_ = 0;
    bool stop_ = false;
    // Where every post goes: the address of the latest settings, whatever it was when the
    // alert was queued. `targetSerial_` counts its changes.
    std::string url_, caFile_;
    std::uint64_t targetSerial_ = 0;
    CancelToken* posting_ = nullptr;  // the post under way, to be called off
    std::thread worker_;
};

}  // namespace zarnik

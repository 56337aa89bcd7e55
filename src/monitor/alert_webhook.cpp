/*
 * Turns check-cycle rows and service status words into JSON alert events, queues them and posts
 * them from a worker thread. cycleResults and serviceWord work under mutex_: they take the latest
 * address, track each server's run of failed checks and each service's failing flag, and queue one
 * Pending per change. run() posts the front of the queue with the lock released, then pops it,
 * gives it up, or schedules a doubling retry. A post is a coroutine on the shared probe engine
 * that resolves, connects, optionally starts TLS, sends an HTTP/1.0 request and judges only the
 * reply's status line.
 */
#include "monitor/alert_webhook.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <ctime>

#include "model/station_dir.h"
#include "model/text.h"
#include "model/webhook_url.h"
#include "probe/channel.h"
#include "probe/fetch.h"
#include "probe/loop_socket.h"
#include "probe/probe_loop.h"

namespace zarnik {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Reading stops at the first line end or once this much has arrived, so a reply that never sends
// CRLF cannot grow the buffer without bound.
constexpr std::size_t kMaxReply = 16 * 1024;  // only the status line is judged

// A JSON string literal; bytes that are not valid UTF-8 text pass as they are (the
// receivers take what the servers sent).
std::string jsonString(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (u < 0x20 || u == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", u);
            out += buf;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// Slack and Mattermost take "<...>" in a message's text for a mention or a link and "&" for the
// start of an entity: the three go as entities, so that a server's name can neither call a
// channel nor disguise a link.
std::string chatText(std::string_view s) {
    return markupEscaped(s, MarkupEscapes{});
}

std::string isoTime(std::int64_t now) {
    // Formats as UTC with a trailing Z: 0 gives 1970-01-01T00:00:00Z, 20 characters, well inside
    // the 32-byte buffer.
    const std::time_t t = static_cast<std::time_t>(now);
    std::tm utc{};
    gmtime_r(&t, &utc);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return buf;
}

bool startsWith(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

Task<void> postOnLoop(ProbeLoop& loop, const WebhookTarget& target, const std::string& caFile,
                      const std::string& request, int seconds, CancelToken& cancel,
                      std::string& why) {
    // A single deadline is shared by connect and by the channel's TLS, send and reads, so
    // postSeconds bounds that whole span.
    const Deadline deadline = deadlineIn(seconds);
    LoopSocket socket(loop);
    if (!socket.valid()) {
        why = "no socket";
        co_return;
    }
    const std::optional<in_addr> addr = co_await resolveAsync(loop, target.host, &cancel);
    if (!addr) {
        why = "could not resolve " + target.host;
        co_return;
    }
    if (!co_await connectAsync(socket, *addr, target.port, &cancel, deadline)) {
        why = "connection failed";
        co_return;
    }
    Channel channel(socket, deadline, &cancel);
    if (target.tls) {
        const std::string& host = target.host;
        // Any result but Ok ends the post with the channel's error text, or "failed" when it gives
        // none.
        if (co_await channel.startTls(host, caFile) != Channel::Tls::Ok) {
            why = "TLS: " + (channel.error().empty() ? std::string("failed") : channel.error());
            co_return;
        }
    }
    co_await channel.send(request);
    std::string reply;
    char buf[1024];
    while (reply.size() < kMaxReply && reply.find("\r\n") == std::string::npos) {
        // kWaitEnded means the deadline passed or the post was cancelled; zero or less means the
        // peer closed or failed, and whatever was gathered is judged.
        const long n = co_await channel.read(buf, sizeof buf);
        if (n == Channel::kWaitEnded) {
            why = "no reply in time";
            co_return;
        }
        if (n <= 0) break;
        reply.append(buf, static_cast<std::size_t>(n));
    }
    socket.close();
    // Without a CRLF, find gives npos and the minimum keeps the first 120 bytes, which keeps the
    // failure message short.
    const std::string line = reply.substr(0, std::min(reply.find("\r\n"), std::size_t{120}));
    // "HTTP/1.x 2xx ..."
    if (line.size() >= 12 && startsWith(line, "HTTP/") && line[9] == '2') co_return;
    why = line.empty() ? "no reply" : "answered " + line;
}

}  // namespace

AlertSettings alertSettingsOf(const AppSettings& s, const std::filesystem::path& stationDir) {
    AlertSettings a;
    a.url = s.AlertWebhookUrl;
    a.caFile = inStationDir(stationDir, s.TlsCaFile);
    a.afterChecks = s.AlertAfterChecks;
    return a;
}

AlertWebhook::AlertWebhook(AlertTiming timing, std::function<void()> changed)
    : timing_(timing), changed_(std::move(changed)) {
    // worker_ is the last member, so everything run() touches is constructed before the thread
    // starts.
    worker_ = std::thread([this] { run(); });
}

AlertWebhook::~AlertWebhook() {
    close();
}

void AlertWebhook::close() {
    {
        std::lock_guard lock(mutex_);
        // A second call after the join returns at once. stop_ and the cleared queue are set under
        // the lock so run() sees them when woken, and the post under way is cancelled through
        // posting_.
        if (stop_ && !worker_.joinable()) return;
        stop_ = true;
        queue_.clear();
        if (posting_) posting_->cancel();
    }
    cv_.notify_all();
    // A thread cannot join itself, so a call from the worker only sets stop_ and lets run()
    // return.
    if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) worker_.join();
}

void AlertWebhook::retarget(const AlertSettings& settings) {
    std::lock_guard lock(mutex_);
    takeTarget(settings);
}

void AlertWebhook::takeTarget(const AlertSettings& settings) {
    // Settings are passed on every call; an unchanged address returns here, so retries are not
    // reset each cycle.
    if (settings.url == url_ && settings.caFile == caFile_) return;
    url_ = settings.url;
    caFile_ = settings.caFile;
    // The serial lets run() tell a failure caused by this cancel from a real one and resend
    // instead of counting an attempt.
    ++targetSerial_;
    if (posting_) posting_->cancel();
    if (url_.empty()) {
        queue_.clear();  // alerts are off
        return;
    }
    // The new address gets every waiting alert now, each with its full time of tries.
    const auto now = SteadyClock::now();
    for (Pending& p : queue_) {
        p.attempts = 0;
        p.first = p.next = now;
    }
    cv_.notify_all();
}

void AlertWebhook::cycleResults(const std::vector<AlertRow>& rows, const AlertSettings& settings,
                                std::int64_t now) {
    std::lock_guard lock(mutex_);
    takeTarget(settings);
    // Rebuilt from this cycle's rows, so a server dropped from the list is forgotten and, if it
    // returns, starts with no failed checks.
    std::map<std::string, ServerState> kept;
    const int after = std::max(1, settings.afterChecks);
    for (const AlertRow& row : rows) {
        ServerState state;
        if (auto it = servers_.find(row.address); it != servers_.end()) state = it->second;
        const std::string name =
            row.description.empty() ? row.address : row.description + " (" + row.address + ")";
        if (row.status == "Offline") {
            // Capped at after: with after = 2 the first Offline gives 1 and no alert, the second
            // gives 2 and one alert, later ones stay at 2 and, offline already set, alert no more.
            state.failedChecks = std::min(state.failedChecks + 1, after);
            if (state.failedChecks >= after && !state.offline) {
                state.offline = true;
                queue("offline", row.address, row.status, row.listeners,
                      "Zarnik: " + name + " is offline (" + std::to_string(after) +
                          (after == 1 ? " failed check)." : " failed checks in a row)."),
                      now);
            }
        } else if (row.status == "Online") {
            state.failedChecks = 0;
            if (state.offline) {
                state.offline = false;
                queue("online", row.address, row.status, row.listeners,
                      "Zarnik: " + name + " is back online with " +
                          (row.listeners.known() ? row.listeners.text() : "0") + " listeners.",
                      now);
            }
        }
        // Anything else (a check cancelled or not begun) neither counts nor clears.
        kept[row.address] = state;
    }
    servers_ = std::move(kept);
}

void AlertWebhook::serviceWord(const std::string& service, const std::string& word, bool failed,
                               const AlertSettings& settings, std::int64_t now) {
    std::lock_guard lock(mutex_);
    takeTarget(settings);
    // operator[] adds a new service as working, so its first working word queues nothing and its
    // first failure alerts.
    bool& failing = servicesFailing_[service];
    if (failed == failing) return;
    failing = failed;
    if (failed) {
        queue("service_failed", "", word, Figure(),
              "Zarnik: the " + service + " failed: " + word + ".", now);
    } else {
        queue("service_recovered", "", word, Figure(),
              "Zarnik: the " + service + " works again: " + word + ".", now);
    }
}

void AlertWebhook::queue(const std::string& event, const std::string& server,
                         const std::string& status, const Figure& listeners,
                         const std::string& text, std::int64_t now) {
    // With alerts off or the worker stopping, the event is not queued and not counted as dropped.
    if (url_.empty() || stop_) return;
    Pending p;
    p.text = text;
    // A count the server sent as a plain number; any other text ("0012", "n/a") is no JSON number.
    std::string count = "null";
    if (listeners.plain() && listeners.value() >= 0 && listeners.value() < 1000000000)
        count = listeners.text();
    // The text is escaped twice: chat entities first, then JSON quoting, giving
    // {"text":...,"event":...,"server":...,"status":...,"listeners":...,"time":...}.
    p.body = "{\"text\":" + jsonString(chatText(text)) + ",\"event\":" + jsonString(event) +
             ",\"server\":" + jsonString(server) + ",\"status\":" + jsonString(status) +
             ",\"listeners\":" + count + ",\"time\":" + jsonString(isoTime(now)) + "}";
    // Due at once; first also starts the retryFor window.
    p.first = p.next = SteadyClock::now();
    // At least one slot even when maxQueued is 0; the oldest alert makes room and is counted in
    // dropped_.
    if (queue_.size() >= std::max<std::size_t>(1, timing_.maxQueued)) {
        queue_.pop_front();
        ++dropped_;
    }
    queue_.push_back(std::move(p));
    cv_.notify_all();
}

std::string AlertWebhook::lastAlert() const {
    std::lock_guard lock(mutex_);
    std::string out = lastText_.empty() ? "-" : lastText_ + " -> " + lastResult_;
    if (dropped_ > 0) out += " (" + std::to_string(dropped_) + " dropped)";
    return out;
}

std::uint64_t AlertWebhook::dropped() const {
    std::lock_guard lock(mutex_);
    return dropped_;
}

void AlertWebhook::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        // Wakes on new alerts, stop or a retarget; the predicate guards against spurious wakes.
        cv_.wait(lock, [&] { return stop_ || !queue_.empty(); });
        if (stop_) return;
        // The oldest alert goes first; while it waits for a retry, the others wait behind it so
        // that a receiver hears of a server's "offline" before its "online".
        if (SteadyClock::now() < queue_.front().next) {
            // May wake early for a stop or a retarget that reset next; continue checks the front
            // again from the top.
            cv_.wait_until(lock, queue_.front().next);
            continue;
        }
        // A copy, since the queue may change while the lock is released.
        Pending p = queue_.front();
        lastText_ = p.text;
        lastResult_ = p.attempts == 0 ? "sending" : "retrying";
        // changed_ runs with mutex_ held, so it must not call lastAlert(), dropped() or anything
        // else that locks mutex_.
        if (changed_) changed_();
        const std::string url = url_, caFile = caFile_;
        const std::uint64_t serial = targetSerial_;
        CancelToken cancel;
        // posting_ points at this local token only while the post runs and is cleared under the
        // lock before the token goes out of scope.
        posting_ = &cancel;
        lock.unlock();
        // The lock is released during the post, so cycleResults, serviceWord and retarget never
        // wait on the network.
        const std::string why = post(p, url, caFile, cancel);
        lock.lock();
        posting_ = nullptr;
        if (stop_) return;
        // The address changed under the post: it goes again, to the new one.
        if (!why.empty() && serial != targetSerial_) continue;
        ++p.attempts;
        // Every way on below tells a new result.
        if (changed_) changed_();
        // The front may have been dropped meanwhile by a full queue.
        const bool stillFront =
            !queue_.empty() && queue_.front().body == p.body && queue_.front().first == p.first;
        if (why.empty()) {
            lastResult_ = "delivered";
            if (stillFront) queue_.pop_front();
            continue;
        }
        const auto now = SteadyClock::now();
        auto pause = timing_.firstRetry;
        // Doubling from firstRetry: with defaults, attempts 1, 2, 3 pause 2 s, 4 s, 8 s, up to 60
        // s; the loop stops doubling at the cap, so the value cannot overflow.
        for (int i = 1; i < p.attempts && pause < timing_.longestRetry; ++i) pause *= 2;
        pause = std::min(pause, timing_.longestRetry);
        // The alert is given up once its next try would land more than retryFor (10 minutes by
        // default) after it was queued.
        if (now + pause - p.first > timing_.retryFor) {
            lastResult_ = "failed after " + std::to_string(p.attempts) +
                          (p.attempts == 1 ? " try: " : " tries: ") + why;
            if (stillFront) queue_.pop_front();
            continue;
        }
        lastResult_ = "failed (" + why + "), retrying";
        // A front that was dropped meanwhile has no retry to schedule.
        if (stillFront) {
            queue_.front().attempts = p.attempts;
            queue_.front().next = now + pause;
        }
    }
}

std::string AlertWebhook::post(const Pending& p, const std::string& url, const std::string& caFile,
                               CancelToken& cancel) {
    WebhookTarget target;
    std::string why;
    // The URL is parsed at each post, so a bad address fails every try with the parser's message
    // and is retried like any failure until retryFor.
    if (!parseWebhookUrl(url, target, &why)) return why;
    // HTTP/1.0 with Content-Length giving the body's byte count.
    const std::string request = "POST " + target.path + " HTTP/1.0\r\n" +
                                hostHeaderLine(target.host, target.port, target.tls) +
                                "User-Agent: Zarnik\r\nContent-Type: application/json\r\n"
                                "Content-Length: " +
                                std::to_string(p.body.size()) + "\r\n\r\n" + p.body;
    // Cleared so that only the coroutine's own failure text ends up in why; left empty, it means a
    // 2xx reply.
    why.clear();
    ProbeEngine::shared().run([&](ProbeLoop& loop) {
        return postOnLoop(loop, target, caFile, request, timing_.postSeconds, cancel, why);
    });
    return why;
}

}  // namespace zarnik

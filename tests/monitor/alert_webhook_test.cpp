// Alert webhooks: which check results and service words alert, what a post carries, and how
// failed posts are retried and bounded.
#include "monitor/alert_webhook.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>

#include "model/webhook_url.h"
#include "support/free_port.h"
#include "support/loopback_server.h"
#include "support/process.h"

namespace zarnik {
namespace {

using namespace std::chrono_literals;
using test::LoopbackServer;
using test::Reply;

// Short timings let retries and give-ups happen within the test's waits: the first retry after 50
// ms, waits of at most 200 ms, and giving up after 3 s.
AlertTiming quick() {
    AlertTiming t;
    t.postSeconds = 5;
    t.firstRetry = 50ms;
    t.longestRetry = 200ms;
    t.retryFor = 3s;
    return t;
}

// afterChecks is how many failed checks in a row raise the offline alert; it is 2 unless given.
AlertSettings to(int port, int afterChecks = 2) {
    AlertSettings s;
    s.url = "http://127.0.0.1:" + std::to_string(port) + "/hooks/abc";
    s.afterChecks = afterChecks;
    return s;
}

// One check result for one server whose name holds quotes, so the JSON escaping shows in the body.
std::vector<AlertRow> row(const char* status, const char* listeners = "") {
    return {{"127.0.0.1:8000", "Radio \"One\"", status, Figure::read(listeners)}};
}

// The body is everything after the first blank line of the captured request.
std::string body(const std::string& request) {
    return request.substr(request.find("\r\n\r\n") + 4);
}

// Only failures in a row count. Offline, Online, Offline raises no alert. A 'Checking...' row
// between two Offline rows neither resets nor adds, so the next Offline is the second in a row and
// alerts.
TEST(AlertWebhook, OfflineAfterTheSetChecksAndOnlineOnceBack) {
    LoopbackServer receiver(Reply::send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"));
    AlertWebhook hooks(quick());
    const AlertSettings s = to(receiver.port());
    // One lost check among good ones alerts nobody.
    hooks.cycleResults(row("Online", "3"), s, 1'800'000'000);
    hooks.cycleResults(row("Offline"), s, 1'800'000'010);
    hooks.cycleResults(row("Online", "3"), s, 1'800'000'020);
    hooks.cycleResults(row("Offline"), s, 1'800'000'030);
    // A cancelled check neither counts nor clears.
    hooks.cycleResults(row("Checking..."), s, 1'800'000'035);
    // 500 ms with no request shows that nothing was posted before the second failure in a row.
    EXPECT_FALSE(receiver.waitForRequests(1, 500ms));
    hooks.cycleResults(row("Offline"), s, 1'800'000'040);
    ASSERT_TRUE(receiver.waitForRequests(1, 20s));
    hooks.cycleResults(row("Offline"), s, 1'800'000'050);  // still offline: no repeat
    hooks.cycleResults(row("Online", "7"), s, 1'800'000'060);
    ASSERT_TRUE(receiver.waitForRequests(2, 20s));
    // Exactly two posts went out, so the repeated Offline raised no second alert.
    EXPECT_FALSE(receiver.waitForRequests(3, 500ms));

    const auto requests = receiver.requests();
    const std::string& offline = requests.at(0);
    // The alert is posted with HTTP/1.0 to the URL's path, with Host and a JSON content type. The
    // body carries the message, an event name, the server, the raw status, the count, and the
    // check time as UTC text.
    EXPECT_EQ(offline.rfind("POST /hooks/abc HTTP/1.0\r\n", 0), 0u) << offline;
    EXPECT_NE(offline.find("Host: 127.0.0.1:" + std::to_string(receiver.port()) + "\r\n"),
              std::string::npos);
    EXPECT_NE(offline.find("Content-Type: application/json\r\n"), std::string::npos);
    EXPECT_EQ(body(offline),
              "{\"text\":\"Zarnik: Radio \\\"One\\\" (127.0.0.1:8000) is offline (2 failed checks "
              "in a row).\",\"event\":\"offline\",\"server\":\"127.0.0.1:8000\",\"status\":"
              "\"Offline\",\"listeners\":null,\"time\":\"2027-01-15T08:00:40Z\"}");
    EXPECT_EQ(body(requests.at(1)),
              "{\"text\":\"Zarnik: Radio \\\"One\\\" (127.0.0.1:8000) is back online with 7 "
              "listeners.\",\"event\":\"online\",\"server\":\"127.0.0.1:8000\",\"status\":"
              "\"Online\",\"listeners\":7,\"time\":\"2027-01-15T08:01:00Z\"}");
    // lastAlert holds the latest message and, after ' -> ', its outcome.
    EXPECT_EQ(hooks.lastAlert(),
              "Zarnik: Radio \"One\" (127.0.0.1:8000) is back online with 7 listeners. -> "
              "delivered");
}

// The body's count is a JSON number only for a plain count; text such as "0012" is no JSON number
// and goes as null, while the message keeps the count as the server sent it.
TEST(AlertWebhook, ACountThatIsNoPlainNumberGoesAsNull) {
    LoopbackServer receiver(Reply::send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"));
    AlertWebhook hooks(quick());
    const AlertSettings s = to(receiver.port(), 1);
    const struct {
        const char* listeners;
        nlohmann::json count;
    } cases[] = {{"0012", nullptr}, {"000", nullptr}, {"12 ", nullptr}, {"n/a", nullptr},
                 {"0", 0},          {"42", 42},       {"", nullptr}};
    std::size_t sent = 0;
    std::int64_t now = 1'800'000'000;
    // Each case runs one offline and online pair with afterChecks 1. Every case therefore adds
    // exactly two posts, and the online alert is the last one.
    for (const auto& c : cases) {
        hooks.cycleResults(row("Offline"), s, now += 10);
        hooks.cycleResults(row("Online", c.listeners), s, now += 10);
        sent += 2;
        ASSERT_TRUE(receiver.waitForRequests(sent, 20s)) << c.listeners;
        const nlohmann::json online =
            nlohmann::json::parse(body(receiver.requests().at(sent - 1)), nullptr, false);
        ASSERT_FALSE(online.is_discarded()) << body(receiver.requests().at(sent - 1));
        EXPECT_EQ(online["listeners"], c.count) << c.listeners;
        // An empty count shows as 0 in the message while the body's listeners field is null.
        const std::string shown = *c.listeners ? c.listeners : "0";
        EXPECT_NE(
            online["text"].get<std::string>().find("back online with " + shown + " listeners."),
            std::string::npos)
            << online["text"];
    }
}

// Alerts go out only when a service turns between failing and working. The first success, with
// nothing failed before it, and a second failure in a row send nothing, so two posts go out.
TEST(AlertWebhook, ServicesAlertOnFailingAndRecoveringOnly) {
    LoopbackServer receiver(Reply::send("HTTP/1.0 204 No Content\r\n\r\n"));
    AlertWebhook hooks(quick());
    const AlertSettings s = to(receiver.port());
    hooks.serviceWord("script service", "Script Updated", false, s, 1'800'000'000);
    hooks.serviceWord("script service", "Connection Failed", true, s, 1'800'000'000);
    hooks.serviceWord("script service", "Connection Timed Out", true, s, 1'800'000'000);
    hooks.serviceWord("script service", "Script Updated", false, s, 1'800'000'000);
    ASSERT_TRUE(receiver.waitForRequests(2, 20s));
    EXPECT_FALSE(receiver.waitForRequests(3, 500ms));
    const auto requests = receiver.requests();
    EXPECT_NE(body(requests.at(0)).find("\"event\":\"service_failed\""), std::string::npos);
    EXPECT_NE(body(requests.at(0)).find("\"status\":\"Connection Failed\""), std::string::npos);
    EXPECT_NE(body(requests.at(1)).find("\"event\":\"service_recovered\""), std::string::npos);
}

// The receiver answers 503 twice and then 200. The same body is posted again each time until it is
// taken, and lastAlert then ends with 'delivered'.
TEST(AlertWebhook, AFailedPostIsRetriedUntilTheReceiverTakesIt) {
    std::atomic<int> seen{0};
    LoopbackServer receiver([&](const std::string&) {
        return ++seen <= 2 ? Reply::send("HTTP/1.0 503 Busy\r\n\r\n")
                           : Reply::send("HTTP/1.0 200 OK\r\n\r\n");
    });
    AlertWebhook hooks(quick());
    hooks.cycleResults(row("Offline"), to(receiver.port(), 1), 1'800'000'000);
    ASSERT_TRUE(receiver.waitForRequests(3, 20s));
    EXPECT_TRUE(test::waitFor([&] { return hooks.lastAlert().ends_with("-> delivered"); }, 20s))
        << hooks.lastAlert();
    const auto requests = receiver.requests();
    EXPECT_EQ(body(requests.at(0)), body(requests.at(2)));
}

// Every post fails because nothing listens on the port. Ten alerts against a queue of 3 must drop
// at least 6. lastAlert then reports the failure, the connection error and the dropped count.
TEST(AlertWebhook, ADeadReceiverIsGivenUpAndTheQueueStaysBounded) {
    const int closed = test::freeLoopbackPort();  // nothing listens there
    AlertTiming t = quick();
    t.maxQueued = 3;
    t.retryFor = 400ms;
    AlertWebhook hooks(t);
    const AlertSettings s = to(closed, 1);
    for (int i = 0; i < 10; ++i) {
        const std::string address = "10.0.0." + std::to_string(i) + ":8000";
        // Ten different servers, so each raises its own alert rather than counting as a repeat.
        hooks.cycleResults({{address, "", "Offline", {}}}, s, 1'800'000'000);
    }
    EXPECT_GE(hooks.dropped(), 6u);
    EXPECT_TRUE(test::waitFor(
        [&] { return hooks.lastAlert().find("failed after") != std::string::npos; }, 20s))
        << hooks.lastAlert();
    EXPECT_NE(hooks.lastAlert().find("connection failed"), std::string::npos) << hooks.lastAlert();
    EXPECT_NE(hooks.lastAlert().find("dropped)"), std::string::npos) << hooks.lastAlert();
}

// Chat services read "<...>" as a mention or a link: a hostile server's name reaches the chat as
// text. The other fields stay the plain JSON strings a receiver of its own reads.
TEST(AlertWebhook, TheChatTextEscapesWhatChatServicesReadAsMarkup) {
    LoopbackServer receiver(Reply::send("HTTP/1.0 200 OK\r\n\r\n"));
    AlertWebhook hooks(quick());
    const AlertSettings s = to(receiver.port(), 1);
    hooks.cycleResults(
        {{"127.0.0.1:8000", "<!channel> <http://evil.example|click> & co", "Offline", {}}}, s,
        1'800'000'000);
    hooks.serviceWord("script service", "<!here> failed", true, s, 1'800'000'000);
    ASSERT_TRUE(receiver.waitForRequests(2, 20s));
    const auto requests = receiver.requests();
    // In the message, '<', '>' and '&' become entities, and a single failure reads 'failed check'
    // in the singular.
    EXPECT_EQ(
        body(requests.at(0))
            .rfind("{\"text\":\"Zarnik: &lt;!channel&gt; &lt;http://evil.example|click&gt; &amp; "
                   "co (127.0.0.1:8000) is offline (1 failed check).\",\"event\":\"offline\",",
                   0),
        0u)
        << body(requests.at(0));
    const std::string service = body(requests.at(1));
    EXPECT_NE(service.find("\"text\":\"Zarnik: the script service failed: &lt;!here&gt; "
                           "failed.\""),
              std::string::npos)
        << service;
    // The status field keeps the service word unescaped.
    EXPECT_NE(service.find("\"status\":\"<!here> failed\""), std::string::npos) << service;
    // What `zarnik status` shows is the sentence itself.
    EXPECT_TRUE(test::waitFor(
        [&] {
            return hooks.lastAlert() ==
                   "Zarnik: the script service failed: <!here> failed. -> delivered";
        },
        20s))
        << hooks.lastAlert();
}

// A new address takes the alerts still waiting: none goes to the old one any more.
TEST(AlertWebhook, WaitingAlertsGoToTheAddressOfTheLatestSettings) {
    // old always answers 503, so the offline alert keeps being retried there until a later alert
    // brings a new address.
    LoopbackServer old(Reply::send("HTTP/1.0 503 Busy\r\n\r\n"));
    LoopbackServer now(Reply::send("HTTP/1.0 200 OK\r\n\r\n"));
    AlertTiming t = quick();
    t.retryFor = 60s;  // the old address would be tried for a minute
    AlertWebhook hooks(t);
    hooks.cycleResults(row("Offline"), to(old.port(), 1), 1'800'000'000);
    ASSERT_TRUE(old.waitForRequests(2, 20s));
    // Any later alert carries the settings of its moment.
    hooks.serviceWord("FTP publisher", "Timed Out", true, to(now.port()), 1'800'000'010);
    // The number of posts old had received when the address changed.
    const std::size_t tried = old.requests().size();
    ASSERT_TRUE(now.waitForRequests(2, 20s));
    EXPECT_NE(body(now.requests().at(0)).find("\"event\":\"offline\""), std::string::npos);
    EXPECT_NE(body(now.requests().at(1)).find("\"event\":\"service_failed\""), std::string::npos);
    // At most the post under way when the address changed still reached the old one.
    EXPECT_FALSE(old.waitForRequests(tried + 2, 1s));

    // Settings changed with no alert in between: the alerts waiting go along.
    LoopbackServer next(Reply::send("HTTP/1.0 200 OK\r\n\r\n"));
    // Here the online alert goes to old, which refuses it. retarget alone, with no new alert, then
    // moves the waiting alert to next.
    hooks.cycleResults(row("Online", "5"), to(old.port(), 1), 1'800'000'020);
    ASSERT_TRUE(old.waitForRequests(old.requests().size() + 1, 20s));
    hooks.retarget(to(next.port(), 1));
    ASSERT_TRUE(next.waitForRequests(1, 20s));
    EXPECT_NE(body(next.requests().at(0)).find("\"event\":\"online\""), std::string::npos);
}

// parseWebhookUrl accepts only http and https URLs that have a host. A port, when given, must be
// all digits and within 1 to 65535. The path may hold no spaces, user info is refused, and every
// refusal comes with a reason. The default port follows the scheme, and a missing path becomes
// '/'.
TEST(AlertWebhook, OnlyHttpAndHttpsUrlsAreTaken) {
    struct Case {
        const char* url;
        bool ok;
        bool tls = false;
        const char* host = "";
        int port = 0;
        const char* path = "";
    };
    const Case cases[] = {
        {"https://hooks.slack.com/services/T0/B0/x", true, true, "hooks.slack.com", 443,
         "/services/T0/B0/x"},
        {"http://127.0.0.1:8065/hooks/abc", true, false, "127.0.0.1", 8065, "/hooks/abc"},
        {"http://chat.example", true, false, "chat.example", 80, "/"},
        {"ftp://chat.example/x", false},
        {"chat.example/hook", false},
        {"http://", false},
        {"http://host:0/x", false},
        {"http://host:70000/x", false},
        {"http://host:80x/x", false},
        {"http://host/a b", false},
        {"http://user@host/x", false},
    };
    for (const Case& c : cases) {
        WebhookTarget t;
        std::string why;
        EXPECT_EQ(parseWebhookUrl(c.url, t, &why), c.ok) << c.url;
        if (!c.ok) {
            EXPECT_FALSE(why.empty()) << c.url;
            continue;
        }
        EXPECT_EQ(t.tls, c.tls) << c.url;
        EXPECT_EQ(t.host, c.host) << c.url;
        EXPECT_EQ(t.port, c.port) << c.url;
        EXPECT_EQ(t.path, c.path) << c.url;
    }
}

}  // namespace
}  // namespace zarnik

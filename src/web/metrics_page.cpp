/*
 * Renders the station's state in the Prometheus text format. metricsText passes a snapshot and the
 * web counters to a Writer, which appends a HELP and a TYPE line for each family and one sample
 * line for each label set. Counts are written as integers, and other values as shortest round-trip
 * decimals. Label values go through metricsLabelValue. The per-server families share one list of
 * rows with no duplicate label set.
 */
#include "web/metrics_page.h"

#include <charconv>
#include <cstdint>
#include <set>
#include <string>
#include <utility>

#include "model/text.h"

namespace zarnik {

namespace {

// A sample value in the shortest form that reads back as the same number.
std::string number(double v) {
    char buf[64];
    // 0.1 prints as "0.1" and 3 as "3"; 64 bytes holds the shortest form of any double, so the
    // result goes unchecked.
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

class Writer {
  public:
    // Call this once before a family's samples: the format expects the HELP and TYPE lines ahead
    // of them.
    void family(const char* name, const char* type, const char* help) {
        out_ += "# HELP ";
        out_ += name;
        out_ += ' ';
        out_ += help;
        out_ += "\n# TYPE ";
        out_ += name;
        out_ += ' ';
        out_ += type;
        out_ += '\n';
    }
    // `labels` is the text between the braces, already escaped; empty for none.
    void sample(const char* name, const std::string& labels, double value) {
        sampleText(name, labels, number(value));
    }
    // Counts are written whole, as the pages and the daily log write them (a double would round
    // those past 2^53).
    template <typename Int>
    void count(const char* name, const std::string& labels, Int value) {
        sampleText(name, labels, std::to_string(value));
    }
    void single(const char* name, const char* type, const char* help, double value) {
        family(name, type, help);
        sample(name, {}, value);
    }
    template <typename Int>
    void singleCount(const char* name, const char* type, const char* help, Int value) {
        family(name, type, help);
        count(name, {}, value);
    }
    // Moves the text out and leaves the buffer valid but unspecified, so call it once at the end.
    std::string take() { return std::move(out_); }

  private:
    void sampleText(const char* name, const std::string& labels, const std::string& value) {
        out_ += name;
        // Empty labels give the bare name, as in "zarnik_servers 3".
        if (!labels.empty()) out_ += '{' + labels + '}';
        out_ += ' ';
        out_ += value;
        out_ += '\n';
    }

    std::string out_;
};

std::string label(const char* name, std::string_view value) {
    // Example: label("service", "web") gives service="web".
    return std::string(name) + "=\"" + metricsLabelValue(value) + "\"";
}

}  // namespace

std::string metricsLabelValue(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // Bytes that are not UTF-8 are taken as ISO-8859-1 (their own code points).
    for (const char ch : utf8Text(text)) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '"') {
            out += "\\\"";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c < 0x20 || c == 0x7F) {
            out += ' ';
        } else {
            out += ch;
        }
    }
    return out;
}

std::string metricsText(const StationSnapshot& snap,
                        const std::array<int, kWebCounterCount>& counters) {
    const ServerEntries& servers = snap.servers;
    Writer w;
    // Each server once, labelled by its address and the kind its replies showed. Slots past
    // the list's end have no address.
    // A label set may appear once: a list read from an old file may name a server twice.
    std::vector<std::pair<std::string, const ServerEntry*>> rows;
    std::set<std::string> seen;
    for (const ServerEntry& e : servers) {
        if (e.address.empty()) continue;
        std::string labels = label("address", e.address) + "," + label("kind", e.serverType);
        // The first server with a given address and kind wins. Later duplicates add no rows, and
        // the rows keep list order.
        if (seen.insert(labels).second) rows.emplace_back(std::move(labels), &e);
    }
    struct PerServer {
        const char* name;
        const char* help;
        // A lambda with no captures converts to this plain function pointer, so the table can be
        // static.
        std::int64_t (*value)(const ServerEntry&);
    };
    static const PerServer kPerServer[] = {
        {"zarnik_server_listeners", "Listeners of the server at its last check.",
         [](const ServerEntry& e) { return e.listeners.value(); }},
        {"zarnik_server_capacity", "Listener capacity (maximum listeners) of the server.",
         [](const ServerEntry& e) { return e.maxListeners.value(); }},
        {"zarnik_server_bitrate_kbps", "Bitrate of the server's stream in kbit/s.",
         [](const ServerEntry& e) { return e.bitrate.value(); }},
        {"zarnik_server_online", "1 when the server's last check found it online.",
         [](const ServerEntry& e) { return std::int64_t{e.status == "Online"}; }},
    };
    for (const PerServer& m : kPerServer) {
        w.family(m.name, "gauge", m.help);
        // Every family gets its header even with no rows, so an empty list still names all four
        // families.
        for (const auto& [labels, entry] : rows) w.count(m.name, labels, m.value(*entry));
    }

    const ListTotals& t = snap.totals;
    // This counts the rows without duplicates, not the list's slots.
    w.singleCount("zarnik_servers", "gauge", "Servers in the list.", rows.size());
    w.singleCount("zarnik_listeners", "gauge", "Total listeners of the last check cycle.",
                  snap.sums.listeners);
    w.singleCount("zarnik_capacity", "gauge", "Total listener capacity of the last check cycle.",
                  snap.sums.capacity);
    w.singleCount("zarnik_listeners_peak", "gauge",
                  "Highest total listeners seen since the station started.", snap.sums.peak);
    w.single("zarnik_listeners_average", "gauge", "Running mean of the total listeners.",
             t.averageListeners);
    w.single("zarnik_bandwidth_kbps", "gauge",
             "Bandwidth of the listened streams in kbit/s (listeners x bitrate x 1.1).",
             t.currentBandwidth);
    w.singleCount("zarnik_transferred_kbits", "gauge",
                  "Data sent to listeners in kbit, as counted.", t.totalTransferred);
    w.singleCount("zarnik_listener_seconds_total", "counter", "Listener seconds counted.",
                  t.listenerSeconds);
    w.singleCount("zarnik_online_seconds_total", "counter", "Seconds the station has logged.",
                  t.timeOnline);
    w.singleCount("zarnik_cycles_total", "counter", "Check cycles run.", t.touchCount);
    // A negative value leaves this family out entirely.
    if (snap.lastCycleSeconds >= 0) {
        w.single("zarnik_last_cycle_duration_seconds", "gauge",
                 "Duration of the last finished check cycle.", snap.lastCycleSeconds);
    }
    w.single("zarnik_logging", "gauge", "1 while logging (checking the servers) is on.",
             snap.logging ? 1 : 0);

    static constexpr const char* kServices[] = {"web", "script", "log", "ftp"};
    w.family("zarnik_service_status", "gauge",
             "Each service's status word, as a label of a sample that is always 1.");
    // kServices holds four names, so serviceWords must have at most four entries.
    for (std::size_t i = 0; i < snap.serviceWords.size(); ++i) {
        w.sample("zarnik_service_status",
                 label("service", kServices[i]) + "," + label("status", snap.serviceWords[i]), 1);
    }

    w.family("zarnik_web_requests_total", "counter", "Web service replies by page.");
    // kWebCounterNames and counters are indexed alike, one sample per counter. These go through
    // sample as doubles, so a count of 1000000 prints as "1e+06".
    for (int i = 0; i < kWebCounterCount; ++i) {
        w.sample("zarnik_web_requests_total", label("page", kWebCounterNames[i]),
                 counters[static_cast<std::size_t>(i)]);
    }
    return w.take();
}

}  // namespace zarnik

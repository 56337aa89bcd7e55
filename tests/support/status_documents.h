/*
 * Puts the three status documents side by side as text. xmlValue pulls one element out of the XML
 * and undoes its escapes. MetricSamples turns the metrics text into a map keyed by sample name and
 * label text. number renders a JSON whole number as decimal text, so every figure is compared as a
 * string. expectSameFigures walks the JSON servers by index and matches each to the XML server
 * block with the same index and to metric samples labelled with that server's address and kind.
 */
#pragma once

// Reads "/status.json", "/znk.xml" and "/metrics" side by side and checks that they tell the
// same figures: totals, peak, default song, touch interval, history and, per server, listeners,
// capacity, bitrate, status, song and the texts.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <tuple>
#include <utility>

#include "model/server_entry.h"
#include "model/text.h"

namespace zarnik::test {

// An XML element's content as a reader of the declared ISO-8859-1 gets it, in UTF-8.
inline std::string xmlValue(std::string_view block, const std::string& name) {
    std::string v = extractBetween(block, "<" + name + ">", "</" + name + ">", 0);
    // "&amp;" is undone last so that an escaped reference stays literal: "&amp;lt;" becomes
    // "&lt;", not "<".
    for (const auto& [ref, c] : {std::pair{"&lt;", "<"},
                                 {"&gt;", ">"},
                                 {"&quot;", "\""},
                                 {"&apos;", "'"},
                                 {"&#37;", "%"},
                                 {"&amp;", "&"}})
        v = replaceAll(v, ref, c);
    return utf8Text(v);
}

// "/metrics" samples by name and label text ({"zarnik_listeners", ""} -> "19").
class MetricSamples {
  public:
    explicit MetricSamples(const std::string& text) {
        std::size_t at = 0;
        // A final line without a newline still counts: `end` is npos, so the substring runs to the
        // end and `at` jumps to the size.
        while (at < text.size()) {
            const std::size_t end = text.find('\n', at);
            const std::string line = text.substr(at, end - at);
            at = end == std::string::npos ? text.size() : end + 1;
            if (line.empty() || line[0] == '#') continue;
            // The value is whatever follows the last space, and labels are whatever lies between
            // the first '{' and the last '}'. For example,
            // `zarnik_server_listeners{address="A",kind="K"} 7` maps {name,
            // `address="A",kind="K"`} to "7". A repeated name and label text keeps the later
            // value.
            const std::size_t brace = line.find('{');
            const std::size_t blank = line.rfind(' ');
            if (brace != std::string::npos && brace < blank) {
                values_[{line.substr(0, brace),
                         line.substr(brace + 1, line.rfind('}') - brace - 1)}] =
                    line.substr(blank + 1);
            } else {
                values_[{line.substr(0, blank), ""}] = line.substr(blank + 1);
            }
        }
    }
    // A missing sample gives a text that names it; no figure equals that text, so the mismatch is
    // reported with its name.
    std::string operator()(const std::string& name, const std::string& labels = "") const {
        const auto it = values_.find({name, labels});
        return it == values_.end() ? "(no sample " + name + "{" + labels + "})" : it->second;
    }

  private:
    std::map<std::pair<std::string, std::string>, std::string> values_;
};

inline std::string number(const nlohmann::json& v) {
    // Floats, strings and null fail the same way, with a text that no figure equals.
    return v.is_number_integer() ? std::to_string(v.get<std::int64_t>()) : "(not a whole number)";
}

inline void expectSameFigures(const nlohmann::json& doc, const std::string& xml,
                              const std::string& metricsText) {
    const MetricSamples metrics(metricsText);
    EXPECT_EQ(number(doc["listeners"]), xmlValue(xml, "total_listeners"));
    EXPECT_EQ(number(doc["listeners"]), metrics("zarnik_listeners"));
    EXPECT_EQ(number(doc["capacity"]), xmlValue(xml, "total_max_listeners"));
    EXPECT_EQ(number(doc["capacity"]), metrics("zarnik_capacity"));
    EXPECT_EQ(number(doc["peak_listeners"]), metrics("zarnik_listeners_peak"));
    EXPECT_EQ(number(doc["touch_interval"]), xmlValue(xml, "touch_interval"));
    EXPECT_EQ(doc["default_song"], xmlValue(xml, "default_song"));

    const nlohmann::json& servers = doc["servers"];
    EXPECT_EQ(std::to_string(servers.size()), metrics("zarnik_servers"));
    for (std::size_t i = 0; i < servers.size(); ++i) {
        SCOPED_TRACE("server " + std::to_string(i));
        const nlohmann::json& s = servers[i];
        // ASSERT_FALSE leaves the whole function, so a missing block also skips the history
        // checks.
        const std::string block = extractBetween(xml, "<server>", "</server>", static_cast<int>(i));
        ASSERT_FALSE(block.empty());
        for (const auto& [key, element] : {std::pair{"address", "address"},
                                           {"description", "description"},
                                           {"song", "current_song"},
                                           {"status", "status"},
                                           {"kind", "type"},
                                           {"last_error", "last_error"}})
            EXPECT_EQ(s[key], xmlValue(block, element)) << key;
        // The label text must match the metrics byte for byte: address before kind, with quotes
        // and no spaces.
        const std::string labels = "address=\"" + s["address"].get<std::string>() + "\",kind=\"" +
                                   s["kind"].get<std::string>() + "\"";
        for (const auto& [key, element, metric] :
             {std::tuple{"listeners", "listeners", "zarnik_server_listeners"},
              {"capacity", "max_listeners", "zarnik_server_capacity"},
              {"bitrate", "bitrate", "zarnik_server_bitrate_kbps"}}) {
            // The XML number passes through decimalPrefix and back to decimal text before it is
            // compared.
            EXPECT_EQ(number(s[key]), std::to_string(decimalPrefix(xmlValue(block, element))))
                << key;
            EXPECT_EQ(number(s[key]), metrics(metric, labels)) << key;
        }
        EXPECT_EQ(metrics("zarnik_server_online", labels), s["status"] == "Online" ? "1" : "0");
    }
    // The XML must hold no server block past the last JSON server.
    EXPECT_EQ(extractBetween(xml, "<server>", "</server>", static_cast<int>(servers.size())), "");

    // The songs before the one playing, newest first, as "/znk.xml" lists them.
    const nlohmann::json& history = doc["history"];
    EXPECT_EQ(std::to_string(history.size()), xmlValue(xml, "history_count"));
    for (std::size_t i = 0; i < history.size(); ++i) {
        // The i-th <song> block is taken as the i-th JSON history entry, so both lists must use
        // the same order.
        const std::string song = extractBetween(xml, "<song>", "</song>", static_cast<int>(i));
        EXPECT_EQ(history[i]["title"], xmlValue(song, "title"));
        EXPECT_EQ(number(history[i]["time_played"]), xmlValue(song, "time_played"));
    }
}

}  // namespace zarnik::test

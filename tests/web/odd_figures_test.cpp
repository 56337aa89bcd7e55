// Figures a server sends in odd forms ("0012", "12 ", "n/a", "Quality 5") reach every face as
// sent: read by a real probe of a simulated server, shown in the desktop's cells, the index,
// the administration page, /znk.xml and /listen.pls; the sums count their leading number.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "model/sums.h"
#include "model/text.h"
#include "probe/probe_test_host.h"
#include "support/streamsim.h"
#include "web/admin_page.h"
#include "web/web_fixture.h"

namespace zarnik::test {
namespace {

TEST(OddFigures, EveryFaceShowsThemAsTheServerSent) {
    struct Case {
        std::string listeners, max, bitrate;
        std::string bitrateCell;  // the desktop's: a number gets " kbps", a quality stays
    } cases[] = {
        {"0012", "100", "128", "128 kbps"},
        {"12 ", "n/a", "Quality 5", "Quality 5"},
        {"n/a", "0050", "064", "064 kbps"},
        {"7 listeners", "  9", "", " kbps"},
    };
    std::string config;
    for (const Case& c : cases) {
        config += "steamcast path=live listeners=\"" + c.listeners + "\" max=\"" + c.max +
                  "\" bitrate=\"" + c.bitrate + "\"\n";
    }
    StreamSim sim(config);
    WebFixture web;
    web.host.setLogging(true);
    const auto page = [&](const std::string& target) { return bodyOf(get(web.port(), target)); };

    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const std::string pair = c.listeners + "/" + c.max;
        SCOPED_TRACE(pair + " at " + c.bitrate);
        TestProbeHost host;
        const RowView v = probe(host, host.add(sim.address(i) + "/live"));
        ASSERT_EQ(v.entry.status, "Online") << v.entry.lastError;
        EXPECT_EQ(cell(v, Column::Listeners), pair);
        EXPECT_EQ(cell(v, Column::Bitrate), c.bitrateCell);

        web.host.setServers({v.entry});
        const std::string bitrateShown = c.bitrate.empty() ? "?" : c.bitrate + " kbps";
        const std::string index = page("/");
        EXPECT_NE(index.find(">" + pair + "<"), std::string::npos) << index;
        EXPECT_NE(index.find(">" + bitrateShown + "<"), std::string::npos);
        const ServerEntries one{v.entry};
        const std::string admin = adminPageContent(one, sumListed(one, 0), 0, true, "");
        EXPECT_NE(admin.find(">" + pair + "<"), std::string::npos) << admin;
        EXPECT_NE(admin.find(">" + bitrateShown + "<"), std::string::npos);
        const std::string xml = page("/znk.xml");
        EXPECT_NE(xml.find("<listeners>" + c.listeners + "</listeners>"), std::string::npos);
        EXPECT_NE(xml.find("<max_listeners>" + c.max + "</max_listeners>"), std::string::npos);
        EXPECT_NE(xml.find("<bitrate>" + c.bitrate + "</bitrate>"), std::string::npos) << xml;
        EXPECT_NE(page("/listen.pls").find("Title1=(#1 - " + pair + ") "), std::string::npos);

        // Sums and numbers count the leading number only.
        const std::int64_t listeners = decimalPrefix(c.listeners);
        EXPECT_NE(xml.find("<total_listeners>" + std::to_string(listeners) + "</"),
                  std::string::npos);
        const nlohmann::json json = nlohmann::json::parse(page("/status.json"));
        EXPECT_EQ(json["servers"][0]["listeners"], listeners);
        EXPECT_EQ(json["servers"][0]["capacity"], decimalPrefix(c.max));
        EXPECT_EQ(json["servers"][0]["bitrate"], decimalPrefix(c.bitrate));
    }
}

}  // namespace
}  // namespace zarnik::test

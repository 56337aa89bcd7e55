// A headless station's "/status.json", "/znk.xml" and "/metrics", read after its check of
// simulated servers has finished, tell the same figures.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "integration/icecast_fixture.h"
#include "support/free_port.h"
#include "support/http_client.h"
#include "support/process.h"
#include "support/status_documents.h"
#include "support/streamsim.h"
#include "support/temp_dir.h"
#include "support/zarnik_process.h"

namespace zarnik {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(StatusJsonDaemon, SameFiguresAsTheXmlDocumentAndTheMetricsAfterACheck) {
    test::TempDir work("zarnik-status-json-");
    // Awkward texts as servers send them: quotes, an ampersand, UTF-8 and a lone Latin-1 byte.
    test::StreamSim sim(
        "shoutcast name=\"Tom & Jerry \\\"Radio\\\"\" song=\"Tom & Jerry - caf\xc3\xa9 "
        "\\\"100%\\\" <live>\" listeners=12 max=100 bitrate=128\n"
        "icecast2 path=live name=\"Second\" artist=\"Caf\xe9\" title=\"Blues\" listeners=7 "
        "max=50 bitrate=64\n");
    const int webPort = test::freeLoopbackPort();
    const std::string nobody = "127.0.0.1:" + std::to_string(test::freeLoopbackPort());
    const fs::path station = work.path / "station";
    fs::create_directories(station);
    // One check at start, and none for an hour: every read below sees the same snapshot.
    std::ofstream(station / "znk.ini")
        << "[Configuration]\nTouchInterval=3600\nSos=TRUE\nWebAdminAuthorizeAll=FALSE\n"
        << "WebAdminPort=" << webPort << "\n";
    for (const std::string& address : {sim.address(0), sim.address(1) + "/live", nobody}) {
        const auto added = icecast_peer::runProgram(
            {ZARNIK_BINARY, "--dir", station.string(), "add", address}, 30s);
        ASSERT_EQ(added.exitCode, 0) << added.err;
    }

    test::ZarnikProcess daemon(work.path, {"--dir", station.string(), "--headless"});
    auto body = [&](const std::string& path) { return test::bodyOf(test::get(webPort, path)); };
    ASSERT_TRUE(test::waitFor(
        [&] {
            return body("/metrics").find("\nzarnik_last_cycle_duration_seconds ") !=
                   std::string::npos;
        },
        90000ms))
        << body("/metrics");

    const nlohmann::json doc = nlohmann::json::parse(body("/status.json"));
    const std::string xml = body("/znk.xml");
    const std::string metrics = body("/metrics");
    test::expectSameFigures(doc, xml, metrics);
    ASSERT_EQ(test::MetricSamples(metrics)("zarnik_cycles_total"), "1") << metrics;

    // The figures are the simulated ones, not zeros on every side.
    EXPECT_EQ(doc["listeners"], 19) << doc.dump();
    EXPECT_EQ(doc["touch_interval"], 3600);
    ASSERT_EQ(doc["servers"].size(), 3u);
    EXPECT_EQ(doc["servers"][0]["status"], "Online");
    EXPECT_EQ(doc["servers"][0]["bitrate"], 128);
    EXPECT_EQ(doc["servers"][0]["capacity"], 100);
    EXPECT_EQ(doc["servers"][1]["status"], "Online");
    EXPECT_EQ(doc["servers"][2]["status"], "Offline");
    EXPECT_EQ(doc["default_song"], "Tom & Jerry - caf\xc3\xa9 \"100%\" <live>");
    EXPECT_NE(doc["servers"][1]["song"].get<std::string>().find("Caf\xc3\xa9"), std::string::npos)
        << doc["servers"][1];
}

}  // namespace
}  // namespace zarnik

// The public documents built from remote texts: "/status.json" must parse as strict UTF-8 JSON
// for any bytes a server sends, and none of "/status.json", "/znk.xml" and "/metrics" may fail.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "model/station_snapshot.h"
#include "model/sums.h"
#include "web/metrics_page.h"
#include "web/status_json.h"
#include "web/xml_document.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zarnik;
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // Fields are cut at 0x1F; every 13 fields make a server, the rest titles of the history.
    StationSnapshot snap;
    std::vector<ServerEntry> servers;
    ServerEntry entry;
    int field = ServerEntry::kAddress;
    std::int32_t now = 1;
    while (!bytes.empty() && servers.size() < 64) {
        const std::size_t cut = bytes.find('\x1f');
        const std::string_view text = bytes.substr(0, cut);
        bytes = cut == std::string_view::npos ? std::string_view() : bytes.substr(cut + 1);
        entry.setFieldText(static_cast<ServerEntry::Field>(field), text);
        snap.history.update(std::string(text), now++);
        if (++field > ServerEntry::kLastError) {
            servers.push_back(entry);
            field = ServerEntry::kAddress;
        }
    }
    snap.setServers(servers);
    snap.defaultServer = snap.servers.empty() ? 0 : static_cast<int>(size % snap.servers.size());
    const std::string json = statusJson(snap);
    if (!nlohmann::json::accept(json)) __builtin_trap();
    xmlServers(snap.servers);
    snap.sums = sumListed(snap.servers, 0);
    snap.logging = true;
    metricsText(snap, {});
    return 0;
}

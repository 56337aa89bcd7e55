// The fetch client's reply reader: status line, headers, the section and the five tags, on
// whatever a peer sends.
#include <cstddef>
#include <cstdint>
#include <string>

#include "loopback_peer.h"
#include "probe/fetch.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static zarnik::fuzz::LoopbackPeer peer;
    peer.setReply(std::string(reinterpret_cast<const char*>(data), size));
    zarnik::FetchRequest request;
    request.host = "127.0.0.1";
    request.port = std::to_string(peer.port());
    request.path = "/admin/stats.xml";
    request.user = "admin";
    request.password = "hackme";
    request.timeoutSeconds = 2;
    request.sectionStart = "<source";
    request.sectionEnd = "</source>";
    request.tags[0] = {"<listeners>", "</listeners>", 0};
    request.tags[1] = {"<title>", "</title>", 1};
    request.tags[2] = {"<bitrate>", "<", 0};
    request.tags[3] = {"", "\n", 2};
    request.tags[4] = {"<", ">", 3};
    zarnik::FetchResults results;
    zarnik::fetchTagged(request, results);
    return 0;
}

// The readers of status pages and documents: the SHOUTcast page, Icecast's public status (JSON)
// and statistics (XML), and the HTTP framing of a reply.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "probe/address.h"
#include "probe/http_reply.h"
#include "probe/icecast_json.h"
#include "probe/status_documents.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view reply(reinterpret_cast<const char*>(data), size);
    zarnik::readShoutcastPage(reply);
    zarnik::redirectTarget(reply);
    zarnik::splitAddress(reply);
    zarnik::readIcecastStatusJson(reply, "/live");
    zarnik::readIcecastStatsXml(reply, "/live");
    std::string raw;
    zarnik::HttpReply framed(raw);
    framed.append(reply.substr(0, reply.size() / 2));
    framed.append(reply.substr(reply.size() / 2));
    framed.decode();
    zarnik::headerValue(reply, "Server");
    zarnik::httpStatusText(reply);
    return 0;
}

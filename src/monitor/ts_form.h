#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "model/server_list.h"
#include "model/service_url.h"
#include "model/station_snapshot.h"
#include "zarnik_version.h"

namespace zarnik {

// The "ts" form posted to the operator's script and, with another last field, to the log
// service: account, song, local date and time, listener totals, then one block per server.

inline constexpr const char* kProgramVersion = ZARNIK_VERSION;

// The eight values of one server's detail block, in block order.
struct DetailRow {
    std::string server;  // the row's "Server" cell
    std::string serverType;
    std::string listeners;
    std::string maxListeners;
    std::string bitrate;
    std::string status;  // the row's "Status" cell
    std::string description;
    std::string currentSong;
};

// Detail values of the first `maxRows` rows of a published snapshot.
std::vector<DetailRow> detailRows(const StationSnapshot& snapshot, std::size_t maxRows);

struct TsForm {
    std::string user;
    std::string pass;
    std::string song;  // the default server's current song
    std::tm local{};   // one reading of the local clock
    std::int64_t listeners = 0;
    std::int64_t maxListeners = 0;
    std::string lastName;  // "ti" for the script, "rle" for the log service
    std::int32_t lastValue = 0;
};

// "user=..&pass=..&cmd=ts&tit=..&hr=..&mt=..&sd=..&mh=..&dy=..&yr=..&l=..&ml=..&<last>=..",
// every value form-encoded.
std::string buildTsForm(const TsForm& form);
// "&server[i][0]=..." to "&server[i][7]=..." for each of the first `maxRows` rows.
void appendDetailBlocks(std::string& body, const std::vector<DetailRow>& rows, std::size_t maxRows);

// The HTTP/1.0 form post sent to a script; `path` without its leading "/".
std::string buildPostRequest(std::string_view path, std::string_view host, std::string_view body);

}  // namespace zarnik

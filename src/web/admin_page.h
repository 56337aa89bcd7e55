// The pieces of "/admin.cgi" that need no socket: reading its query, telling a request sent by
// another web site, and building the page and the log view.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/app_settings.h"
#include "model/server_entry.h"
#include "model/station_snapshot.h"
#include "model/sums.h"
#include "web/web_host.h"

namespace zarnik {

// What "/admin.cgi" was asked for, from its (already URL-decoded) query.
struct AdminQuery {
    enum class Kind { Page, ViewLog, Command };
    Kind kind = Kind::Page;
    WebCommand command;  // for Command
    int refusal = -1;    // for Page: the refusal to show ("refused=N"), -1: none
};

AdminQuery parseAdminQuery(std::string_view query);

// The station's reasons for refusing a command, numbered so that the page a refused command
// redirects to can name one ("/admin.cgi?refused=N") without echoing text from the address
// bar. refusalIndex gives -1 for a text that is none of them; refusalText gives nullptr for a
// number that names none.
int refusalIndex(std::string_view text);
const char* refusalText(int index);

// True when the request's own headers say another web site made the browser send it: a
// Sec-Fetch-Site other than "same-origin" or "none", or an Origin or Referer naming another
// host than Host. Requests without those headers (scripts, curl) are not cross-site.
bool isCrossSiteRequest(std::string_view request);

// The administration page's content (between page header and footer), headed by the reason
// the last command was refused when `refusal` is not empty: adminPageTop, then AdminRows.
std::string adminPageContent(const ServerEntries& servers, const Sums& sums, int defaultServer,
                             bool logging, std::string_view currentLogPath,
                             std::string_view refusal = {});

// The page's start: the refusal, the logging state, the log link and the table's heading.
std::string adminPageTop(bool logging, std::string_view currentLogPath, std::string_view refusal);

// The page's server rows, its add row and totals (`sums`, of the same snapshot), and then
// `tail`, made a piece at a time: a list of thousands of servers makes megabytes, which should
// never be held whole. `servers` must outlive it.
class AdminRows {
  public:
    AdminRows(ServerEntries servers, const Sums& sums, int defaultServer, std::string tail);
    // Appends the next piece, at most `max` bytes, to `out`; true once everything was given.
    bool next(std::string& out, std::size_t max);
    // The bytes the rows, the add row and the totals make together (no tail), found by making
    // them row by row.
    static std::size_t size(const ServerEntries& servers, const Sums& sums, int defaultServer);

  private:
    bool listed(std::size_t i) const;
    // The next row, or once the rows are done, the table's end and the tail.
    void appendNext(std::string& out);

    ServerEntries servers_;
    int defaultServer_;
    std::string tail_;
    Sums sums_;
    std::size_t row_ = 0;
    bool closed_ = false;
    std::string pending_;  // made but not yet given
    std::size_t pendingAt_ = 0;
};

// The administration page's settings section: a form for each key the table offers to the
// web, with its value unless the table hides it.
std::string adminSettingsContent(const AppSettings& settings);

// The log view shows at most this much of the end of today's log.
inline constexpr std::size_t kLogViewBytes = 256 * 1024;

// The log view's content: each line of the log up to its " (this log file " notice, escaped;
// of a log larger than `maxBytes` only its last whole lines within that size, said on the page.
// A longer log line is shown up to this many bytes, followed by the mark.
inline constexpr std::size_t kLogViewLineBytes = 1024;
inline constexpr const char* kLogViewCutMark = " [...line cut]";
std::string logViewContent(const std::string& path, std::size_t maxBytes = kLogViewBytes);

}  // namespace zarnik

#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "zarnik_version.h"

namespace zarnik {

inline constexpr const char* kServerName = "Zarnik v" ZARNIK_VERSION;
inline constexpr const char* kAuthenticateHeader =
    "WWW-Authenticate: Basic realm=\"Zarnik v" ZARNIK_VERSION "\", stale=FALSE\r\n";

// The reply header layouts. A: administration, 401 and 503; B: server index; C: other pages,
// images and scripts; D: the XML document; E: 404 and 501; F: media files; G: media listings;
// H: the fixed redirect; I: no body (the answer to a browser's cross-origin preflight).
enum class HeadTemplate { A, B, C, D, E, F, G, H, I };

struct HeadFields {
    std::string status = "200 OK";
    std::string contentType = "text/html";
    bool keepAlive = false;
    std::string extra1;  // a whole header line ending in "\r\n", or empty
    std::string extra2;
    std::string location;  // H only: the absolute address
    // Access-Control-Allow-Origin, for documents other web sites' pages may read; empty: none.
    std::string allowOrigin;
};

// The header block for a body of `length` bytes.
std::string replyHead(HeadTemplate t, const HeadFields& f, std::size_t length);
// The current time as an HTTP date ("%a, %d %b %Y %H:%M:%S GMT").
std::string httpDate();

const std::string& styleBlock();
const std::string& pageHeader();
const std::string& pageFooter();
// A normal page: head, style, body tag, page header, content, footer.
std::string normalPage(std::string_view title, std::string_view content);
// A normal page in two parts, for content made piece by piece: all before the content, and all
// after it.
std::string normalPageStart(std::string_view title);
const std::string& normalPageEnd();
// The 403, 404 and 501 pages: as a normal page but without the line breaks around it.
std::string errorPage(std::string_view title, std::string_view content);

// Whole replies shared by every route.
// An error page's content: a table naming the error over the reason, in bold.
std::string errorContent(std::string_view heading, std::string_view reason);
// Every error reply of the web service: the status line, the head and the error page.
std::string errorReply(std::string_view status, std::string_view title, std::string_view heading,
                       std::string_view reason, bool keepAlive);
// The administration notices (credentials asked for, service full): one line under the
// "Zarnik Administration" heading.
std::string adminNoticeContent(std::string_view line);
std::string notFoundReply(bool keepAlive);
std::string notImplementedReply(bool keepAlive);
// "204 No Content" to a browser asking whether a page of `allowOrigin` may GET a document,
// sending the web user and password.
std::string preflightReply(const std::string& allowOrigin, bool keepAlive);

}  // namespace zarnik

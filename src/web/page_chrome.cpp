/*
 * Builds the HTTP reply heads and the framed HTML pages that every route of the web service
 * shares. replyHead picks one of several header layouts and fills it from HeadFields, taking the
 * date from httpDate, which reformats its text at most once per second. Pages are put together by
 * framedPage from the style block, navigation header and footer, each built once into a
 * function-local static and returned by reference. The error helpers build the body first so its
 * size is known, then put an E head in front of it. normalPageStart and normalPageEnd split a
 * normal page in two so content can be added between them.
 */
#include "web/page_chrome.h"
#include "model/product.h"

#include <cstdio>
#include <ctime>
#include <mutex>

#include "web/web_password.h"
#include "zarnik_version.h"

namespace zarnik {

namespace {

// Headers that tell browsers and proxies to keep no copy; an Expires date long past makes any
// stored copy stale at once. Every line ends in CRLF so the block can be spliced straight into a
// head.
constexpr const char* kNoCache =
    "Pragma: nocache\r\nCache-Control: no-cache, must-revalidate, no-store\r\nExpires: Fri, 30 "
    "Oct 1998 14:19:41 GMT\r\n";

constexpr const char* kBodyTag =
    "<body topmargin=0 leftmargin=0 marginheight=0 marginwidth=0 bgcolor=\"000000\" "
    "text=\"FFFFFF\" link=\"FFFF00\" vlink=\"FFFF00\" alink=\"FFFFFF\">\n";

std::string connectionText(bool keepAlive) {
    return keepAlive ? "Keep-Alive" : "close";
}

// A page in the site's style and frame; `opening` runs up to the title and `closing` follows the
// footer, as normal and error pages differ there.
std::string framedPage(std::string_view opening, std::string_view title, std::string_view content,
                       std::string_view closing) {
    // The reserve covers the fixed parts plus room for the opening, title and closing strings; a
    // longer title only costs a reallocation.
    std::string page;
    page.reserve(styleBlock().size() + pageHeader().size() + pageFooter().size() + content.size() +
                 256);
    // The title element is left open at the end of `opening`, so the caller's title lands inside
    // it before the head is closed.
    page += opening;
    page += title;
    page += "</title>";
    page += styleBlock();
    page += "</head>\n";
    page += kBodyTag;
    page += pageHeader();
    page += content;
    page += pageFooter();
    page += closing;
    return page;
}

}  // namespace

std::string httpDate() {
    // One formatting per second is plenty; pages are asked for far more often.
    static std::mutex mutex;
    static std::time_t cachedAt = 0;
    static std::string cached;
    const std::time_t now = std::time(nullptr);
    // The lock guards both statics together. The string is returned by copy, so a caller never
    // holds text that another thread is rewriting.
    std::lock_guard lock(mutex);
    if (now != cachedAt) {
        std::tm utc{};
        // gmtime_r fills the caller's struct; plain gmtime's shared result buffer would race
        // between threads.
        gmtime_r(&now, &utc);
        char buf[64];
        std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &utc);
        cached = buf;
        cachedAt = now;
    }
    return cached;
}

// Every layout starts with the HTTP/1.0 status line and ends with the optional CORS line and the
// blank line that closes the head. Content-Length is always `length`, even for I, where callers
// pass 0. The extra fields are appended raw, so each must already end in CRLF.
std::string replyHead(HeadTemplate t, const HeadFields& f, std::size_t length) {
    const std::string date = httpDate();
    const std::string len = std::to_string(length);
    const std::string conn = connectionText(f.keepAlive);
    std::string h = "HTTP/1.0 " + f.status + "\r\n";
    switch (t) {
        case HeadTemplate::A:
        case HeadTemplate::B:
        case HeadTemplate::C:
        // A, B, C and H share this head. H adds Location, A adds both extras, B adds only extra1,
        // and C adds none.
        case HeadTemplate::H:
            h += "Date: " + date + "\r\nServer: " + kServerName + "\r\n";
            if (t == HeadTemplate::H) h += "Location: " + f.location + "\r\n";
            h += "Accept-Ranges: bytes\r\nContent-Length: " + len + "\r\nConnection: " + conn +
                 "\r\nContent-Type: " + f.contentType + "\r\n" + kNoCache;
            if (t == HeadTemplate::A) h += f.extra1 + f.extra2;
            if (t == HeadTemplate::B) h += f.extra1;
            break;
        case HeadTemplate::D:
        case HeadTemplate::F:
            // D and F carry no no-cache lines, so browsers may keep these bodies.
            h += "Date: " + date + "\r\nServer: " + kServerName +
                 "\r\nAccept-Ranges: bytes\r\nContent-Length: " + len + "\r\nConnection: " + conn +
                 "\r\nContent-Type: " + f.contentType;
            // The ternary binds as D ? charset line : (CRLF + extra1). D fixes the charset and
            // ignores extra1; F ends the type line and then adds extra1.
            h += t == HeadTemplate::D ? "; charset=iso-8859-1\r\n" : "\r\n" + f.extra1;
            break;
        case HeadTemplate::E:
        case HeadTemplate::G:
            // E and G put Content-Length first and Date last. E always sends text/html whatever
            // contentType holds, which is why the error replies need not set it.
            h += "Content-Length: " + len + "\r\nContent-Type: " +
                 (t == HeadTemplate::E ? std::string("text/html") : f.contentType) +
                 "\r\nConnection: " + conn + "\r\nDate: " + date + "\r\nServer: " + kServerName +
                 "\r\n" + kNoCache;
            if (t == HeadTemplate::G) h += f.extra1;
            break;
        case HeadTemplate::I:
            h += "Date: " + date + "\r\nServer: " + kServerName + "\r\nContent-Length: " + len +
                 "\r\nConnection: " + conn + "\r\n" + f.extra1;
            break;
    }
    // Added after any layout's own lines, so it works with every template; an empty allowOrigin
    // adds nothing.
    if (!f.allowOrigin.empty()) h += "Access-Control-Allow-Origin: " + f.allowOrigin + "\r\n";
    h += "\r\n";
    return h;
}

const std::string& styleBlock() {
    // Built on the first call only. Function-local statics are initialised thread-safely, and
    // every caller gets a reference to this single copy.
    static const std::string style =
        "<style type=\"text/css\">\n"
        "<!-- /*\tGeneral Style */"
        "/* General page style. The scroll bar colours only visible in IE5.5+ */"
        "body{background-color:#000000;scrollbar-face-color:#009999;"
        "scrollbar-highlight-color:#00FFFF;scrollbar-shadow-color:#009999;"
        "scrollbar-3dlight-color:#009999;scrollbar-arrow-color:#00FFFF;"
        "scrollbar-track-color:#003333;scrollbar-darkshadow-color:#003333;}"
        "font,td,th{font-family:Verdana, Arial, Helvetica, sans-serif;font-size:8pt;"
        "letter-spacing:-1px;}"
        "P{font-family:Verdana, Arial, Helvetica, sans-serif;}"
        "hr{height:0px;border:solid 009999 0px;border-top-width:1px;}"
        "/* Main table cell colours and backgrounds */"
        ".servcell{font-family:Verdana, Arial, Helvetica, sans-serif;font-size:8pt;"
        "letter-spacing:-1px;border:1px solid #009999;}"
        ".statcell{font-family:Verdana, Arial, Helvetica, sans-serif;font-size:8pt;"
        "letter-spacing:-1px;}"
        ".shadowcell{background-color:#003333;font-size:11px;font-weight:bold;"
        "line-height:100%;color:#FFFFFF;border:1px solid #009999;}"
        ".logotext{font-family:Tahoma, Helvetica, sans-serif;font-size:24pt;font-weight:bold;}"
        "TH{background-color:#009999;font-size:11px;font-weight:bold;line-height:100%;"
        "color:#003333;}"
        "/* General normal text */"
        ".gen{font-size:12px;color:#FFFFFF;}"
        "a.gen{color:#FFFF00;text-decoration:none;}"
        "a.gen:hover{color:#009999;text-decoration:underline;}"
        "/* General medium text */"
        ".genmed{font-size:11px;color:#FFFFFF;}"
        "a.genmed{color:#FFFF00;text-decoration:none;}"
        "a.genmed:hover{color:#009999;text-decoration:underline;}"
        "/* General small */"
        ".gensmall{font-size:10px;color:#FFFFFF;}"
        "a.gensmall{color:#FFFF00;text-decoration:none;}"
        "a.gensmall:hover{color:#009999;text-decoration:underline;}"
        "/* Copyright and bottom info */"
        ".copyright{font-family:Verdana, Arial, Helvetica, sans-serif;color:#FFFFFF;"
        "font-size:10px;letter-spacing:-1px;}"
        "a.copyright{color:#FFFF00;text-decoration:none;}"
        "a.copyright:hover{color:#009999;text-decoration:underline;}"
        "/* Form elements */"
        "input,textarea, select{color:#000000;font-family:Verdana, Arial, Helvetica, "
        "sans-serif;font-size:9px;font-weight:normal;border-color:#000000;"
        "border-top-width:1px;border-right-width:1px;border-bottom-width:1px;"
        "border-left-width:1px;}"
        "input{text-indent:2px;}"
        "/* Fancy form styles for IE */"
        "input.button{border-top-width:1px;border-left-width:1px;border-right-width:1px;"
        "border-bottom-width:1px;}"
        " -->\n</style>";
    return style;
}

const std::string& pageHeader() {
    // The lambda runs once, on first use, to join the navigation links into the header row.
    static const std::string header = [] {
        std::string h =
            "<table width=\"100%\" cellspacing=0 cellpadding=4 border=0><tr><td width=1><img "
            "src=\"/images/znk_logo.png\" alt=\"Zarnik\"></td><td class=logotext><font "
            "color=009999>Zarnik</font></td></tr></table>\n"
            "<table width=\"100%\" cellspacing=0 cellpadding=2 border=0><tr><th width=\"100%\">";
        const char* links[][2] = {{"/playlist.html", "Playing"},
                                  {"/", "Servers"},
                                  {"/listen.pls", "Listen"},
                                  {"/admin.cgi", "Admin"},
                                  {"/about.html", "About"}};
        // The separator goes before every link but the first, giving "[Playing] - [Servers] -
        // [Listen] - [Admin] - [About]" with each bracket in yellow.
        bool first = true;
        for (const auto& link : links) {
            if (!first) h += " - ";
            first = false;
            h += std::string("<font color=FFFF00>[</font><a href=\"") + link[0] + "\">" + link[1] +
                 "</a><font color=FFFF00>]</font>";
        }
        h += "</th></tr></table>&nbsp;\n";
        return h;
    }();
    return header;
}

const std::string& pageFooter() {
    // The product site, not "/about.html": the header's navigation has that one already.
    static const std::string footer =
        std::string(
            "<br><table align=center><tr><td class=copyright align=center>Zarnik "
            "v" ZARNIK_VERSION
            " - Copyright &copy; 2002-2005 the Zarnik developers - "
            "<a class=copyright href=\"") +
        kProductSite + "\" target=\"_blank\">Zarnik</a></td></tr></table>\n";
    return footer;
}

std::string normalPage(std::string_view title, std::string_view content) {
    return framedPage("<html>\n<head><title>", title, content, "</body>\n</html>");
}

std::string normalPageStart(std::string_view title) {
    // Builds the whole page with empty content and cuts off its tail. This relies on normalPage's
    // closing being exactly "</body>\n</html>", so that normalPageEnd matches the tail byte for
    // byte. Start, content and normalPageEnd together then equal normalPage(title, content);
    // changing one closing string without the other leaves broken markup.
    std::string page = normalPage(title, {});
    page.resize(page.size() - normalPageEnd().size());
    return page;
}

const std::string& normalPageEnd() {
    // Must stay equal to what normalPage writes after the content: the footer, then the closing
    // tags passed in normalPage.
    static const std::string end = pageFooter() + "</body>\n</html>";
    return end;
}

std::string errorPage(std::string_view title, std::string_view content) {
    // The same frame as normalPage, but with no line breaks after <html> and after </body>.
    return framedPage("<html><head><title>", title, content, "</body></html>");
}

std::string errorContent(std::string_view heading, std::string_view reason) {
    std::string out = "<table align=center><tr><th>";
    out += heading;
    out += "</th></tr><tr><td align=center class=servcell><b>";
    out += reason;
    out += "</b><br><br></td></tr></table>";
    return out;
}

std::string errorReply(std::string_view status, std::string_view title, std::string_view heading,
                       std::string_view reason, bool keepAlive) {
    // The body is built first so replyHead can give its exact Content-Length.
    const std::string body = errorPage(title, errorContent(heading, reason));
    HeadFields f;
    f.status = std::string(status);
    f.keepAlive = keepAlive;
    // Template E writes text/html itself, so only the status and keep-alive need filling.
    return replyHead(HeadTemplate::E, f, body.size()) + body;
}

std::string adminNoticeContent(std::string_view line) {
    std::string out =
        "<table align=center><tr><th>Zarnik Administration</th></tr><tr><td align=center "
        "class=servcell>";
    out += line;
    out += "<br></td></tr></table>";
    return out;
}

// This and notImplementedReply go through errorReply, so they share the E head and the error
// frame.
std::string notFoundReply(bool keepAlive) {
    return errorReply("404 Resource not found", "Invalid Resource - Zarnik", "404 Invalid Resource",
                      "The requested resource is not available.", keepAlive);
}

std::string notImplementedReply(bool keepAlive) {
    return errorReply("501 Not Implemented", "Not Implemented - Zarnik",
                      "501 Method Not Implemented",
                      "The HTTP method you requested is currently not available.", keepAlive);
}

std::string preflightReply(const std::string& allowOrigin, bool keepAlive) {
    HeadFields f;
    f.status = "204 No Content";
    f.keepAlive = keepAlive;
    // replyHead appends the Access-Control-Allow-Origin line after extra1.
    f.allowOrigin = allowOrigin;
    // Browsers keep the answer this long (Chromium caps it at two hours).
    f.extra1 =
        "Access-Control-Allow-Methods: GET\r\nAccess-Control-Allow-Headers: "
        "Authorization\r\nAccess-Control-Max-Age: 600\r\n";
    // A length of 0 gives "Content-Length: 0", so a keep-alive connection can go on straight after
    // the head.
    return replyHead(HeadTemplate::I, f, 0);
}

// A fixed notice in the same table layout as adminNoticeContent, with the command to run shown in
// bold.
std::string setPasswordFirstContent() {
    return "<table align=center><tr><th>Zarnik Administration</th></tr><tr><td align=center "
           "class=servcell><b>Changes are refused until a web password is set.</b><br>The web "
           "password is still the built-in one (or empty), which anyone can read.<br>Set one "
           "with <b>zarnik config WebAdminPass NEW-PASSWORD</b> or in the options "
           "dialog.<br><br></td></tr></table>";
}

}  // namespace zarnik

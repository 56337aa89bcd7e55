/*
 * Builds the bytes each simulated server sends for one request. parseRequest turns a received head
 * into a Request. respond passes it to answer, which takes the figures from context.figuresOf or
 * the configured values, applies the vhost check and dispatches on the kind to one builder per
 * server type. reshaped then applies the line's HTTP version, chunking, lower-case names and hold.
 * A proxy line goes to proxied instead, which calls answer for its back-end line under that line's
 * index and rewrites the result; figuresAt supplies listeners and songs that change per period,
 * and base64 backs the Basic-auth checks.
 */
#include "replies.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>

namespace streamsim {
namespace {

// Song pool used by figuresAt when the line sets no songs. Each entry is "artist - title", so
// figuresAt can split it into both parts.
const std::array<std::string_view, 8> kRotation = {
    "The Simulators - Loopback Blues",  "Epoll & The Sockets - Edge Triggered",
    "Nonblocking - Would Block Again",  "The Listeners - One Hundred Of Us",
    "Port Range - Consecutive",         "Kernel Buffers - Flush It",
    "SIGTERM Quartet - Clean Shutdown", "Backlog - Somaxconn Serenade",
};

// Deterministic bit mixer: equal inputs give equal outputs, and nearby inputs such as consecutive
// epochs or indexes give unrelated values.
uint64_t mix(uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    x ^= x >> 33;
    return x;
}

// Value of the leading decimal digits: "12abc" gives 12 and "abc" gives 0. It stops once the value
// passes 100000000, so "1234567890123" gives 123456789 and the result cannot overflow.
long leadingNumber(const std::string& text) {
    long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        if (value > 100000000) break;
        value = value * 10 + (c - '0');
    }
    return value;
}

// spec.http is "1.0" unless the line or its kind defaults set "1.1".
std::string statusLine(const ServerSpec& spec, std::string_view status) {
    return "HTTP/" + spec.http + " " + std::string(status) + "\r\n";
}

// Formats the time in UTC in the fixed HTTP date layout.
std::string httpDate(std::time_t now) {
    char buf[64];
    std::tm tm{};
    gmtime_r(&now, &tm);
    std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    return buf;
}

// Returns the value of the first pair whose name equals key exactly, without percent-decoding.
// Example: query "a=1&mount=/x" with key "mount" gives "/x". "xmount=1" does not match, and
// "mount=" gives "" just like a missing key.
std::string queryValue(const std::string& query, std::string_view key) {
    size_t pos = 0;
    while (pos <= query.size()) {
        size_t amp = query.find('&', pos);
        if (amp == std::string::npos) amp = query.size();
        std::string_view pair(query.data() + pos, amp - pos);
        if (pair.size() > key.size() && pair.substr(0, key.size()) == key &&
            pair[key.size()] == '=') {
            return std::string(pair.substr(key.size() + 1));
        }
        pos = amp + 1;
    }
    return {};
}

// A line with neither user nor password is open to all. Otherwise the Authorization header must
// equal "Basic " plus the encoded user:password exactly, with no tolerance for case or extra
// spaces.
bool authorized(const ServerSpec& spec, const Request& request) {
    if (spec.user.empty() && spec.password.empty()) return true;
    return request.authorization == "Basic " + base64(spec.user + ":" + spec.password);
}

// Title and body are inserted as given, without escaping.
std::string page(std::string_view title, std::string_view body) {
    return "<html><head><title>" + std::string(title) + "</title></head><body>" +
           std::string(body) + "</body></html>\n";
}

// spec.server overrides the per-kind server name, and no Server header is written when both are
// empty. extraHeaders must end each line with CRLF. Content-Length counts the body as built here;
// reshaped removes it when it chunks the body.
std::string simple(const ServerSpec& spec, std::string_view status, std::string_view server,
                   std::string_view type, std::string_view body,
                   std::string_view extraHeaders = {}) {
    std::string text = statusLine(spec, status);
    std::string_view serverValue = spec.server.empty() ? server : spec.server;
    if (!serverValue.empty()) text += "Server: " + std::string(serverValue) + "\r\n";
    text += "Content-Type: " + std::string(type) + "\r\n";
    text += extraHeaders;
    text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    text += "Connection: close\r\n\r\n";
    text += body;
    return text;
}

// SHOUTcast 1.x answers a browser with its status page; it names no Server header.
std::string shoutcastPage(const ServerSpec& spec, const Figures& f, bool sourceUp) {
    // One label/value row of the status table; the value is inserted unescaped.
    auto row = [](std::string_view label, std::string_view value) {
        return "<tr><td width=100 nowrap><font class=default>" + std::string(label) +
               ": </font></td><td><font class=default><b>" + std::string(value) +
               "</b></td></tr>\n";
    };
    std::string body =
        "<html><head><title>SHOUTcast Administrator</title>"
        "<style type=\"text/css\">font.default{font-family:Arial;font-size:9pt}</style>"
        "</head><body bgcolor=#000000 text=#FFFFFF>\n"
        "<table width=100% border=0 cellpadding=0 cellspacing=0><tr><td><font "
        "class=default>SHOUTcast D.N.A.S. Status</font></td></tr></table>\n";
    // The preamble goes raw between the title table and the stream table, so it can hold any
    // markup.
    body += spec.preamble;
    body +=
        "<table cellpadding=2 cellspacing=0 border=0 align=center><tr><td><font "
        "class=default><b>Current Stream Information</b></font></td></tr></table>\n"
        "<table cellpadding=2 cellspacing=0 border=0 align=center>\n";
    if (sourceUp) {
        body += row("Server Status", "Server is currently up and public.");
        body += row("Stream Status", "Stream is up at " + spec.bitrate + " kbps with <B>" +
                                         f.listeners + " of " + f.max + " listeners (" +
                                         f.listeners + " unique)</b>");
        body += row("Listener Peak", f.listeners);
        body += row("Average Listen Time", "4m 12s");
        body += row("Stream Title", spec.name);
        body += row("Content Type", "audio/mpeg");
        body += row("Stream Genre", "Various");
        body += row("Current Song", f.song);
    } else {
        body += row("Server Status", "Server is currently down.");
        body += row("Stream Status", "Stream is currently down.");
    }
    body += "</table></body></html>\n";
    // This page carries neither Server nor Content-Length, and its Content-Type line has a
    // lower-case name and no space.
    return statusLine(spec, "200 OK") + "content-type:text/html\r\n\r\n" + body;
}

// An ICY status line rather than HTTP, so reshaped leaves it untouched.
Reply shoutcastStream(const ServerSpec& spec) {
    return {Action::Mp3, "ICY 200 OK\r\nicy-name:" + spec.name +
                             "\r\nicy-genre:Various\r\nicy-pub:1\r\nicy-br:" + spec.bitrate +
                             "\r\ncontent-type:audio/mpeg\r\n\r\n"};
}

// Also ICY, so reshaped leaves it untouched even though the action is Send.
std::string shoutcast2Reply(const ServerSpec& spec) {
    return "ICY 200 OK\r\n"
           "icy-notice1:<BR>This stream requires <a href=\"http://www.winamp.com/\">Winamp</a>"
           "<BR>\r\n"
           "icy-notice2:" +
           spec.version +
           "<BR>\r\n"
           "icy-name:" +
           spec.name + "\r\nicy-genre:Various\r\nicy-pub:1\r\nicy-br:" + spec.bitrate +
           "\r\ncontent-type:audio/mpeg\r\n\r\n";
}

// All values are inserted unescaped, so configured character references reach the client as
// written.
std::string steamcastSource(std::string_view mount, std::string_view name, std::string_view song,
                            std::string_view bitrate, std::string_view nodes,
                            std::string_view maxNodes) {
    std::string s = "  <source>\n";
    s += "   <mount>" + std::string(mount) + "</mount>\n";
    s += "   <status>1</status>\n";
    s += "   <name>" + std::string(name) + "</name>\n";
    s += "   <genre>Various</genre>\n";
    s += "   <bitrate>" + std::string(bitrate) + "</bitrate>\n";
    s += "   <meta_song>" + std::string(song) + "</meta_song>\n";
    s += "   <nodes>" + std::string(nodes) + "</nodes>\n";
    s += "   <max_nodes>" + std::string(maxNodes) + "</max_nodes>\n";
    s += "  </source>\n";
    return s;
}

// Steamcast lists every mount; a relay mount comes first so that only the requested mount's
// section gives the right figures. Texts are served as configured (character references too).
Reply steamcast(const ServerSpec& spec, const Request& request, const Figures& f) {
    constexpr std::string_view server = "Steamcast/0.9.75";
    // Every path other than /status.xml gets the same small HTML page.
    if (request.path != "/status.xml") {
        return {Action::Send,
                simple(spec, "200 OK", server, "text/html", page("Steamcast", "Steamcast"))};
    }
    std::string body = "<?xml version=\"1.0\"?>\n<steamcast>\n <server>\n";
    body += "  <version>0.9.75</version>\n  <total_nodes>" + f.listeners + "</total_nodes>\n";
    body += " </server>\n <sources>\n";
    // The relay mount is "/<path>relay" with fixed figures.
    body += steamcastSource("/" + spec.path + "relay", "Relay", "Relay Song", "32", "0", "1");
    body += steamcastSource("/" + spec.path, spec.name, f.song, spec.bitrate, f.listeners, f.max);
    body += " </sources>\n</steamcast>\n";
    return {Action::Send, simple(spec, "200 OK", server, "text/xml", body)};
}

// JSON string text of `value` (quotes, backslashes and control characters escaped).
std::string jsonString(std::string_view value) {
    std::string out = "\"";
    for (char c : value) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
            out += buf;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// Icecast 2, 2.5 and icecast-kh: "/admin/stats.xml" behind Basic auth; the public status in
// "/status-json.xsl" (Icecast 2.4's shape: one source an object, several an array) and, from 2.5
// on, "/admin/publicstats?mount=/M" (the statistics' shape, the one mount, no password).
Reply icecast2(const ServerSpec& spec, const Request& request, const Figures& f,
               const ServerContext& context) {
    // The server name depends on the kind and is used both for the Server header and inside the
    // documents.
    const std::string_view server = spec.kind == Kind::Icecast25   ? "Icecast 2.5.0"
                                    : spec.kind == Kind::IcecastKh ? "Icecast 2.4.0-kh22"
                                                                   : "Icecast 2.4.4";
    const std::string mount = "/" + spec.path;
    // withMax is false for the publicstats document and true for the admin statistics. artist and
    // title elements are left out when the figures have none.
    auto source = [&](bool withMax) {
        std::string body = "<source mount=\"" + xmlEscape(mount) + "\">";
        if (!f.artist.empty()) body += "<artist>" + xmlEscape(f.artist) + "</artist>";
        body += "<bitrate>" + xmlEscape(spec.bitrate) + "</bitrate><genre>Various</genre>";
        body += "<listener_peak>" + f.listeners + "</listener_peak>";
        body += "<listeners>" + f.listeners + "</listeners>";
        if (withMax) body += "<max_listeners>" + f.max + "</max_listeners>";
        body += "<server_name>" + xmlEscape(spec.name) + "</server_name>";
        body += "<server_type>audio/mpeg</server_type>";
        if (!f.title.empty()) body += "<title>" + xmlEscape(f.title) + "</title>";
        return body + "</source>";
    };
    // With publicStatus off, this path falls through to the checks below. It starts with
    // "/status", so it gets the 200 HTML page.
    if (request.path == "/status-json.xsl" && spec.publicStatus) {
        // The listen URL's port is basePort plus this server's index in the run.
        const std::string port = std::to_string(context.basePort + static_cast<int>(context.index));
        auto entry = [&](std::string_view path, std::string_view name, std::string_view title,
                         std::string_view listeners) {
            std::string e = "{";
            // Only the configured mount's entry carries the artist and the configured bitrate; the
            // relay's entry uses 32.
            if (path == mount && !f.artist.empty()) e += "\"artist\":" + jsonString(f.artist) + ",";
            e += "\"audio_info\":\"bitrate=" + spec.bitrate +
                 "\",\"bitrate\":" + (path == mount ? spec.bitrate : std::string("32")) +
                 ",\"genre\":\"Various\",";
            e += "\"listener_peak\":" + std::string(listeners) +
                 ",\"listeners\":" + std::string(listeners) + ",";
            e +=
                "\"listenurl\":" + jsonString("http://localhost:" + port + std::string(path)) + ",";
            e += "\"server_description\":\"Unspecified description\",";
            e += "\"server_name\":" + jsonString(name) + ",\"server_type\":\"audio/mpeg\",";
            e += "\"stream_start\":\"Sun, 13 Dec 2026 05:00:00 +0000\",";
            if (!title.empty()) e += "\"title\":" + jsonString(title) + ",";
            return e + "\"dummy\":null}";
        };
        // With hidden set only the relay remains, as a single object; otherwise the two entries
        // form an array.
        std::string sources = entry(mount + "relay", "Relay", "Relay", "0");
        if (!spec.hidden)
            sources = "[" + sources + "," + entry(mount, spec.name, f.title, f.listeners) + "]";
        std::string body = "{\"icestats\":{\"admin\":\"icemaster@localhost\",";
        body += "\"host\":\"localhost\",\"location\":\"Earth\",\"server_id\":\"" +
                std::string(server) + "\",\"server_start\":\"Sun, 13 Dec 2026 05:00:00 +0000\",";
        body += "\"source\":" + sources + "}}\n";
        return {Action::Send, simple(spec, "200 OK", server, "application/json", body)};
    }
    // Only the Icecast25 kind serves this path. The other kinds fall through to the 404 below,
    // because it neither is "/" nor starts with "/status".
    if (request.path == "/admin/publicstats" && spec.kind == Kind::Icecast25) {
        const std::string asked = queryValue(request.query, "mount");
        // The mount query must equal "/" plus path exactly, so a request without a leading slash
        // gets the 404.
        if (asked != mount || spec.hidden) {
            return {Action::Send, simple(spec, "404 Not Found", server, "text/html",
                                         page("Error", "Source does not exist"))};
        }
        std::string body = "<?xml version=\"1.0\"?>\n<icestats>" + source(false) + "</icestats>\n";
        return {Action::Send, simple(spec, "200 OK", server, "text/xml", body)};
    }
    if (request.path != "/admin/stats.xml" && request.path != "/admin/stats") {
        // An empty path makes the mount "/", which would shadow the front page, so streaming
        // requires a path.
        if (request.path == mount && !spec.path.empty()) {
            return {Action::Stream, statusLine(spec, "200 OK") + "Server: " + std::string(server) +
                                        "\r\nContent-Type: audio/mpeg\r\nicy-br:" + spec.bitrate +
                                        "\r\nicy-name:" + spec.name + "\r\n\r\n"};
        }
        // rfind with position 0 is a prefix test: "/" and every "/status..." path get the HTML
        // status page, and everything else gets 404.
        if (request.path != "/" && request.path.rfind("/status", 0) != 0) {
            return {Action::Send,
                    simple(spec, "404 File Not Found", server, "text/html",
                           page("Error", "The file you requested could not be found"))};
        }
        return {Action::Send, simple(spec, "200 OK", server, "text/html",
                                     page("Icecast Streaming Media Server", "Icecast2 Status"))};
    }
    // Only the two admin statistics paths reach this point, so they alone require credentials.
    if (!authorized(spec, request)) {
        return {Action::Send, simple(spec, "401 Authentication Required", server, "text/html",
                                     page("Error", "You need to authenticate"),
                                     "WWW-Authenticate: Basic realm=\"Icecast2 Server\"\r\n")};
    }
    std::string body = "<?xml version=\"1.0\"?>\n<icestats><admin>icemaster@localhost</admin>";
    body += "<listeners>" + f.listeners + "</listeners><server_id>" + std::string(server) +
            "</server_id>";
    // The relay comes before the configured source, and its figures are fixed.
    body += "<source mount=\"/" + xmlEscape(spec.path) + "relay\"><bitrate>32</bitrate>";
    body += "<listeners>0</listeners><server_name>Relay</server_name><title>Relay</title>";
    body += "</source>";
    body += source(true);
    body += "</icestats>\n";
    return {Action::Send, simple(spec, "200 OK", server, "text/xml", body)};
}

// Answers every path with stream headers only. spec.server, when set, replaces the default name.
Reply nanocaster(const ServerSpec& spec) {
    std::string text = statusLine(spec, "200 OK");
    text += "Server: " + (spec.server.empty() ? std::string("Nanocaster/2.4.1") : spec.server);
    text += "\r\nContent-Type: audio/mpeg\r\nicy-name:" + spec.name;
    text += "\r\nicy-genre:Various\r\nicy-br:" + spec.bitrate + "\r\n\r\n";
    return {Action::Stream, text};
}

// The Live365 web host: member records and playlist pages of every station in this run that
// names a member (nanocaster and live365 lines with a user).
Reply live365(const ServerSpec& spec, const Request& request, const ServerContext& context) {
    constexpr std::string_view server = "Apache/2.4.57";
    // Returns the run index of the first Nanocaster or Live365 line whose user equals member, or
    // -1 for an empty member or a missing server list. A live365 line with a user can therefore
    // find itself.
    auto findMember = [&](const std::string& member) -> long {
        if (member.empty() || context.servers == nullptr) return -1;
        const auto& servers = *context.servers;
        for (size_t i = 0; i < servers.size(); ++i) {
            const auto& s = servers[i];
            if ((s.kind == Kind::Nanocaster || s.kind == Kind::Live365) && s.user == member) {
                return static_cast<long>(i);
            }
        }
        return -1;
    };
    // The demo station reports to this host as its log service too.
    if (request.path == "/tch.php") {
        // Any request for this path gets the same fixed XML, whatever its query.
        return {Action::Send, simple(spec, "200 OK", server, "text/xml",
                                     "<response><code>200</code><msg>Demo log service: report "
                                     "received</msg></response>\n")};
    }
    // Both membername and password must match the found line. A wrong password and an unknown
    // member give the same 403.
    if (request.path == "/cgi-bin/bcinfo.cgi") {
        long i = findMember(queryValue(request.query, "membername"));
        if (i < 0 || (*context.servers)[i].password != queryValue(request.query, "password")) {
            return {Action::Send, simple(spec, "403 Forbidden", server, "text/html",
                                         page("Forbidden", "Invalid member name or password"))};
        }
        const ServerSpec& member = (*context.servers)[i];
        // The member's own figures, under its own index, so the record follows that station's
        // variation.
        Figures f = context.figuresOf(static_cast<size_t>(i));
        // Fields counted from 0: 2 on-air flag, 3 listeners, 4 maximum, 9 bitrate.
        std::string record = member.user + "," + std::to_string(100000 + i) + "," + member.onair +
                             "," + f.listeners + "," + f.max + ",0,mp3,Various,public," +
                             member.bitrate + ",1\n";
        return {Action::Send, simple(spec, "200 OK", server, "text/plain", record)};
    }
    if (request.path == "/pls/front") {
        // An unknown handle still gets a 200 page, with an empty playlist. Title and artist go in
        // unescaped.
        long i = findMember(queryValue(request.query, "handle"));
        std::string body = "<html><head><script type=\"text/javascript\">\nvar playlist = [\n";
        if (i >= 0) {
            Figures f = context.figuresOf(static_cast<size_t>(i));
            body += "\t\t\t{\n\t\t\t\ttitle:\"" + f.title + "\",\n\t\t\t\tartist:\"" + f.artist +
                    "\",\n\t\t\t\talbum:\"Simulated\",\n\t\t\t\tseconds:212\n\t\t\t}\n";
        }
        body += "];\n</script></head><body>Playlist</body></html>\n";
        return {Action::Send, simple(spec, "200 OK", server, "text/html", body)};
    }
    return {Action::Send,
            simple(spec, "404 Not Found", server, "text/html", page("Not Found", "Not Found"))};
}

// Builds the DTD first, then the document, using CRLF and tab indentation. formatted false strips
// the layout at the end.
std::string zarnikDocument(const ServerSpec& spec, const Figures& f, const ServerContext& context,
                           bool formatted) {
    const std::string port = std::to_string(context.basePort + static_cast<int>(context.index));
    std::string d = "<?xml version=\"1.0\" encoding=\"iso-8859-1\" standalone=\"yes\" ?>\r\n";
    d += "<!-- Generated by Zarnik -->\r\n<!DOCTYPE zarnik [\r\n";
    auto decl = [&](std::string_view text) { d += std::string(text) + "\r\n"; };
    auto pcdata = [&](std::string_view name) {
        d += "<!ELEMENT " + std::string(name) + " (#PCDATA)>\r\n";
    };
    decl(
        "<!ELEMENT zarnik (version,default_song,total_listeners,total_max_listeners,"
        "touch_interval,default_server,system_time,servers,last_played,webstats,visitors)>");
    for (auto n : {"version", "default_song", "total_listeners", "total_max_listeners",
                   "touch_interval", "default_server", "system_time"}) {
        pcdata(n);
    }
    decl("<!ELEMENT servers (server*)>");
    decl(
        "<!ELEMENT server (address,description,current_song,status,last_error,listeners,"
        "max_listeners,bitrate,type)>");
    for (auto n : {"address", "description", "current_song", "status", "last_error", "listeners",
                   "max_listeners", "bitrate", "type"}) {
        pcdata(n);
    }
    decl("<!ELEMENT last_played (history_count,song*)>");
    pcdata("history_count");
    decl("<!ELEMENT song (title,time_played)>");
    pcdata("title");
    pcdata("time_played");
    // The same list, in the same order, declares the webstats children and fills them below.
    static constexpr std::array<std::string_view, 18> kCounters = {
        "index",   "listen",  "playlist", "admin",   "startstops", "defaults",
        "deletes", "edits",   "adds",     "viewlog", "about",      "xml",
        "login",   "request", "lumora",   "media",   "full",       "not_found"};
    std::string list;
    for (auto n : kCounters) {
        if (!list.empty()) list += ',';
        list += n;
    }
    decl("<!ELEMENT webstats (" + list + ")>");
    for (auto n : kCounters) pcdata(n);
    decl("<!ELEMENT visitors (visitor*)>");
    decl("<!ELEMENT visitor (ip)>");
    pcdata("ip");
    d += "]>\r\n<zarnik>\r\n\t<version>1.1.1</version>\r\n";
    auto element = [&](std::string_view indent, std::string_view name, std::string_view value) {
        d += std::string(indent) + "<" + std::string(name) + ">" + std::string(value) + "</" +
             std::string(name) + ">\r\n";
    };
    // The totals are the numeric prefixes of the figures, so "12 people" gives 12, while the
    // per-server elements below carry the raw text.
    const long listeners = leadingNumber(f.listeners);
    const long max = leadingNumber(f.max);
    element("\t", "default_song", xmlEscape(f.song));
    element("\t", "total_listeners", std::to_string(listeners));
    element("\t", "total_max_listeners", std::to_string(max));
    element("\t", "touch_interval", "30");
    element("\t", "default_server", "1");
    element("\t", "system_time", std::to_string(context.now));
    d += "\t<servers>\r\n\t\t<server>\r\n";
    element("\t\t\t", "address", xmlEscape("127.0.0.1:" + port));
    element("\t\t\t", "description", xmlEscape(spec.name));
    element("\t\t\t", "current_song", xmlEscape(f.song));
    element("\t\t\t", "status", "Online");
    element("\t\t\t", "last_error", "");
    element("\t\t\t", "listeners", f.listeners);
    element("\t\t\t", "max_listeners", f.max);
    element("\t\t\t", "bitrate", xmlEscape(spec.bitrate));
    element("\t\t\t", "type", "SHOUTcast");
    d += "\t\t</server>\r\n\t</servers>\r\n\t<last_played>\r\n";
    const bool hasSong = !f.song.empty();
    // history_count is 1 with one song element when a song exists, and 0 with none.
    d += "\t<history_count>" + std::string(hasSong ? "1" : "0") + "</history_count>\r\n";
    if (hasSong) {
        d += "\t<song>\r\n\t\t<title>" + xmlEscape(f.song) + "</title>\r\n\t\t<time_played>" +
             std::to_string(context.now) + "</time_played>\r\n\t</song>\r\n";
    }
    d += "\t</last_played>\r\n\t<webstats>\r\n";
    // Every counter is 0 except xml, which reads 1.
    for (auto n : kCounters) element("\t\t", n, n == "xml" ? "1" : "0");
    d += "\t</webstats>\r\n\t<visitors>\r\n\t\t<visitor>\r\n\t\t\t<ip>127.0.0.1</ip>\r\n"
         "\t\t</visitor>\r\n\t</visitors>\r\n</zarnik>";
    // The compact form drops every tab and every CRLF pair, including any inside values such as a
    // song title, while a lone CR or LF is kept.
    if (!formatted) {
        std::string compact;
        compact.reserve(d.size());
        for (size_t i = 0; i < d.size(); ++i) {
            if (d[i] == '\t') continue;
            if (d[i] == '\r' && i + 1 < d.size() && d[i + 1] == '\n') {
                ++i;
                continue;
            }
            compact += d[i];
        }
        d = std::move(compact);
    }
    return d;
}

Reply zarnik(const ServerSpec& spec, const Request& request, const Figures& f,
             const ServerContext& context) {
    const std::string server = spec.server.empty() ? "Zarnik/1.1.1 (Linux)" : spec.server;
    const std::string date = httpDate(context.now);
    // The Zarnik replies use their own header set with Date and Accept-Ranges. Content-Type comes
    // last, followed by any extra header lines.
    auto reply = [&](std::string_view status, std::string_view type, std::string_view extra,
                     const std::string& body) {
        std::string text = statusLine(spec, status);
        text += "Date: " + date + "\r\nServer: " + server + "\r\nAccept-Ranges: bytes\r\n";
        text += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n";
        text += "Content-Type: " + std::string(type) + "\r\n" + std::string(extra) + "\r\n";
        return Reply{Action::Send, text + body};
    };
    // Every other path gets the front page, without any authentication.
    if (request.path != "/znk.xml") {
        return reply("200 OK", "text/html", "", page("Zarnik", "Zarnik 1.1.1"));
    }
    if (!authorized(spec, request)) {
        return reply("401 Authorization Required", "text/html",
                     "WWW-Authenticate: Basic realm=\"Zarnik v1.1.1\", stale=FALSE\r\n",
                     page("Authorization Required - Zarnik",
                          "<table align=center><tr><th>Zarnik Administration</th></tr><tr><td "
                          "align=center class=servcell>Authorization Required!<br></td></tr>"
                          "</table>"));
    }
    // A substring test, so any query containing "format=y", such as "xformat=yes", selects the
    // indented form.
    const bool formatted = request.query.find("format=y") != std::string::npos;
    return reply("200 OK", "text/xml; charset=iso-8859-1", "",
                 zarnikDocument(spec, f, context, formatted));
}

Reply redirect(const ServerSpec& spec, const ServerContext& context) {
    std::string location = spec.location;
    if (location.empty()) {
        std::string target = spec.target;
        auto portAddress = [&](long index) {
            return "127.0.0.1:" + std::to_string(context.basePort + index);
        };
        if (target == "self") {
            target = portAddress(static_cast<long>(context.index));
        } else if (target.size() > 1 && target[0] == '@') {
            // atol stops at the first non-digit, so "@x" resolves to index 0, the base port.
            target = portAddress(std::atol(target.c_str() + 1));
        }
        // A trailing slash is added only when the target has no '/' of its own.
        location = "http://" + target + (target.find('/') == std::string::npos ? "/" : "");
    }
    return {Action::Send, simple(spec, "302 Found", "", "text/html", page("Moved", "Moved"),
                                 "Location: " + location + "\r\n")};
}

// The `i`-th of the "|"-separated values of `list` (the last one when there are fewer).
std::string nth(const std::string& list, size_t i) {
    size_t start = 0;
    for (size_t k = 0; k < i; ++k) {
        size_t bar = list.find('|', start);
        if (bar == std::string::npos) break;
        start = bar + 1;
    }
    return list.substr(start, list.find('|', start) - start);
}

// Number of values in a "|" list; an empty string counts as one.
size_t countOf(const std::string& list) {
    return 1 + static_cast<size_t>(std::count(list.begin(), list.end(), '|'));
}

// SHOUTcast DNAS 2: several streams on one port, each with its own "|"-separated figures.
// "/stats?sid=N" is the statistics document (behind Basic auth when user or password is set);
// "/stream/N/", "/;..." and "/?sid=N" are the streams themselves, answered with an ICY status
// line and audio; anything else is the HTML front page.
Reply dnas2(const ServerSpec& spec, const Request& request, const Figures& f) {
    const std::string server =
        spec.server.empty() ? "Shoutcast Server/posix(linux x64) v2.6.1.777" : spec.server;
    // The stream count is the longest list among these fields. Example: listeners "5|7|9" with
    // every other field single gives 3 streams.
    size_t streams = 1;
    for (const std::string* list :
         {&spec.listeners, &spec.max, &spec.bitrate, &spec.name, &spec.song, &spec.source}) {
        streams = std::max(streams, countOf(*list));
    }
    // Returns 0 for anything outside 1..streams. Because leadingNumber reads only the digits, "2/"
    // from "/stream/2/" gives 2.
    auto sidOf = [&](std::string_view text) -> size_t {
        long sid = leadingNumber(std::string(text));
        return sid >= 1 && static_cast<size_t>(sid) <= streams ? static_cast<size_t>(sid) : 0;
    };
    auto notFound = [&] {
        return Reply{Action::Send, simple(spec, "404 Not Found", server, "text/html",
                                          page("Not Found", "Stream not found"))};
    };
    std::string sidText = queryValue(request.query, "sid");
    const std::string streamPrefix = "/stream/";
    // A request is for a stream when its path starts with "/stream/" or "/;", or when it is "/"
    // with a sid query.
    const bool streamPath = request.path.rfind(streamPrefix, 0) == 0 ||
                            request.path.rfind("/;", 0) == 0 ||
                            (request.path == "/" && !sidText.empty());
    // For /stream/N/ the number in the path replaces any sid query.
    if (request.path.rfind(streamPrefix, 0) == 0)
        sidText = request.path.substr(streamPrefix.size());
    if (request.path == "/stats" || streamPath) {
        // A missing sid means stream 1, which also covers "/;" requests with no query.
        const size_t sid = sidText.empty() ? 1 : sidOf(sidText);
        if (sid == 0) return notFound();
        const size_t i = sid - 1;
        // A stream is up only when its source value is exactly "1". nth reuses the last value for
        // higher streams, so source "1" marks every stream up.
        const bool up = nth(spec.source, i) == "1";
        // Stream requests are answered before the credential check, so only the statistics need
        // authentication.
        if (streamPath) {
            if (!up) return notFound();
            return {Action::Stream,
                    "ICY 200 OK\r\nicy-notice1:<BR>This stream requires <a "
                    "href=\"http://www.winamp.com\">Winamp</a><BR>\r\n"
                    "icy-notice2:" +
                        spec.version + "<BR>\r\nicy-name:" + nth(spec.name, i) + "\r\nicy-br:" +
                        nth(spec.bitrate, i) + "\r\ncontent-type:audio/mpeg\r\n\r\n"};
        }
        if (!authorized(spec, request)) {
            return {Action::Send, simple(spec, "401 Unauthorized", server, "text/html",
                                         page("Unauthorized", "Unauthorized"),
                                         "WWW-Authenticate: Basic realm=\"Shoutcast Server\"\r\n")};
        }
        auto el = [](std::string_view name, const std::string& value) {
            return "<" + std::string(name) + ">" + xmlEscape(value) + "</" + std::string(name) +
                   ">";
        };
        // Stream 1 uses the varying figures; the other streams use their configured values.
        const std::string listeners = i == 0 ? nth(f.listeners, 0) : nth(spec.listeners, i);
        std::string d = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>";
        d += "<SHOUTCASTSERVER>";
        // A stream that is down reports 0 current and unique listeners but keeps the configured
        // peak.
        d += el("CURRENTLISTENERS", up ? listeners : "0");
        d += el("PEAKLISTENERS", listeners);
        d += el("MAXLISTENERS", nth(spec.max, i));
        d += el("UNIQUELISTENERS", up ? listeners : "0");
        d += el("AVERAGETIME", "252");
        d += el("SERVERGENRE", "Various");
        d += el("SERVERURL", "http://www.shoutcast.com");
        d += el("SERVERTITLE", nth(spec.name, i));
        d += el("SONGTITLE", up ? (i == 0 ? nth(f.song, 0) : nth(spec.song, i)) : "");
        d += el("STREAMHITS", "42");
        d += el("STREAMSTATUS", up ? "1" : "0");
        d += el("BACKUPSTATUS", "0");
        d += el("STREAMLISTED", "0");
        d += el("STREAMPATH", "/stream/" + std::to_string(sid) + "/");
        d += el("STREAMUPTIME", up ? "3600" : "0");
        d += el("BITRATE", up ? nth(spec.bitrate, i) : "0");
        d += el("CONTENT", "audio/mpeg");
        d += el("VERSION", "2.6.1.777 (posix(linux x64))");
        d += "</SHOUTCASTSERVER>";
        return {Action::Send, simple(spec, "200 OK", server, "text/xml", d)};
    }
    return {Action::Send, simple(spec, "200 OK", server, "text/html",
                                 page("SHOUTcast Server", "SHOUTcast DNAS 2 status"))};
}

// A server behind a proxy that picks the site by the Host header: without the right name
// there, the proxy answers for a site of its own.
bool hostMatches(const ServerSpec& spec, const Request& request, const ServerContext& context) {
    // The Host header must equal vhost, or vhost followed by this server's port. The comparison is
    // case-sensitive.
    const std::string port = std::to_string(context.basePort + static_cast<int>(context.index));
    return request.host == spec.vhost || request.host == spec.vhost + ":" + port;
}

}  // namespace

// A blank line ending in either CRLF or bare LF completes the head.
bool requestHeadComplete(std::string_view buffer) {
    return buffer.find("\r\n\r\n") != std::string_view::npos ||
           buffer.find("\n\n") != std::string_view::npos;
}

// Splits the request line at its first two spaces: "GET /stats?sid=2 HTTP/1.1" gives method GET,
// path "/stats" and query "sid=2". A line with no space becomes the method alone with an empty
// target. The HTTP version is not kept.
Request parseRequest(std::string_view head) {
    Request r;
    size_t eol = head.find('\n');
    std::string_view first = head.substr(0, eol);
    if (!first.empty() && first.back() == '\r') first.remove_suffix(1);
    r.line = first;
    size_t sp1 = first.find(' ');
    if (sp1 != std::string_view::npos) {
        r.method = first.substr(0, sp1);
        size_t sp2 = first.find(' ', sp1 + 1);
        r.target = first.substr(
            sp1 + 1, sp2 == std::string_view::npos ? std::string_view::npos : sp2 - sp1 - 1);
    } else {
        r.method = first;
    }
    size_t q = r.target.find('?');
    r.path = r.target.substr(0, q);
    if (q != std::string::npos) r.query = r.target.substr(q + 1);
    // Header names are matched without regard to case.
    size_t pos = eol == std::string_view::npos ? head.size() : eol + 1;
    while (pos < head.size()) {
        size_t end = head.find('\n', pos);
        if (end == std::string_view::npos) end = head.size();
        std::string_view h = head.substr(pos, end - pos);
        pos = end + 1;
        if (!h.empty() && h.back() == '\r') h.remove_suffix(1);
        // Header parsing stops at the first blank line, so a request body is never read.
        if (h.empty()) break;
        // name is passed in lower case, so only the header's own characters are folded. A repeated
        // header overwrites the earlier value, and only leading spaces are stripped.
        auto headerValue = [&h](std::string_view name, std::string& out) {
            if (h.size() < name.size()) return;
            for (size_t i = 0; i < name.size(); ++i) {
                char c = h[i];
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
                if (c != name[i]) return;
            }
            std::string_view value = h.substr(name.size());
            while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
            out = value;
        };
        headerValue("authorization:", r.authorization);
        headerValue("host:", r.host);
    }
    return r;
}

// With a period of 0 or less, the configured figures are returned unchanged. Otherwise epoch =
// floor(now / period); for example now 100 and period 15 give epoch 6. The seed, index and epoch
// hash to h, and listeners become h mod (max+1), a number from 0 to max. A max with no leading
// number, or 0, leaves listeners as configured, and max itself always stays as configured.
Figures figuresAt(const ServerSpec& spec, size_t index, const Variation& variation, double now) {
    Figures f{spec.listeners, spec.max, spec.songText(), spec.artist, spec.title};
    if (variation.periodSeconds <= 0) return f;
    const auto epoch = static_cast<uint64_t>(now / variation.periodSeconds);
    const uint64_t h =
        mix(variation.seed * 0x9e3779b97f4a7c15ULL + index * 0x2545f4914f6cdd1dULL + epoch);
    const long max = leadingNumber(spec.max);
    if (max > 0) f.listeners = std::to_string(h % static_cast<uint64_t>(max + 1));
    // Songs move on every other period on average, so they change less often than listeners.
    const uint64_t songStep = mix(h ^ 0x5bd1e995ULL) % 2 == 0 ? epoch : epoch / 2;
    const size_t count = spec.songs.empty() ? kRotation.size() : spec.songs.size();
    // The song hash uses the seed, index and songStep, but not h, so the song choice does not
    // follow the listener count.
    const size_t pick = static_cast<size_t>(mix(variation.seed + index * 7919 + songStep) % count);
    std::string song = spec.songs.empty() ? std::string(kRotation[pick]) : spec.songs[pick];
    f.song = song;
    // Split at the first " - ". A song without one has no artist, and the whole text becomes the
    // title.
    size_t dash = song.find(" - ");
    if (dash == std::string::npos) {
        f.artist.clear();
        f.title = song;
    } else {
        f.artist = song.substr(0, dash);
        f.title = song.substr(dash + 3);
    }
    return f;
}

namespace {

// Declared early because proxied calls it for the back end, and it is defined after respond.
Reply answer(const ServerSpec& spec, const Request& request, const ServerContext& context);

char lowerChar(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The header lines of `head` (status line excluded) with `fn` applied to each.
std::string eachHeader(std::string_view head, const std::function<std::string(std::string)>& fn) {
    const size_t first = head.find("\r\n");
    // A head without any CRLF is returned unchanged. Otherwise the status line is kept and fn sees
    // each header line; an empty result drops that line. The head is expected to end with CRLF.
    if (first == std::string_view::npos) return std::string(head);
    std::string out(head.substr(0, first + 2));
    for (size_t at = first + 2; at < head.size();) {
        size_t eol = head.find("\r\n", at);
        if (eol == std::string_view::npos) eol = head.size();
        std::string line = fn(std::string(head.substr(at, eol - at)));
        if (!line.empty()) out += line + "\r\n";
        at = eol + 2;
    }
    return out;
}

// The name must be followed directly by ':' and match without regard to case; a space before the
// colon fails.
bool headerNamed(const std::string& line, std::string_view name) {
    if (line.size() <= name.size() || line[name.size()] != ':') return false;
    for (size_t i = 0; i < name.size(); ++i) {
        if (lowerChar(line[i]) != lowerChar(name[i])) return false;
    }
    return true;
}

// A reply reshaped as the server line asks: chunked body, lower-case header names, HTTP version.
Reply reshaped(const ServerSpec& spec, Reply reply) {
    // Only Send replies that start with an HTTP status line are reshaped. ICY replies and Stream,
    // Mp3, Silent and Reset actions pass unchanged, so they are never chunked, lower-cased or
    // held.
    if (reply.action != Action::Send || reply.text.rfind("HTTP/", 0) != 0) return reply;
    const size_t end = reply.text.find("\r\n\r\n");
    if (end == std::string::npos) return reply;
    // head keeps the CRLF of its last header line; the blank line is restored at the end.
    std::string head = reply.text.substr(0, end + 2);
    std::string body = reply.text.substr(end + 4);
    // Overwrites the three characters after "HTTP/" with the line's version, such as 1.0 with 1.1.
    head.replace(5, 3, spec.http);
    if (spec.chunked) {
        head = eachHeader(head, [](std::string line) {
            // Content-Length and Connection are dropped, and the chunked coding marks the end of
            // the body instead.
            return headerNamed(line, "Content-Length") || headerNamed(line, "Connection")
                       ? std::string()
                       : line;
        });
        head += "Transfer-Encoding: chunked\r\n";
        std::string coded;
        // Uneven chunks, so that a reader must join them.
        for (size_t at = 0, n = 7; at < body.size(); at += n, n = n * 3 % 61 + 5) {
            const std::string piece = body.substr(at, n);
            char size[16];
            std::snprintf(size, sizeof size, "%zx", piece.size());
            // Only the first chunk carries the ";ext=1" extension.
            coded += std::string(size) + (at == 0 ? ";ext=1" : "") + "\r\n" + piece + "\r\n";
        }
        // The zero-size chunk and an empty trailer end the body.
        body = coded + "0\r\n\r\n";
    }
    if (spec.lowerHeaders) {
        head = eachHeader(head, [](std::string line) {
            // Only the characters before the first ':' are lowered, so values keep their case.
            for (size_t i = 0; i < line.size() && line[i] != ':'; ++i) line[i] = lowerChar(line[i]);
            return line;
        });
    }
    reply.text = head + "\r\n" + body;
    // Hold replaces Send only after all reshaping, for every HTTP reply of a line with hold=1.
    if (spec.hold) reply.action = Action::Hold;
    return reply;
}

// A reverse proxy in front of server `backend` of this run (nginx as most put it in front of a
// stream server): the back end's reply with the proxy's Server header (the back end's with
// `passserver=1`) and its own HTTP version; 502 Bad Gateway when the back end does not answer.
Reply proxied(const ServerSpec& spec, const Request& request, const ServerContext& context) {
    const std::string server = spec.server;
    auto badGateway = [&] {
        return Reply{Action::Send,
                     simple(spec, "502 Bad Gateway", server, "text/html",
                            page("502 Bad Gateway", "<center><h1>502 Bad Gateway</h1></center>"))};
    };
    size_t index = 0;
    // backend must be '@' followed by at least one character; anything else, or no server list,
    // gives 502.
    if (spec.backend.size() < 2 || spec.backend[0] != '@' || context.servers == nullptr) {
        return badGateway();
    }
    index = static_cast<size_t>(std::atol(spec.backend.c_str() + 1));
    // An index past the end of the run, or this proxy's own index, gives 502.
    if (index >= context.servers->size() || index == context.index) return badGateway();
    const ServerSpec& back = (*context.servers)[index];
    // The back end is answered under its own index, so its figures, ports and vhost check are its
    // own. Because answer is used rather than respond, the back end's chunked, lower, hold and
    // http settings are not applied; the proxy's own settings apply afterwards in respond.
    ServerContext backContext = context;
    backContext.index = index;
    Reply reply = answer(back, request, backContext);
    // Silent covers both Silent and Close back ends, so those, and Reset, all turn into 502.
    if (reply.action == Action::Silent || reply.action == Action::Reset) return badGateway();
    const size_t end = reply.text.find("\r\n\r\n");
    // ICY replies pass as they are.
    if (reply.text.rfind("HTTP/", 0) != 0 || end == std::string::npos) return reply;
    std::string head = reply.text.substr(0, end + 2);
    bool hadServer = false;
    // Each Server line is kept under passserver=1 and otherwise replaced with the proxy's own
    // name.
    head = eachHeader(head, [&](std::string line) {
        if (!headerNamed(line, "Server")) return line;
        hadServer = true;
        return spec.passServer ? line : "Server: " + server;
    });
    // A proxy name is added when the back end sent no Server header, unless passserver=1.
    if (!hadServer && !spec.passServer) head += "Server: " + server + "\r\n";
    // The proxy's HTTP version replaces the back end's.
    head.replace(5, 3, spec.http);
    // substr(end + 2) keeps the blank line and the body as they were.
    reply.text = head + reply.text.substr(end + 2);
    return reply;
}

}  // namespace

// Every reply goes through reshaped with the answering line's own spec; for a proxy that is the
// proxy's spec.
Reply respond(const ServerSpec& spec, const Request& request, const ServerContext& context) {
    return reshaped(spec, answer(spec, request, context));
}

namespace {

Reply answer(const ServerSpec& spec, const Request& request, const ServerContext& context) {
    // Proxies are handled before the figures and the vhost check, so a vhost on a proxy line is
    // never checked.
    if (spec.kind == Kind::Proxy) return proxied(spec, request, context);
    // Without figuresOf, figuresAt with a default Variation is used, which returns the configured
    // figures.
    const Figures f = context.figuresOf ? context.figuresOf(context.index)
                                        : figuresAt(spec, context.index, {}, 0);
    // A vhost mismatch gets a 404 for every kind, before the kind is looked at.
    if (!spec.vhost.empty() && !hostMatches(spec, request, context)) {
        return {Action::Send, simple(spec, "404 Not Found", "vhost-proxy/1.0", "text/html",
                                     page("Not Found", "No such site here"))};
    }
    switch (spec.kind) {
        case Kind::Dnas2:
            return dnas2(spec, request, f);
        case Kind::Shoutcast:
        // Slow answers exactly like Shoutcast in this function.
        case Kind::Slow:
            // "/;" is how browsers ask a SHOUTcast server for the stream instead of its page.
            if (request.path.starts_with("/;")) return shoutcastStream(spec);
            return {Action::Send, shoutcastPage(spec, f, true)};
        case Kind::ShoutcastNoSource:
            return {Action::Send, shoutcastPage(spec, f, false)};
        case Kind::Shoutcast2:
            return {Action::Send, shoutcast2Reply(spec)};
        case Kind::Steamcast:
        // Http11 gets the same replies as Steamcast; its HTTP version comes from its defaults.
        case Kind::Http11:
            return steamcast(spec, request, f);
        case Kind::Icecast1:
            return {Action::Send, simple(spec, "200 OK", "icecast/1.3.12", "text/html",
                                         page("Icecast", "icecast 1.3.12"))};
        case Kind::Icecast2:
        case Kind::Icecast25:
        case Kind::IcecastKh:
            return icecast2(spec, request, f, context);
        case Kind::Proxy:
            return {Action::Reset, {}};  // answered by proxied()
        case Kind::Nanocaster:
            return nanocaster(spec);
        case Kind::Live365:
            return live365(spec, request, context);
        case Kind::Zarnik:
            return zarnik(spec, request, f, context);
        case Kind::Other:
            return {Action::Send, simple(spec, "200 OK", "Apache/2.4.57", "text/html",
                                         page("It works!", "It works!"))};
        case Kind::Redirect:
            return redirect(spec, context);
        case Kind::Silent:
        // Close gives the same action as Silent in this function.
        case Kind::Close:
            return {Action::Silent, {}};
        case Kind::Reset:
            return {Action::Reset, {}};
    }
    // Reached only for a value outside the listed kinds.
    return {Action::Reset, {}};
}

}  // namespace

// Standard base64 with '=' padding. Example: "ab" gives 0x616200, whose sixes are 24, 22 and 8, so
// "YWI=".
std::string base64(std::string_view text) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < text.size(); i += 3) {
        uint32_t v = (uint8_t(text[i]) << 16) | (uint8_t(text[i + 1]) << 8) | uint8_t(text[i + 2]);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    // One or two leftover bytes produce four characters, ending in "==" for one byte and in a
    // single "=" for two.
    if (i < text.size()) {
        uint32_t v = uint8_t(text[i]) << 16;
        if (i + 1 < text.size()) v |= uint8_t(text[i + 1]) << 8;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += i + 1 < text.size() ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

}  // namespace streamsim

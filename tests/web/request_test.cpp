// The pure parts of request handling: the codecs, the request parser and the content types.
#include <gtest/gtest.h>

#include <random>

#include "model/text.h"
#include "web/codecs.h"
#include "web/http_request.h"

namespace zarnik {
namespace {

// Each case pairs an input with what urlDecode must return. "%XX" in either letter case gives that
// byte and "+" gives a blank. An escape with a bad or missing digit ends the output at its "%", so
// "/a%zzb" gives "/a" and "ab%4" gives "ab", and the bytes after it are dropped too.
TEST(Codecs, UrlDecode) {
    const std::pair<const char*, const char*> cases[] = {
        {"/a%20b", "/a b"}, {"a+b", "a b"}, {"%41%6a", "Aj"}, {"/a%zzb", "/a"},   {"/a%4zb", "/a"},
        {"ab%4", "ab"},     {"ab%", "ab"},  {"%3A%2f", ":/"}, {"100%25", "100%"}, {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(urlDecode(in), std::string(out)) << in;
    // "%00" must give a real zero byte kept inside the string. The expected value is built with an
    // explicit length of 2, because a literal would stop at the zero.
    EXPECT_EQ(urlDecode("%00x"), std::string("\0x", 2));
}

TEST(Codecs, UrlEncodeAndXmlEscape) {
    // Letters, digits, ".", "/" and "_" pass through. The blank, "%", "&", "+" and a high byte
    // become "%" and two upper-case hex digits, so 0xFF gives "%FF" and the blank gives "%20", not
    // "+".
    EXPECT_EQ(urlEncode("Az09./_ %&+\xff"), "Az09./_%20%25%26%2B%FF");
    // Each of the five XML specials becomes its named reference, and "%" becomes the numeric
    // reference "&#37;".
    EXPECT_EQ(xmlEscape("a&b>c<d'e\"f%g"), "a&amp;b&gt;c&lt;d&apos;e&quot;f&#37;g");
    // "&" first, so the references it writes are not escaped again.
    EXPECT_EQ(xmlEscape("&lt;"), "&amp;lt;");
    // Unlike xmlEscape, htmlEscape writes the apostrophe as "&#39;".
    EXPECT_EQ(htmlEscape("<a href='x'>&\"</a>"), "&lt;a href=&#39;x&#39;&gt;&amp;&quot;&lt;/a&gt;");
}

TEST(RequestParser, RequestLine) {
    struct Case {
        const char* request;
        const char* method;
        const char* path;
        const char* query;
        bool hasBlank;
    };
    // A bare "/" is served as "/index.html", and the query is decoded like the path, so
    // "a%3A8000+x" gives "a:8000 x". Any method but upper-case "GET" keeps its text but gets the
    // path "error_501" and no query. A line that cannot be split into method and path gives an
    // empty method, the default path and hasBlank false, even with a blank line after it.
    const Case cases[] = {
        {"GET / HTTP/1.0\r\n\r\n", "GET", "/index.html", "", true},
        {"GET /index.html HTTP/1.1\r\n\r\n", "GET", "/index.html", "", true},
        {"GET /listen.pls?s=2 HTTP/1.0\r\n\r\n", "GET", "/listen.pls", "s=2", true},
        {"GET /admin.cgi?add=a%3A8000+x HTTP/1.0\r\n\r\n", "GET", "/admin.cgi", "add=a:8000 x",
         true},
        {"GET /a%20b HTTP/1.0\r\n\r\n", "GET", "/a b", "", true},
        {"GET /a%zzb HTTP/1.0\r\n\r\n", "GET", "/a", "", true},
        {"GET /x?y\r\n\r\n", "GET", "/x", "y", true},  // no protocol: the line's end ends it
        {"GET /nohttp\r\n\r\n", "GET", "/nohttp", "", true},
        // A "?" in a header does not move the path.
        {"GET /p HTTP/1.0\r\nReferer: http://h/?q HTTP\r\n\r\n", "GET", "/p", "", true},
        {"POST /index.html HTTP/1.0\r\n\r\n", "POST", "error_501", "", true},
        {"HEAD / HTTP/1.0\r\n\r\n", "HEAD", "error_501", "", true},
        {"get / HTTP/1.0\r\n\r\n", "get", "error_501", "", true},
        {"GARBAGE\r\n\r\n", "", "/index.html", "", false},
        {"", "", "/index.html", "", false},
    };
    // The request text goes into every failure message, so a failing check names its case.
    for (const Case& c : cases) {
        const HttpRequest r = parseRequest(c.request);
        EXPECT_EQ(r.method, c.method) << c.request;
        EXPECT_EQ(r.path, c.path) << c.request;
        EXPECT_EQ(r.query, c.query) << c.request;
        EXPECT_EQ(r.hasBlank, c.hasBlank) << c.request;
    }
}

// Header names in any letter case (HTTP/2 and proxies send them in lower case), blanks around
// values dropped; only the start of a line begins a header, and the first of a name counts.
TEST(RequestParser, HeadersByNameInAnyCase) {
    // An empty string in the expected fields means the parser must leave that field empty.
    struct Case {
        const char* name;
        const char* headers;
        bool keepAlive;
        const char* host;
        const char* agent;
        const char* range;
        const char* credentials;
    };
    // Connection is read as a comma list in which "close" beats "keep-alive". Range counts only in
    // the open form "bytes=N-", so "bytes=10-20" leaves rangeStart empty. Credentials keep only
    // the token of a Basic scheme, matched in any case, and stay empty for any other scheme or a
    // missing token. Names must match whole, so "X-Host" and "Proxy-Authorization" set nothing.
    const Case cases[] = {
        {"as spelt",
         "Host: radio:4000\r\nUser-Agent: Test/1\r\nRange: bytes=1234-\r\n"
         "Authorization: Basic OmFiYw==\r\nConnection: Keep-Alive\r\n",
         true, "radio:4000", "Test/1", "1234", "OmFiYw=="},
        {"lower case",
         "host: radio:4000\r\nuser-agent: Test/1\r\nrange: bytes=1234-\r\n"
         "authorization: basic OmFiYw==\r\nconnection: keep-alive\r\n",
         true, "radio:4000", "Test/1", "1234", "OmFiYw=="},
        {"mixed case and blanks",
         "HOST:radio:4000 \r\nuSeR-aGeNt:\t Test/1\r\n"
         "RANGE:  BYTES=1234-\r\nAUTHORIZATION:   BASIC  OmFiYw==  \r\n"
         "CONNECTION: KEEP-ALIVE\r\n",
         true, "radio:4000", "Test/1", "1234", "OmFiYw=="},
        {"option lists", "Connection: TE, keep-alive\r\n", true, "", "", "", ""},
        {"close wins", "Connection: keep-alive, close\r\n", false, "", "", "", ""},
        {"first of a name counts",
         "Host: a\r\nHost: b\r\nAuthorization: Basic x\r\n"
         "Authorization: Basic y\r\n",
         false, "a", "", "", "x"},
        {"other names", "X-Connection: Keep-Alive\r\nX-Host: h\r\nProxy-Authorization: Basic x\r\n",
         false, "", "", "", ""},
        {"other schemes", "Authorization: Bearer OmFiYw==\r\n", false, "", "", "", ""},
        {"scheme without token", "Authorization: Basic\r\n", false, "", "", "", ""},
        {"closed range", "Range: bytes=10-20\r\n", false, "", "", "", ""},
        {"in a value, not a line", "X-A: Connection: Keep-Alive\r\n", false, "", "", "", ""},
    };
    // Each header set sits between the same request line and a closing blank line, so only the
    // headers differ from case to case.
    for (const Case& c : cases) {
        const HttpRequest r = parseRequest(std::string("GET / HTTP/1.0\r\n") + c.headers + "\r\n");
        EXPECT_EQ(r.keepAlive, c.keepAlive) << c.name;
        EXPECT_EQ(r.host, c.host) << c.name;
        EXPECT_EQ(r.userAgent, c.agent) << c.name;
        EXPECT_EQ(r.rangeStart, c.range) << c.name;
        EXPECT_EQ(r.credentials, c.credentials) << c.name;
    }
    // Nothing after the head is read as a header.
    EXPECT_FALSE(parseRequest("GET / HTTP/1.0\r\n\r\nConnection: Keep-Alive\r\n").keepAlive);
}

// Heads that a proxy in front might read differently are refused, never served: a folded line,
// a blank before a colon. Line ends of LF alone and blanks after a colon are fine.
TEST(RequestFraming, AmbiguousHeadLinesAreMalformed) {
    using K = RequestFrame::Kind;
    // body is the Content-Length expected when the head is complete; the other kinds do not check
    // it.
    struct Case {
        const char* name;
        const char* head;
        K kind;
        std::size_t body;
    };
    // A head with no blank line yet is Incomplete, not Malformed, so the caller can wait for more
    // bytes instead of refusing it.
    const Case cases[] = {
        {"plain", "POST / HTTP/1.0\r\nContent-Length: 3\r\n\r\n", K::Complete, 3},
        {"lower case, blanks after the colon", "POST / HTTP/1.0\ncontent-length:   3 \n\n",
         K::Complete, 3},
        {"blank before the colon", "POST / HTTP/1.0\r\nContent-Length : 3\r\n\r\n", K::Malformed,
         0},
        {"tab before the colon", "GET / HTTP/1.0\r\nHost\t: x\r\n\r\n", K::Malformed, 0},
        {"folded with a blank", "GET / HTTP/1.0\r\nX-A: 1\r\n Content-Length: 3\r\n\r\n",
         K::Malformed, 0},
        {"folded with a tab", "GET / HTTP/1.0\r\nX-A: 1\r\n\tmore\r\n\r\n", K::Malformed, 0},
        {"folded first line", "GET / HTTP/1.0\r\n X-A: 1\r\n\r\n", K::Malformed, 0},
        {"unfinished", "GET / HTTP/1.0\r\nX-A: 1\r\n", K::Incomplete, 0},
    };
    for (const Case& c : cases) {
        // Every case passes the same second argument, 1000, so only the head text differs.
        const RequestFrame f = frameRequest(c.head, 1000);
        EXPECT_EQ(f.kind, c.kind) << c.name;
        // bodyLength is checked only for a complete head, and badHeader only for a malformed one.
        if (f.kind == K::Complete) {
            EXPECT_EQ(f.bodyLength, c.body) << c.name;
        }
        if (f.kind == K::Malformed) {
            EXPECT_TRUE(f.badHeader) << c.name;
        }
    }
}

// Random bytes near the grammar: nothing crashes (the sanitizer build watches) and the result
// always routes somewhere sensible.
TEST(RequestParser, AnyBytesGiveARoutableResult) {
    // The fixed seed makes the 20000 inputs the same on every run, so a failure repeats and the
    // assertion prints the bytes that caused it.
    std::mt19937 rng(7);
    // The alphabet holds pieces of a request line, escape characters, line ends, a colon and a
    // high byte, so many random strings come close to a valid request.
    const std::string alphabet = "GET /?%+ HTTP\r\n:ab0\xff";
    for (int i = 0; i < 20000; ++i) {
        // Lengths run from 0 to 199 bytes, so the empty input is among those tried.
        std::string bytes(rng() % 200, ' ');
        for (char& ch : bytes) ch = alphabet[rng() % alphabet.size()];
        const HttpRequest r = parseRequest(bytes);
        // Without a blank line the path is always the default page. With one, any method but GET
        // goes to the 501 path, and only GET may carry a query. ASSERT stops at the first bad
        // input instead of reporting thousands.
        if (!r.hasBlank) {
            ASSERT_EQ(r.path, "/index.html") << bytes;
        } else if (r.method != "GET") {
            ASSERT_EQ(r.path, kError501Path) << bytes;
        }
        if (r.method != "GET") {
            ASSERT_EQ(r.query, "") << bytes;
        }
    }
}

// The extension is matched in any letter case, so "SONG.MP3" gives audio/mpeg. No extension, a dot
// only in a directory name, or a trailing dot gives text/html, and so do ".nsv" and ".m3u", while
// ".cpp" gives text/plain.
TEST(ContentTypes, ByExtensionInAnyCase) {
    const std::pair<const char*, const char*> cases[] = {
        {"/index.html", "text/html"},
        {"/znk.xml", "text/xml"},
        {"/listen.pls", "audio/x-scpls"},
        {"/media/SONG.MP3", "audio/mpeg"},
        {"/a.Jpg", "image/jpeg"},
        {"/lumora/lumoraaudio.js", "application/x-javascript"},
        {"/admin.cgi", "wwwserver/isapi"},
        {"/x.cpp", "text/plain"},
        {"/x.nsv", "text/html"},
        {"/x.m3u", "text/html"},
        {"/noext", "text/html"},
        {"/dir.d/file", "text/html"},
        {"/x.", "text/html"},
    };
    for (const auto& [path, type] : cases) EXPECT_STREQ(contentTypeFor(path), type) << path;
}

}  // namespace
}  // namespace zarnik

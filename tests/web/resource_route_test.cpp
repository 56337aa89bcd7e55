// Images, player scripts, the player page and "/xrm" as a client receives them.
#include <gtest/gtest.h>

#include "resources/embedded.h"
#include "web/web_fixture.h"

namespace zarnik::test {
namespace {

// The head is cut just after the last header's CR LF, so every header line, the last one too, ends
// in "\r\n". Searching from the "\r\n" before the name skips the status line and any longer name
// that only ends with this one.
std::string header(const std::string& reply, const std::string& name) {
    const std::string head = reply.substr(0, reply.find("\r\n\r\n") + 2);
    return extractBetween(head, "\r\n" + name + ": ", "\r\n", 0);
}

// All counters are read before the requests and compared after them, so serving an embedded file
// must count nothing. The expected type follows the suffix: ".js" gives the script type, ".png"
// gives image/png, and anything else gives image/gif.
TEST(ResourceRoutes, EachEmbeddedFileIsServedByteForByteWithItsTypeAndNoCount) {
    WebFixture f;
    const auto before = f.server.counters().all();
    for (const resources::EmbeddedFile& file : resources::embeddedFiles()) {
        SCOPED_TRACE(std::string(file.path));
        const std::string r = get(f.port(), std::string(file.path));
        EXPECT_EQ(statusOf(r), "HTTP/1.0 200 OK");
        const bool script = file.path.ends_with(".js");
        const bool png = file.path.ends_with(".png");
        EXPECT_EQ(header(r, "Content-Type"), script ? "application/x-javascript"
                                             : png  ? "image/png"
                                                    : "image/gif");
        // The length and the body must match the embedded bytes exactly, so any text conversion of
        // a binary image would fail here.
        EXPECT_EQ(header(r, "Content-Length"), std::to_string(file.bytes.size()));
        EXPECT_EQ(bodyOf(r), file.bytes);
    }
    EXPECT_EQ(f.server.counters().all(), before);
}

// Directory forms, unknown names, a name that differs from an embedded one only in letter case,
// and an escaped "." all get 404, so only exact paths are served.
TEST(ResourceRoutes, OnlyTheExactPathsAreServed) {
    WebFixture f;
    for (const char* path : {"/images/", "/images/nothing.gif", "/images/ZNK_LOGO.png", "/lumora",
                             "/lumora/other.js", "/lumora/index.html", "/xrm/", "/lumora/%2e"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(statusOf(get(f.port(), path)), "HTTP/1.0 404 Resource not found");
    }
}

TEST(ResourceRoutes, PlayerPageLoadsAndConfiguresThePlayer) {
    WebFixture f;
    const std::string r = get(f.port(), "/lumora/");
    EXPECT_EQ(statusOf(r), "HTTP/1.0 200 OK");
    EXPECT_EQ(header(r, "Content-Type"), "text/html");
    const std::string body = bodyOf(r);
    // rfind from position 0 can only match at the start, so this checks that the page begins with
    // this head.
    EXPECT_EQ(body.rfind("<HTML XMLNS:IE>\n<html>\n<head><title>Powered by LumoraAudio - "
                         "Zarnik</title><style type=\"text/css\">",
                         0),
              0u);
    EXPECT_NE(body.find("<SCRIPT language=\"javascript\" TYPE=\"text/javascript\" "
                        "src=\"lumoraaudio.js\"></SCRIPT>\n</head>\n<body "),
              std::string::npos);
    EXPECT_NE(body.find("<table align=center><tr><th>Player</th></tr><tr><td "
                        "class=servcell><IE:clientCaps ID=\"oCC\" /><SCRIPT>\nLumoraInstall=null;\n"
                        "LumoraSkin=\"/images/lm_skin.gif\";\nLumoraHome=\""),
              std::string::npos);
    EXPECT_NE(body.find("\";\nLumoraStyle=\"text-color:#009999\";\nLoadLumoraAudio();\nplay(\"/"
                        "listen.pls\");\n</SCRIPT></td></tr></table>"),
              std::string::npos);
    EXPECT_TRUE(body.ends_with("</body>\n</html>"));
    // Unlike the embedded files, the player page increases its own counter, by exactly one.
    EXPECT_EQ(f.server.counters().get(WebCounter::Lumora), 1);
}

// The status text is matched exactly as the server writes it, and comparing the whole counter set
// shows that the redirect counts nothing.
TEST(ResourceRoutes, XrmRedirectsOutward) {
    WebFixture f;
    const auto before = f.server.counters().all();
    const std::string r = get(f.port(), "/xrm");
    EXPECT_EQ(statusOf(r), "HTTP/1.0 302 Moved Perminantly");
    // The Location line sits between Server and Accept-Ranges.
    EXPECT_NE(r.find("\r\nServer: Zarnik v1.1.1\r\nLocation: http://"), std::string::npos);
    EXPECT_NE(r.find("\r\nAccept-Ranges: bytes\r\n"), std::string::npos);
    EXPECT_NE(bodyOf(r).find("<head><title>Page Moved - Zarnik</title>"), std::string::npos);
    EXPECT_NE(bodyOf(r).find("This page has moved<br><br></td></tr></table>"), std::string::npos);
    EXPECT_EQ(f.server.counters().all(), before);
}

// With authorizeAll set, even an embedded image needs the configured user's Basic credentials;
// without them the reply is 401.
TEST(ResourceRoutes, ImagesNeedCredentialsWhenEverythingDoes) {
    WebFixture f;
    WebSettings s;
    s.authorizeAll = true;
    s.adminUser = "op";
    s.adminPassword = "pw";
    f.host.setSettings(s);
    EXPECT_EQ(statusOf(get(f.port(), "/images/znk_logo.png")),
              "HTTP/1.0 401 Authorization Required");
    const std::string ok =
        get(f.port(), "/images/znk_logo.png", "Authorization: Basic b3A6cHc=\r\n");
    EXPECT_EQ(statusOf(ok), "HTTP/1.0 200 OK");
    // Once authorized, the body must be the exact bytes findEmbedded holds for that path.
    EXPECT_EQ(bodyOf(ok), *resources::findEmbedded("/images/znk_logo.png"));
}

}  // namespace
}  // namespace zarnik::test

// The log service's reply document and what each reply shows.
#include <gtest/gtest.h>

#include "monitor/log_service.h"

namespace zarnik {
namespace {

// Each case runs a raw reply through parseLogReply and then judgeLogReply. The cases show that a
// leading HTTP header is passed over, that code 800 drops its message, and that a tchint of "90s"
// still reads as 90. An unknown code, a cut-off message or an unclosed code element all give
// Unrecognized Data.
TEST(LogReply, CodesGiveTheirTexts) {
    struct Case {
        const char* reply;
        const char* logStatus;
        const char* statusLine;
        // This is the tchint value parseLogReply should read, and 0 where the reply has none or
        // where that value falls outside <response>.
        int tchint;
    } cases[] = {
        {"<response><code>200</code><tchint>300</tchint><msg>Hello</msg></response>",
         "Log Service Touched: (Hello)", "Log Service Touched: (Hello)", 300},
        {"HTTP/1.0 200 OK\r\n\r\n<response><code>200</code></response>", "Log Service Touched",
         "Log Service Touched", 0},
        {"<response><code>2000</code></response>", "Log Service Touched", "Log Service Touched", 0},
        {"<response><code>800</code><msg>x</msg></response>", "Access Denied",
         "Access is denied to the log service, please check your password settings.", 0},
        {"<response><code>500</code><msg>disk full</msg></response>", "Database Error: (disk full)",
         "Database Error: (disk full)", 0},
        {"<response><code>505</code><msg>Maintenance</msg><tchint>90s</tchint></response>",
         "Message: (Maintenance)", "Message: (Maintenance)", 90},
        {"<response><code>404</code></response>", "Unrecognized Data",
         "The script has returned unrecognized data", 0},
        // Only what is inside <response> counts; an element without its end tag is empty.
        {"<code>200</code><response><code>404</code></response>", "Unrecognized Data",
         "The script has returned unrecognized data", 0},
        {"<response><code>200</code><msg>cut", "Unrecognized Data",
         "The script has returned unrecognized data", 0},
        {"<response><code>200<msg>a</msg></response>", "Unrecognized Data",
         "The script has returned unrecognized data", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        const LogReply reply = parseLogReply(c.reply);
        const LogVerdict v = judgeLogReply(reply);
        EXPECT_EQ(v.logStatus, c.logStatus);
        EXPECT_EQ(v.statusLine, c.statusLine);
        // The tchint value is checked on the parsed reply, because the verdict carries only the
        // two texts.
        EXPECT_EQ(reply.tchint, c.tchint);
    }
}

}  // namespace
}  // namespace zarnik

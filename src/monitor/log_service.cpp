/*
 * Builds the log service's request body, posts it with postForm while turning each transfer step
 * into progress text, and maps the reply's tagged code onto status texts. touchLogService runs the
 * sequence: body, post, transport outcome, then parseLogReply and judgeLogReply, returning the
 * interval the reply carried.
 */
#include "monitor/log_service.h"

#include <algorithm>

#include "model/server_entry.h"
#include "model/text.h"
#include "monitor/form_post.h"

namespace zarnik {

std::string logServiceBody(const LogReport& report) {
    std::string body = buildTsForm(report.form);
    // Only the first kLogDetailRows (20) servers get detail blocks.
    appendDetailBlocks(body, report.rows, kLogDetailRows);
    return body;
}

LogReply parseLogReply(std::string_view reply) {
    LogReply r;
    // The other tags are looked for only inside this text.
    const std::string response = extractBetween(reply, "<response>", "</response>", 0);
    r.code = extractBetween(response, "<code>", "</code>", 0);
    // The parsed value is capped before narrowing, so "9999999999" becomes 2147483647 instead of
    // wrapping.
    r.tchint = static_cast<std::int32_t>(std::min<std::int64_t>(
        decimalPrefix(extractBetween(response, "<tchint>", "</tchint>", 0)), INT32_MAX));
    r.msg = extractBetween(response, "<msg>", "</msg>", 0);
    return r;
}

LogVerdict judgeLogReply(const LogReply& r) {
    // Codes are matched as substrings in this order, so the first listed code found wins: "50500"
    // holds both "500" and "505" and is judged a database error.
    auto has = [&](const char* code) { return r.code.find(code) != std::string::npos; };
    if (has("200")) {
        // Success shows the same text in both places, with the service's message appended only
        // when it sent one.
        const std::string text =
            r.msg.empty() ? "Log Service Touched" : "Log Service Touched: (" + r.msg + ")";
        return {text, text};
    }
    if (has("800"))
        return {"Access Denied",
                "Access is denied to the log service, please check your password settings."};
    if (has("500")) {
        const std::string text = "Database Error: (" + r.msg + ")";
        return {text, text};
    }
    if (has("505")) {
        const std::string text = "Message: (" + r.msg + ")";
        return {text, text};
    }
    return {"Unrecognized Data", "The script has returned unrecognized data"};
}

std::int32_t touchLogService(const LogReport& report, const ServiceHooks& hooks) {
    // "Report": the status line and logStatus both show the text.
    auto both = [&](const std::string& text) {
        hooks.line(text);
        hooks.word(text);
    };
    auto working = [&](const std::string& text) {
        hooks.progressText(text);
        hooks.progressWord(text);
    };
    hooks.progressText("Contacting Site...");
    hooks.progressWord("Contacting Log Site...");

    const std::string request =
        buildPostRequest("tch.php", report.endpoint.host, logServiceBody(report));
    PostTarget target;
    target.host = report.endpoint.host;
    target.port = report.endpoint.port;
    target.tls = report.endpoint.tls;
    target.caFile = report.caFile;
    target.waitSeconds = report.waitSeconds;
    target.abandon = report.abandon;
    // Called as postForm advances; the Chunk step may come once per received chunk, repeating the
    // same text.
    const PostOutcome outcome = postForm(target, request, [&](PostStep step) {
        switch (step) {
            case PostStep::Resolving:
                working("Resolving " + report.endpoint.host + "...");
                break;
            case PostStep::Connecting:
                working("Connecting...");
                break;
            case PostStep::Sending:
                working("Sending Stats...");
                break;
            case PostStep::Waiting:
                working("Waiting for response...");
                break;
            case PostStep::Chunk:
                working("Retrieving Info...");
                break;
        }
    });
    // Each transport failure is reported and returns 0, so the caller keeps its current interval.
    switch (outcome.result) {
        case PostResult::NoSocket:
            both("Invalid Socket Error");
            return 0;
        case PostResult::NotResolved:
            both("Couldn't Resolve " + report.endpoint.host);
            return 0;
        case PostResult::ConnectFailed:
            both("Error Connecting to Log Site!");
            return 0;
        case PostResult::TlsFailed:
            both("Secure Connection Failed (" + outcome.error + ")");
            return 0;
        case PostResult::TimedOut:
            both("Connection Timed Out");
            return 0;
        // The station is closing: nothing is reported.
        case PostResult::Abandoned:
            return 0;
        case PostResult::Done:
            break;
    }
    working("Reading Return...");
    const LogReply reply = parseLogReply(outcome.reply);
    const LogVerdict verdict = judgeLogReply(reply);
    hooks.line(verdict.statusLine);
    hooks.word(verdict.logStatus);
    // The interval is returned whatever the code was, so any reply carrying a nonzero tchint
    // changes it.
    return reply.tchint;
}

}  // namespace zarnik

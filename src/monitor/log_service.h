#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/service_url.h"
#include "monitor/script_service.h"
#include "monitor/ts_form.h"

namespace zarnik {

// The central log service: the ts form posted to its "tch.php", and its small tagged reply.

inline constexpr int kLogServiceWaitSeconds = 10;
inline constexpr std::size_t kLogDetailRows = 20;

struct LogReport {
    ServiceUrl endpoint;  // the LogServiceHost setting, cut by cutLogServiceHost
    std::string caFile;   // TlsCaFile, for an "https://" service
    TsForm form;          // user and pass already emptied without a log-service account
    std::vector<DetailRow> rows;
    int waitSeconds = kLogServiceWaitSeconds;
    const std::atomic<bool>* abandon = nullptr;  // the station closes: give up, report nothing
};

// The body: the ts form ending in "rle", then the first 20 servers' detail blocks.
std::string logServiceBody(const LogReport& report);

// The reply document's parts, each from the first of its tags inside <response>.
struct LogReply {
    std::string code;
    std::int32_t tchint = 0;  // 0: keep the interval
    std::string msg;
};
LogReply parseLogReply(std::string_view reply);
// The text shown as logStatus for a reply, and the status line's text.
struct LogVerdict {
    std::string logStatus;
    std::string statusLine;
};
LogVerdict judgeLogReply(const LogReply& reply);

// One report. Writes the status line and logStatus through `hooks` (serviceError is not used)
// and returns the reply's interval (0 when none came or the report failed).
std::int32_t touchLogService(const LogReport& report, const ServiceHooks& hooks);

}  // namespace zarnik

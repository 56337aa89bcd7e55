#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "monitor/ftp_page.h"
#include "monitor/script_service.h"

namespace zarnik {

// The FTP template publisher: builds the page from the operator's template and uploads it in
// active mode, ASCII type, streaming it as the template is read.

struct FtpTarget {
    std::string server;
    int port = 21;
    std::string user;  // empty: anonymous
    std::string password;
    std::string folder;  // empty: the login folder
    std::string file;
    int waitSeconds = 30;  // bound of each step (connect, every server reply, the data link)
    const std::atomic<bool>* abandon = nullptr;  // the station closes: give up, report nothing
};

// Uploads what `next` yields (chunk by chunk, LF line ends; false at the end) as `target.file`.
// `next` sets *failed to abort the upload. Returns "" on success, otherwise the ftpStatus word
// of the failure.
std::string uploadFtp(const FtpTarget& target,
                      const std::function<bool(std::string& chunk, bool* failed)>& next);

struct FtpJob {
    FtpTarget target;
    std::string templatePath;
    PageValues values;
    bool changed = true;         // the totals or the default song changed in this cycle
    std::string previousStatus;  // ftpStatus before this cycle
};

// One cycle's publish step: "Disabled", "Standing By..." or an upload with its outcome, reported
// through `hooks` (status word; serviceError on failures).
void publishFtp(const FtpJob& job, const ServiceHooks& hooks);

}  // namespace zarnik

#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "monitor/ts_form.h"

namespace zarnik {

// The text every conforming receiving script prints in its reply (see examples/). A reply
// without it is taken for a script that does not speak the form, and the next post is the bare
// "cmd=ts".
inline constexpr const char* kScriptMarker = "<!-- ZNK SCRIPT OK -->";

// What one post to the operator's script needs.
struct ScriptPost {
    std::string url;  // PHPurl
    TsForm form;      // lastName/lastValue: "ti" and the touch interval
    bool sendDetail = true;
    std::vector<DetailRow> rows;                 // the list's first rows (at most 31 are sent)
    bool markerMissing = false;                  // the last reply with data lacked the marker
    int waitSeconds = 30;                        // the touch interval
    std::string caFile;                          // TlsCaFile, for an "https://" script
    const std::atomic<bool>* abandon = nullptr;  // the station closes: give up, report nothing
};

// Where a service reports: its status word, the status line, a network failure (the service
// error text and countdown frame 9), and the words and lines shown only while it works.
struct ServiceHooks {
    std::function<void(const std::string&)> status;
    std::function<void(const std::string&)> statusLine;
    std::function<void()> serviceError;
    std::function<void(const std::string&)> progress;      // status word; else `status`
    std::function<void(const std::string&)> progressLine;  // status line; else `statusLine`

    void word(const std::string& w) const {
        if (status) status(w);
    }
    void progressWord(const std::string& w) const {
        if (progress)
            progress(w);
        else
            word(w);
    }
    void line(const std::string& text) const {
        if (statusLine) statusLine(text);
    }
    void progressText(const std::string& text) const {
        if (progressLine)
            progressLine(text);
        else
            line(text);
    }
};

inline constexpr std::size_t kScriptDetailRows = 31;

// The body the script receives.
std::string scriptBody(const ScriptPost& post);

// Posts once and returns the new marker state.
bool postToScript(const ScriptPost& post, const ServiceHooks& hooks);

}  // namespace zarnik

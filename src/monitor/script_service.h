#pragma once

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
    std::vector<DetailRow> rows;  // the list's first rows (at most 31 are sent)
    bool markerMissing = false;   // the last reply with data lacked the marker
    int waitSeconds = 30;         // the touch interval
};

// Where a post reports: the status word, the status line, and a network failure (the service
// error text and countdown frame 9).
struct ServiceHooks {
    std::function<void(const std::string&)> status;
    std::function<void(const std::string&)> statusLine;
    std::function<void()> serviceError;
};

inline constexpr std::size_t kScriptDetailRows = 31;

// The body the script receives.
std::string scriptBody(const ScriptPost& post);

// Posts once and returns the new marker state.
bool postToScript(const ScriptPost& post, const ServiceHooks& hooks);

}  // namespace zarnik

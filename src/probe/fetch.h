#pragma once

#include <array>
#include <string>

namespace zarnik {

class CancelToken;

// One start marker / end marker / skip count triple.
struct FetchTag {
    std::string start;
    std::string end;
    int skip = 0;
};

struct FetchRequest {
    std::string host;
    std::string port;  // read by its leading digits
    std::string path;  // sent unchanged
    std::array<FetchTag, 5> tags;
    std::string sectionStart, sectionEnd;
    std::string user, password;
    int timeoutSeconds = 30;        // the touch interval at the time of the call
    CancelToken* cancel = nullptr;  // optional
};

enum FetchCode : int {
    kFetchOk = 0,
    kFetchNetwork = 1,
    kFetchMissing = 2,
    kFetchNotOk = 3,
};

// Results 1..5 receive tags 1..5 (only when found; result 5 is emptied first); result 6 gets the
// (narrowed) body appended. results[0] is result 1.
using FetchResults = std::array<std::string, 6>;

// Blocking HTTP/1.0 GET of one status document, pulling up to five values out of the body.
// Every wait for reply data lasts at most `timeoutSeconds`; a cancelled token ends the call at
// once with kFetchNetwork and leaves the results as they were.
int fetchTagged(const FetchRequest& request, FetchResults& results);

}  // namespace zarnik

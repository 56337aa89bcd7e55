// What each simulated server kind answers: pure functions from a request to a reply, so the
// event loop only moves bytes.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>

#include "config.h"
#include "model/text.h"

namespace streamsim {

struct Request {
    std::string line;  // request line without its CRLF
    std::string method;
    std::string target;         // as sent: path and query
    std::string path;           // target before '?'
    std::string query;          // target after '?'
    std::string authorization;  // value of the Authorization header, empty when absent
    std::string host;           // value of the Host header, empty when absent
};

// True once `buffer` holds the end of a request head (an empty line).
bool requestHeadComplete(std::string_view buffer);
Request parseRequest(std::string_view head);

// Figures as they stand at one moment (listeners and songs may change over time).
struct Figures {
    std::string listeners;
    std::string max;
    std::string song;
    std::string artist;
    std::string title;
};

struct Variation {
    double periodSeconds = 0;  // 0: figures never change
    uint64_t seed = 1;
};

// `now` in seconds since the epoch (fractions count, so periods below a second work).
Figures figuresAt(const ServerSpec& spec, size_t index, const Variation& variation, double now);

// What the server around a reply needs to know: its own place in the run and its neighbours
// (redirect targets, Live365 member records).
struct ServerContext {
    size_t index = 0;
    int basePort = 0;
    const std::vector<ServerSpec>* servers = nullptr;
    std::function<Figures(size_t)> figuresOf;
    std::time_t now = 0;
};

enum class Action {
    Send,    // send the text, then close
    Hold,    // send the text, then keep the connection open until the client hangs up
    Stream,  // send the text, then audio-like bytes until the client hangs up
    Mp3,     // send the text, then decodable (silent) MP3 frames until the client hangs up
    Silent,  // never answer
    Reset,   // abort the connection with a reset
};

struct Reply {
    Action action = Action::Send;
    std::string text;
};

Reply respond(const ServerSpec& spec, const Request& request, const ServerContext& context);

// Helpers shared with tests of the peers' documents.
using zarnik::xmlEscape;
std::string base64(std::string_view text);

}  // namespace streamsim

// Configuration of the simulated servers: one line per server kind, repeated on consecutive
// ports, plus the run options given on the command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace streamsim {

enum class Kind {
    Shoutcast,
    ShoutcastNoSource,
    Shoutcast2,
    Steamcast,
    Icecast1,
    Icecast2,
    Nanocaster,
    Live365,
    Zarnik,
    Other,
    Redirect,
    Silent,
    Slow,
    Close,
    Reset,
    Http11,
    Dnas2,
    Icecast25,
    IcecastKh,
    Proxy,
};

std::optional<Kind> kindFromName(std::string_view name);
std::string_view kindName(Kind kind);

// One simulated server. Every figure is text, served as written, so tests can put any bytes in
// (character references, markers, empty values).
struct ServerSpec {
    Kind kind = Kind::Shoutcast;
    std::string listeners;
    std::string max;
    std::string bitrate;
    std::string name;
    std::string song;  // when empty, made of artist and title
    std::string artist;
    std::string title;
    std::string path;  // mount without its leading slash
    std::string user;
    std::string password;
    std::string target;  // redirect target: "self", "@N" (server N of this run) or HOST:PORT[/PATH]
    std::string location;  // redirect: the Location value exactly as sent (overrides target)
    std::string server;    // Server header override
    std::string version;   // SHOUTcast 2 notice text
    std::string onair;     // Live365 on-air flag
    std::string preamble;  // text put before the SHOUTcast status table
    std::string source;    // SHOUTcast 2: per stream id, "1" when a source is connected
    std::string vhost;     // answer only requests whose Host header names this host
    std::string http = "1.0";
    bool chunked = false;       // bodies in the chunked transfer coding
    bool lowerHeaders = false;  // header names in lower case
    bool hold = false;          // the connection stays open after a reply
    bool publicStatus = true;   // Icecast: the public status documents are served
    bool hidden = false;        // Icecast: the mount is left out of the public documents
    std::string backend;        // proxy: "@N", server N of this run; none: the back end is down
    bool passServer = false;    // proxy: the back end's Server header is passed on
    std::vector<std::string> songs;  // rotation used when figures vary
    double delaySeconds = 0;

    // The song as one text: `song`, else "artist - title" (or whichever of the two is set).
    std::string songText() const;
};

struct ParseError {
    int line = 0;  // 1-based line of the config text, 0 for the command line
    std::string message;
};

// Parses a config text: blank lines and lines starting with '#' are skipped; every other line
// is `kind key=value ...`, values may be double-quoted with \" \\ \t \r \n escapes.
// `count=N` repeats the line N times; "{i}" in a value becomes the repeat number (0-based) and
// "{n}" the server's index in the whole run. Appends to `out`.
std::optional<ParseError> parseConfig(std::string_view text, std::vector<ServerSpec>& out);

// One line of the same grammar, split into words already (command-line shortcut).
std::optional<ParseError> parseWords(const std::vector<std::string>& words, int line,
                                     std::vector<ServerSpec>& out);

}  // namespace streamsim

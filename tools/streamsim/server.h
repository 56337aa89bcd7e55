// The event loop that serves every simulated server from one thread.
#pragma once

#include <string>
#include <vector>

#include "config.h"
#include "replies.h"

namespace streamsim {

struct Options {
    std::vector<ServerSpec> servers;
    int basePort = 0;  // 0: find a free consecutive range
    std::string readyFile;
    std::string logFile;
    Variation variation;
    int watchFd = -1;
    size_t fdLimit = 0;  // lower the open-file limit to this (to exercise running out); 0: raise //
                         // stop when this pipe's other end is closed (the parent is gone)
};

// Binds one listening socket per server, announces "READY <base-port> <count>" and serves until
// SIGTERM or SIGINT. Returns the process exit code.
int serve(const Options& options);

}  // namespace streamsim

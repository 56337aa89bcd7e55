#pragma once

// Sockets and name lookups for probes running on a ProbeLoop.

#include <netinet/in.h>

#include <optional>
#include <string>

#include "probe/net.h"
#include "probe/probe_loop.h"
#include "probe/task.h"

namespace zarnik {

class CancelToken;

// A TCP socket watched by a loop (non-blocking). Closing it tells the loop first.
class LoopSocket {
  public:
    explicit LoopSocket(ProbeLoop& loop);
    ~LoopSocket() { close(); }
    LoopSocket(const LoopSocket&) = delete;
    LoopSocket& operator=(const LoopSocket&) = delete;

    bool valid() const { return socket_.valid(); }
    int fd() const { return socket_.fd(); }
    Socket& socket() { return socket_; }
    ProbeLoop& loop() { return loop_; }
    void close();

  private:
    ProbeLoop& loop_;
    Socket socket_;
};

// Connects, attaching the socket to `cancel` (when given) for the rest of its use, so that a
// cancellation shuts it down and wakes its waits at once; false on failure, cancellation, a
// port outside 1..65535 or the deadline passing first.
Task<bool> connectAsync(LoopSocket& s, in_addr addr, int port, CancelToken* cancel,
                        Deadline deadline);

// resolveHost without holding the loop: a name is looked up on the loop's lookup threads.
Task<std::optional<in_addr>> resolveAsync(ProbeLoop& loop, const std::string& host,
                                          const CancelToken* cancel);

}  // namespace zarnik

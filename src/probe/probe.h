#pragma once

#include "model/server_list.h"
#include "probe/probe_host.h"
#include "probe/task.h"

namespace zarnik {

class CancelToken;
class ProbeLoop;

// Probes one server and writes the result into its row. Every write is made under the row's
// listGuard and skipped once `cancel` is cancelled or the row's generation moved on.
// Runs on ProbeEngine::shared() and waits for the end.
void runProbe(ProbeHost& host, const RowHandle& row, CancelToken& cancel);
// The probe as a coroutine on `loop`: what a station's cycle starts for each row.
Task<void> probeServer(ProbeLoop& loop, ProbeHost& host, RowHandle row, CancelToken& cancel);

}  // namespace zarnik

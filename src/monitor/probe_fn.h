#pragma once

#include <functional>

#include "model/server_list.h"
#include "probe/cancel_token.h"
#include "probe/probe.h"
#include "probe/task.h"

namespace zarnik {

class ProbeLoop;

// One probe of a row, as a coroutine on one of the probe engine's loops. It must never block
// the loop's thread: every other probe on that loop waits while it does.
using ProbeFn = std::function<Task<void>(ProbeLoop&, ProbeHost&, RowHandle, CancelToken&)>;

}  // namespace zarnik

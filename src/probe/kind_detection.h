#pragma once

#include "probe/found_kind.h"
#include "probe/task.h"

namespace zarnik {

class ProbeRun;

// Asks the status documents in a fixed order (Icecast, SHOUTcast 2, another Zarnik, the
// SHOUTcast 1 page of the first reply), the kind the row learned before first, all within one
// touch interval.
Task<FoundKind> findKind(ProbeRun& run);

}  // namespace zarnik

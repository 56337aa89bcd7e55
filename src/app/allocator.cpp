#include "app/allocator.h"

#include <malloc.h>

namespace zarnik {

void tuneAllocatorForStation() {
    // The station's threads (probe loops, name lookups, the station, web loops and workers) free
    // blocks that others allocated. With an arena per thread each arena keeps its own free
    // blocks, and at 10000 servers the peak stands 5 MB or more above the live heap. One arena
    // keeps it near the heap; each thread's cache of small blocks still spares it the lock.
    ::mallopt(M_ARENA_MAX, 1);
    // Pages of a large list are built in strings of several MB. By default each one freed raises
    // the size from which blocks are mapped on their own, so that the next pages are built in the
    // arenas, which then stay that large for good. A fixed threshold maps them every time and
    // unmaps them when freed.
    ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
}

}  // namespace zarnik

#pragma once

namespace zarnik {

// Sets up the C library's allocator for a station process; call before its first thread.
void tuneAllocatorForStation();

}  // namespace zarnik

// The session file reader on any bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "model/server_list.h"
#include "model/session_file.h"
#include "model/totals.h"

// Runs the session reader over raw bytes into an empty list and totals, then applies the list's
// default-row fix to whatever was read.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    zarnik::ServerList list;
    zarnik::ListTotals totals;
    zarnik::SessionArchive ar(bytes, false);
    // The parity of the size picks the fourth argument, so both of its values are reached without
    // spending an input byte on it.
    zarnik::exchangeSession(ar, list, totals, (size & 1) != 0, {});
    list.fixDefault();
    return 0;
}

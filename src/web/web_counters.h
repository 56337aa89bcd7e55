/*
 * Counts the web service's replies by kind: each WebCounter value indexes both a slot of atomic
 * counters and its name in kWebCounterNames, so the enum, the count and the names change together.
 * Any thread adds without a lock; all() loads each slot in turn, not one instant's state.
 */
#pragma once

#include <array>
#include <atomic>

namespace zarnik {

// The hit counters, in the order the XML document publishes them.
enum class WebCounter {
    Index,
    Listen,
    Playlist,
    Admin,
    StartStops,
    Defaults,
    Deletes,
    Edits,
    Adds,
    ViewLog,
    About,
    Xml,
    Login,
    Request,
    Lumora,
    Media,
    Full,
    NotFound,
};
// Equals the enum's member count, NotFound being 17, so every value indexes inside both arrays.
inline constexpr int kWebCounterCount = 18;
inline constexpr const char* kWebCounterNames[kWebCounterCount] = {
    "index",   "listen",  "playlist", "admin",   "startstops", "defaults",
    "deletes", "edits",   "adds",     "viewlog", "about",      "xml",
    "login",   "request", "lumora",   "media",   "full",       "not_found"};

class WebCounters {
  public:
    // Counts one reply and returns the count including it.
    int add(WebCounter c) { return values_[static_cast<std::size_t>(c)].fetch_add(1) + 1; }
    int get(WebCounter c) const { return values_[static_cast<std::size_t>(c)].load(); }
    std::array<int, kWebCounterCount> all() const {
        std::array<int, kWebCounterCount> out{};
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = values_[i].load();
        return out;
    }

  private:
    // Start at zero.
    std::array<std::atomic<int>, kWebCounterCount> values_{};
};

}  // namespace zarnik

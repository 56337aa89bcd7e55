#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>

namespace zarnik {

// Where the station takes its time from: the wall clock (`clockNow`, the daily log's date) and
// whether the station ticks by itself once a second.
class Clock {
  public:
    virtual ~Clock() = default;
    // Seconds since 1970-01-01 UTC.
    virtual std::int64_t now() const = 0;
    // True: the station thread ticks every second of real time while logging is on.
    // False: ticks happen only when the owner calls Station::tick().
    virtual bool selfTicking() const { return true; }
};

class SystemClock : public Clock {
  public:
    std::int64_t now() const override { return static_cast<std::int64_t>(std::time(nullptr)); }
};

// A clock that moves only when told to; the station ticks only on Station::tick().
class ManualClock : public Clock {
  public:
    explicit ManualClock(std::int64_t start = 1'700'000'000) : now_(start) {}
    std::int64_t now() const override { return now_.load(); }
    bool selfTicking() const override { return false; }
    void set(std::int64_t t) { now_.store(t); }
    void advance(std::int64_t seconds) { now_.fetch_add(seconds); }

  private:
    std::atomic<std::int64_t> now_;
};

}  // namespace zarnik

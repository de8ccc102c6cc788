// The clock every lifetime cache, retry, rate limiter and scheduler asks, so that tests
// can swap in a manual clock and never sleep.
#pragma once

#include <cstdint>
#include <memory>

#include "host/scoped_override.hpp"
#include "host/timestamp.hpp"

namespace host {

class Clock {
 public:
  virtual ~Clock() = default;
  // Seconds since 1970-01-01 00:00 UTC.
  virtual double time() const = 0;
  // time() at the resolution of the system's timer tick (a few milliseconds), for
  // lifetime checks that run millions of times and measure hours.
  virtual double coarse_time() const { return time(); }
  // Seconds from some fixed start on a clock that only moves forward: for lifetimes that
  // a change of the wall clock must neither stretch nor cut short.
  virtual double steady_time() const { return time(); }
  // The naive local wall-clock time.
  virtual Timestamp now() const = 0;
  virtual void sleep(double seconds) = 0;
};

class SystemClock final : public Clock {
 public:
  double time() const override;
  double coarse_time() const override;
  double steady_time() const override;
  Timestamp now() const override;
  void sleep(double seconds) override;
};

// A clock that moves only when told to; `sleep` moves it at once.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(Timestamp start = Timestamp::of(2024, 1, 2, 9, 30));

  double time() const override;
  Timestamp now() const override;
  void sleep(double seconds) override;
  void advance(double seconds) { sleep(seconds); }
  double slept() const { return slept_; }

 private:
  Timestamp start_;
  double start_seconds_;
  // The time slept in whole nanoseconds: an epoch count of seconds in a double resolves
  // steps of a quarter microsecond only, and the rounding of each sleep would add up.
  int64_t elapsed_ns_ = 0;
  double slept_ = 0;
};

// The process clock, a SystemClock unless a ClockOverride is in force.
Clock& clock();

// Installs a clock for the lifetime of this object; restores the previous one after.
class ClockOverride {
 public:
  explicit ClockOverride(Clock& clock);

 private:
  ScopedOverride<Clock> scope_;
};

}  // namespace host

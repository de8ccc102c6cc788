/*
 * Supplies the process's time through one pointer, which starts at a SystemClock and which a
 * ClockOverride replaces for its lifetime. Each call of clock() reads that pointer afresh, so a
 * reference kept from before an override still reaches the earlier clock. The manual clock derives
 * time() and now() from the same count of elapsed nanoseconds, so the two move together.
 */
#include "host/clock.hpp"

#include <chrono>
#include <cmath>
#include <ctime>
#include <thread>

namespace host {
namespace {

Clock* system_clock() {
  static SystemClock system;
  return &system;
}

Clock*& installed_clock() {
  static Clock* clock = system_clock();
  return clock;
}

// Counts the naive time as if it were UTC, so a manual clock's time() does not depend on the
// machine's time zone.
double utc_seconds_of(Timestamp naive) { return static_cast<double>(naive.ns()) / 1e9; }

}  // namespace

double SystemClock::time() const {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration<double>(now).count();
}

double SystemClock::coarse_time() const {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double SystemClock::steady_time() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

Timestamp SystemClock::now() const {
  auto now = std::chrono::system_clock::now();
  std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&seconds, &local);
  // The civil fields stop at whole seconds, so the fraction comes from the same reading; before
  // 1970 the remainder can be negative and becomes 0.
  auto sub_second =
      std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count() % 1'000'000'000;
  return Timestamp::from_civil({local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                                local.tm_sec, sub_second < 0 ? 0 : sub_second});
}

void SystemClock::sleep(double seconds) {
  if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

ManualClock::ManualClock(Timestamp start) : start_(start), start_seconds_(utc_seconds_of(start)) {}

double ManualClock::time() const { return start_seconds_ + static_cast<double>(elapsed_ns_) / 1e9; }

Timestamp ManualClock::now() const { return start_ + std::chrono::nanoseconds(elapsed_ns_); }

void ManualClock::sleep(double seconds) {
  if (seconds <= 0) return;
  // Rounds to the nearest nanosecond: sleep(0.1) adds 100000000, so ten such sleeps make exactly
  // one second.
  elapsed_ns_ += std::llround(seconds * 1e9);
  slept_ += seconds;
}

Clock& clock() { return *installed_clock(); }

ClockOverride::ClockOverride(Clock& clock) : scope_(installed_clock(), &clock) {}

}  // namespace host

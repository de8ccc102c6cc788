// The call-rate guard of the trading APIs: at most `calls` admitted calls in any `period`
// seconds of host::clock(). The window slides: a call is admitted when fewer than `calls`
// admitted calls lie within the last `period` seconds, and a refused call does not count,
// so a caller that retries too early never pushes its own admission further away.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>

#include "host/clock.hpp"

namespace corvanta::mod::zentro::utils {

class RateLimiter {
 public:
  RateLimiter(int calls, double period, std::string raise_message);

  // Admits a call now and counts it; false when the window is full.
  bool try_admit();
  // Admits a call now or fails with an Exception carrying the raise message.
  void admit_or_raise();
  // Seconds until the window has room (0 when it has room now).
  double wait_seconds();
  const std::string& raise_message() const { return raise_message_; }

 private:
  void drop_expired(double now);

  int calls_;
  double period_;
  std::string raise_message_;
  std::mutex mutex_;
  std::deque<double> admitted_;
};

// limits(calls, period, raise_message): one limiter, to be shared by every caller of the
// operation it guards.
std::shared_ptr<RateLimiter> limits(int calls, double period, std::string raise_message);

// Runs `call` once the limiter admits it, sleeping on host::clock() while it refuses.
template <class Call>
std::invoke_result_t<Call> sleep_and_retry(RateLimiter& limiter, Call&& call) {
  while (!limiter.try_admit()) host::clock().sleep(limiter.wait_seconds());
  return std::forward<Call>(call)();
}

}  // namespace corvanta::mod::zentro::utils

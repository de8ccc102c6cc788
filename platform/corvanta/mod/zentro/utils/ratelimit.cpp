#include "corvanta/mod/zentro/utils/ratelimit.hpp"

#include <algorithm>

#include "host/error.hpp"

namespace corvanta::mod::zentro::utils {

RateLimiter::RateLimiter(int calls, double period, std::string raise_message)
    : calls_(calls), period_(period), raise_message_(std::move(raise_message)) {
  if (calls_ < 1) throw host::ValueError("a rate limit admits at least one call, not {}", calls_);
  if (!(period_ > 0)) throw host::ValueError("a rate limit's period is a positive number of seconds, not {}", period_);
  if (raise_message_.empty()) raise_message_ = "too many calls";
}

void RateLimiter::drop_expired(double now) {
  // A call admitted "later" than now was counted on a clock that has since been replaced
  // by one that reads earlier; it must not lock the operation out for that distance.
  if (!admitted_.empty() && admitted_.back() > now) admitted_.clear();
  while (!admitted_.empty() && now - admitted_.front() >= period_) admitted_.pop_front();
}

bool RateLimiter::try_admit() {
  std::lock_guard lock(mutex_);
  double now = host::clock().steady_time();
  drop_expired(now);
  if (admitted_.size() >= static_cast<size_t>(calls_)) return false;
  admitted_.push_back(now);
  return true;
}

void RateLimiter::admit_or_raise() {
  if (!try_admit()) throw host::Exception(raise_message_);
}

double RateLimiter::wait_seconds() {
  std::lock_guard lock(mutex_);
  double now = host::clock().steady_time();
  drop_expired(now);
  if (admitted_.size() < static_cast<size_t>(calls_)) return 0;
  return std::max(0.0, admitted_.front() + period_ - now);
}

std::shared_ptr<RateLimiter> limits(int calls, double period, std::string raise_message) {
  return std::make_shared<RateLimiter>(calls, period, std::move(raise_message));
}

}  // namespace corvanta::mod::zentro::utils

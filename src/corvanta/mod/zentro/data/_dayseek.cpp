#include "corvanta/mod/zentro/data/_dayseek.hpp"

#include <cmath>

#include "host/error.hpp"

namespace corvanta::mod::zentro::data {
namespace {

constexpr double kTwo63 = 9223372036854775808.0;

// x < d and d < x for an integer and a float, exact over the whole range, false
// whenever d is NaN, as the host's comparisons are.
bool less(int64_t x, double d) {
  if (std::isnan(d)) return false;
  if (d >= kTwo63) return true;
  if (d < -kTwo63) return false;
  return x < static_cast<int64_t>(std::ceil(d));
}

bool less(double d, int64_t x) {
  if (std::isnan(d)) return false;
  if (d >= kTwo63) return false;
  if (d < -kTwo63) return true;
  return static_cast<int64_t>(std::floor(d)) < x;
}

bool less(double a, double b) { return a < b; }

bool value_less(const TimeValue& x, double element) {
  return std::visit([&](auto value) { return less(value, element); }, x);
}

bool element_less(double element, const TimeValue& x) {
  return std::visit([&](auto value) { return less(element, value); }, x);
}

// The array facility's sorted search orders NaN after every number.
bool sorted_value_less(const TimeValue& x, double element) {
  if (std::isnan(element)) {
    return !std::holds_alternative<double>(x) || !std::isnan(std::get<double>(x));
  }
  return value_less(x, element);
}

int64_t bounded_hi(const StoredTable& a, int64_t lo, std::optional<int64_t> hi) {
  if (lo < 0) throw host::ValueError("lo must be non-negative");
  return hi.value_or(a.rows());
}

}  // namespace

int64_t bisect_right(const StoredTable& a, TimeValue x, int64_t lo, std::optional<int64_t> hi) {
  int64_t high = bounded_hi(a, lo, hi);
  while (lo < high) {
    int64_t mid = lo + (high - lo) / 2;
    if (value_less(x, a.element(mid, 0))) {
      high = mid;
    } else {
      lo = mid + 1;
    }
  }
  return lo;
}

int64_t bisect_left(const StoredTable& a, TimeValue x, int64_t lo, std::optional<int64_t> hi) {
  int64_t high = bounded_hi(a, lo, hi);
  while (lo < high) {
    int64_t mid = lo + (high - lo) / 2;
    if (element_less(a.element(mid, 0), x)) {
      lo = mid + 1;
    } else {
      high = mid;
    }
  }
  return lo;
}

int64_t get_divider_fdx(const StoredTable& dividers, TimeValue minute_val) {
  if (dividers.ndim() != 1) return bisect_right(dividers, minute_val) - 1;
  int64_t lo = 0;
  int64_t hi = dividers.rows();
  while (lo < hi) {
    int64_t mid = lo + (hi - lo) / 2;
    if (sorted_value_less(minute_val, dividers.element(mid, 0))) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  return lo - 1;
}

int64_t get_divider_fdx(std::span<const double> dividers, TimeValue minute_val) {
  size_t lo = 0;
  size_t hi = dividers.size();
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    if (sorted_value_less(minute_val, dividers[mid])) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  return static_cast<int64_t>(lo) - 1;
}

}  // namespace corvanta::mod::zentro::data

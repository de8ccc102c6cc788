/*
 * Finds positions in an ascending column of floats by binary search, reading one element per
 * probe. The time may be an integer or a float, and the `less` overloads compare either with a
 * stored float without rounding. Two orders sit on top of them: plain comparison for the
 * bisections, and a NaN-last order for 1-D tables and in-memory spans. The divider operations take
 * a right or left insertion position and step back from it.
 */
#include "corvanta/mod/zentro/data/_dayseek.hpp"

#include <algorithm>
#include <cmath>

#include "host/error.hpp"

namespace corvanta::mod::zentro::data {
namespace {

// The int64 range ends just below this value, so floats at or above it, or below its negative, are
// answered before the casts, which would be undefined for them.
constexpr double kTwo63 = 9223372036854775808.0;

// x < d and d < x for an integer and a float, exact over the whole range, false
// whenever d is NaN, as the host's comparisons are.
bool less(int64_t x, double d) {
  if (std::isnan(d)) return false;
  if (d >= kTwo63) return true;
  if (d < -kTwo63) return false;
  // For an integer x, x < d holds exactly when x < ceil(d): with d = 3.5 the bound is 4, so 3 is
  // less and 4 is not. Converting x to double instead would round large integers.
  return x < static_cast<int64_t>(std::ceil(d));
}

bool less(double d, int64_t x) {
  if (std::isnan(d)) return false;
  if (d >= kTwo63) return false;
  if (d < -kTwo63) return true;
  // The mirror case rounds down: 3.5 becomes 3, which is less than 4 but not less than 3.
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
    // A NaN time is not less than a NaN element, so the right search for NaN ends after all of
    // them.
    return !std::holds_alternative<double>(x) || !std::isnan(std::get<double>(x));
  }
  return value_less(x, element);
}

// The same order for the left side: NaN is never less than anything, and every number
// is less than NaN.
bool sorted_element_less(double element, const TimeValue& x) {
  if (std::isnan(element)) return false;
  if (std::holds_alternative<double>(x) && std::isnan(std::get<double>(x))) return true;
  return element_less(element, x);
}

// The `trunc` test is what refuses NaN, for which both `less` calls are false.
bool equal(int64_t x, double d) { return std::trunc(d) == d && !less(x, d) && !less(d, x); }
bool equal(double a, double b) { return a == b; }

bool value_equal(const TimeValue& x, double element) {
  return std::visit([&](auto value) { return equal(value, element); }, x);
}

int64_t bounded_hi(const StoredTable& a, int64_t lo, std::optional<int64_t> hi) {
  if (lo < 0) throw host::ValueError("lo must be non-negative");
  return hi.value_or(a.rows());
}

}  // namespace

int64_t bisect_right(const StoredTable& a, TimeValue x, int64_t lo, std::optional<int64_t> hi) {
  int64_t high = bounded_hi(a, lo, hi);
  while (lo < high) {
    // For 20 in [10, 20, 20, 30] the probes read rows 2 and 3 and end at 3, past the equal
    // entries; `bisect_left` ends at 1, before them.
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

namespace {

// R(t) and L(t): the sorted search of a 1-D table, the bisection of any other.
int64_t right_position(const StoredTable& dividers, const TimeValue& minute_val) {
  // The two orders part on NaN: for time 5 over [1, NaN] the 1-D search gives 1, while the
  // bisection steps past the NaN and gives 2.
  if (dividers.ndim() != 1) return bisect_right(dividers, minute_val);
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
  return lo;
}

int64_t left_position(const StoredTable& dividers, const TimeValue& minute_val) {
  if (dividers.ndim() != 1) return bisect_left(dividers, minute_val);
  int64_t lo = 0;
  int64_t hi = dividers.rows();
  while (lo < hi) {
    int64_t mid = lo + (hi - lo) / 2;
    if (sorted_element_less(dividers.element(mid, 0), minute_val)) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

}  // namespace

int64_t get_divider_fdx(const StoredTable& dividers, TimeValue minute_val) {
  return right_position(dividers, minute_val) - 1;
}

int64_t next_divider_fdx(const StoredTable& dividers, TimeValue minute_val) {
  return right_position(dividers, minute_val);
}

int64_t previous_divider_fdx(const StoredTable& dividers, TimeValue minute_val) {
  int64_t left = left_position(dividers, minute_val);
  // An empty table also gives 0 here, so it raises as well.
  if (left == 0) throw host::ValueError("Cannot go earlier in calendar!");
  return left - 1;
}

int64_t ensure_divider_fdx(const StoredTable& dividers, TimeValue minute_val, int64_t offset, int64_t match_plus) {
  int64_t i = 0;
  double target = 0;
  try {
    // A table need not raise for a row it lacks; the empty one is answered here.
    if (dividers.rows() == 0) return 0;
    i = right_position(dividers, minute_val) - 1;
    // When i is -1 the time lies before row 0, so the row read in its place cannot equal it and
    // `offset` applies.
    target = dividers.element(std::max<int64_t>(i, 0), 0);
  } catch (const host::Error& error) {
    if (error.is(host::ErrorKind::IndexError)) return 0;
    throw;
  }
  // With rows [10, 20, 30] and time 25, i is 1: offset 1 gives row 2, offsets 0 and -1 give row 1,
  // and -2 gives row 0. Time 20 would add `match_plus` to 1 instead.
  int64_t step = value_equal(minute_val, target) ? match_plus : (offset >= 0 ? offset : offset + 1);
  int64_t position = 0;
  if (__builtin_add_overflow(i, step, &position)) throw host::OverflowError("position {} + {} overflows", i, step);
  return std::max<int64_t>(position, 0);
}

const StoredTable& require_table(const StoredTable* dividers) {
  if (dividers == nullptr) throw host::no_attribute("NoneType", "ndim");
  return *dividers;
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
  // The cast comes before the subtraction, since an unsigned 0 - 1 would wrap instead of giving
  // -1.
  return static_cast<int64_t>(lo) - 1;
}

}  // namespace corvanta::mod::zentro::data

#include "corvanta/mod/zentro/data/_daygrid.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string_view>

#include "host/error.hpp"
#include "host/number.hpp"
#include "ztquant/logger.hpp"

namespace corvanta::mod::zentro::data::array_bisect {
namespace {

using host::StridedView;

constexpr std::string_view kModulePath = "corvanta.mod.zentro.data._daygrid.";

// The element-type and dimension tests come first and are always raised; a null array
// passes them and fails only when searched, inside the reported region.
template <class T>
std::optional<StridedView<T>> accepted(const host::NdArray* dividers) {
  if (dividers == nullptr) return std::nullopt;
  return dividers->view<T>();
}

template <class T>
StridedView<T> searchable(const std::optional<StridedView<T>>& column) {
  if (!column) throw host::TypeError("'NoneType' object cannot be searched");
  return *column;
}

// Float columns are searched and compared in double precision.
template <class T>
T as_element(int64_t value) {
  return static_cast<T>(value);
}

// The count of the dividers in [lo, lo + count) for which `before` holds, when it holds
// for a leading run of them.
template <class T, class Before>
int64_t leading_in(StridedView<T> a, int64_t lo, int64_t count, Before before) {
  while (count > 0) {
    int64_t half = count / 2;
    if (before(a[lo + half])) {
      lo += half + 1;
      count -= half + 1;
    } else {
      count = half;
    }
  }
  return lo;
}

// Where the last search of this thread ended, for each element type and comparison. A
// backtest asks for rising times, so the answer is mostly at or just past the last one:
// the search checks that place and gallops forward from it. The hint only saves probes;
// it is checked against the array every time, so a stale one never changes an answer.
struct SearchHint {
  const void* column = nullptr;
  int64_t position = 0;
};

// The count of leading dividers for which `before` holds.
template <class T, class Before>
int64_t leading(StridedView<T> a, Before before) {
  thread_local SearchHint hint;
  const int64_t n = a.size();
  int64_t start = hint.column == a.data() ? std::min(hint.position, n) : 0;
  int64_t answer;
  if (start > 0 && !before(a[start - 1])) {
    answer = leading_in(a, 0, start - 1, before);
  } else {
    // before(a[start - 1]) holds: widen the step until a divider fails it.
    int64_t step = 1;
    while (start + step <= n && before(a[start + step - 1])) {
      start += step;
      step *= 2;
    }
    answer = leading_in(a, start, std::min(step - 1, n - start), before);
  }
  hint = {a.data(), answer};
  return answer;
}

// R(t): the first position whose divider is greater than t. `d <= t` fails for a NaN
// divider, so NaN sorts after every number, as the host's sorted search orders it.
template <class T>
int64_t right_position(StridedView<T> a, T t) {
  return leading(a, [t](T d) { return d <= t; });
}

// L(t): the first position whose divider is not less than t (NaN included).
template <class T>
int64_t left_position(StridedView<T> a, T t) {
  return leading(a, [t](T d) { return d < t; });
}

int32_t narrow(int64_t position) {
  if (position < std::numeric_limits<int32_t>::min() || position > std::numeric_limits<int32_t>::max()) {
    throw host::OverflowError("position {} does not fit 32 bits", position);
  }
  return static_cast<int32_t>(position);
}

template <class Search>
int32_t reported(std::string_view name, Search search) {
  try {
    return search();
  } catch (const host::Error& error) {
    ztquant::system_log().error(fmt::format("Exception ignored in: '{}{}'\n{}: {}", kModulePath, name,
                                            host::kind_name(error.kind()), error.what()));
    return 0;
  }
}

template <class T>
int32_t get_divider(std::string_view name, const host::NdArray* dividers, int64_t minute_val) {
  auto column = accepted<T>(dividers);
  return reported(name, [&] { return narrow(right_position(searchable(column), as_element<T>(minute_val)) - 1); });
}

template <class T>
int32_t next_divider(std::string_view name, const host::NdArray* dividers, int64_t minute_val) {
  auto column = accepted<T>(dividers);
  return reported(name, [&] { return narrow(right_position(searchable(column), as_element<T>(minute_val))); });
}

template <class T>
int32_t previous_divider(const host::NdArray* dividers, int64_t minute_val) {
  auto column = accepted<T>(dividers);
  int64_t left = left_position(searchable(column), as_element<T>(minute_val));
  if (left == 0) throw host::ValueError("Cannot go earlier in calendar!");
  return narrow(left - 1);
}

template <class T>
int32_t previous_bar(const host::NdArray* dividers, int64_t minute_val, int64_t bar_val) {
  StridedView<T> a = searchable(accepted<T>(dividers));
  if (a.size() == 0) throw host::IndexError("an empty array has no divider to step back from");
  int64_t i = left_position(a, as_element<T>(minute_val)) - 1;
  T divider = a[std::max<int64_t>(i, 0)];
  bool within_bar = false;
  if constexpr (std::is_same_v<T, double>) {
    within_bar = static_cast<double>(minute_val) - divider < static_cast<double>(bar_val);
  } else {
    // Widened, so that times far apart compare instead of wrapping.
    within_bar = static_cast<__int128>(minute_val) - divider < bar_val;
  }
  return narrow(within_bar ? i - 1 : i);
}

template <class T>
int32_t ensure_divider(std::string_view name, const host::NdArray* dividers, int64_t minute_val, int32_t offset,
                       int32_t match_plus) {
  auto column = accepted<T>(dividers);
  return reported(name, [&] {
    StridedView<T> a = searchable(column);
    if (a.size() == 0) return 0;
    T t = as_element<T>(minute_val);
    int64_t i = right_position(a, t) - 1;
    int64_t step = a[std::max<int64_t>(i, 0)] == t ? match_plus : (offset >= 0 ? offset : offset + 1);
    return narrow(std::max<int64_t>(i + step, 0));
  });
}

}  // namespace

int64_t minute_from(double value) {
  if (!std::isfinite(value)) throw host::float_to_int_error(value);
  double whole = std::trunc(value);
  if (!host::fits_int64(whole)) {
    throw host::OverflowError("time value {} does not fit 64 bits", whole);
  }
  return static_cast<int64_t>(whole);
}

int32_t count_from(int64_t value) {
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) {
    throw host::OverflowError("count {} does not fit 32 bits", value);
  }
  return static_cast<int32_t>(value);
}

int32_t get_divider_idx(const host::NdArray* dividers, int64_t minute_val) {
  return get_divider<int64_t>("get_divider_idx", dividers, minute_val);
}
int32_t get_divider_fdx(const host::NdArray* dividers, int64_t minute_val) {
  return get_divider<double>("get_divider_fdx", dividers, minute_val);
}
int32_t next_divider_idx(const host::NdArray* dividers, int64_t minute_val) {
  return next_divider<int64_t>("next_divider_idx", dividers, minute_val);
}
int32_t next_divider_fdx(const host::NdArray* dividers, int64_t minute_val) {
  return next_divider<double>("next_divider_fdx", dividers, minute_val);
}
int32_t previous_divider_idx(const host::NdArray* dividers, int64_t minute_val) {
  return previous_divider<int64_t>(dividers, minute_val);
}
int32_t previous_divider_fdx(const host::NdArray* dividers, int64_t minute_val) {
  return previous_divider<double>(dividers, minute_val);
}
int32_t previous_bar_idx(const host::NdArray* dividers, int64_t minute_val, int64_t bar_val) {
  return previous_bar<int64_t>(dividers, minute_val, bar_val);
}
int32_t previous_bar_fdx(const host::NdArray* dividers, int64_t minute_val, int64_t bar_val) {
  return previous_bar<double>(dividers, minute_val, bar_val);
}
int32_t ensure_divider_idx(const host::NdArray* dividers, int64_t minute_val, int32_t offset, int32_t match_plus) {
  return ensure_divider<int64_t>("ensure_divider_idx", dividers, minute_val, offset, match_plus);
}
int32_t ensure_divider_fdx(const host::NdArray* dividers, int64_t minute_val, int32_t offset, int32_t match_plus) {
  return ensure_divider<double>("ensure_divider_fdx", dividers, minute_val, offset, match_plus);
}

}  // namespace corvanta::mod::zentro::data::array_bisect

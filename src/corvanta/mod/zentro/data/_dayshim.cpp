/*
 * Sends each divider operation to one of two searches, chosen by the form of the bars. Every entry
 * hands `dispatch` a pair of lambdas and only one of them runs, so the time and the counts are
 * converted for in-memory arrays alone. The 32-bit positions of the in-memory side widen to the
 * common 64-bit result.
 */
#include "corvanta/mod/zentro/data/_dayshim.hpp"

namespace corvanta::mod::zentro::data::dayshim {
namespace {

int64_t time_on_array(const TimeValue& minute_val) {
  // The cut can move a time across a divider: 10.9 becomes 10, so over a float column [10.5]
  // `get_divider_fdx` gives -1 in memory and 0 for a stored table.
  if (const double* value = std::get_if<double>(&minute_val)) return array_bisect::minute_from(*value);
  return std::get<int64_t>(minute_val);
}

// `_wrapfunc`: column 0 of an in-memory array (a view, no copy) to `array_fn`, anything
// else whole to `table_fn`; failures of either reach the caller unchanged.
template <class ArrayFn, class TableFn>
int64_t dispatch(const Dividers& dividers, ArrayFn array_fn, TableFn table_fn) {
  if (const host::NdArray* array = dividers.array()) {
    // The search receives the address of this local view, so `array_fn` must be done with it when
    // it returns.
    host::NdArray column = array->column(0);
    return array_fn(&column);
  }
  // The null value ends up here with a null table, and `require_table` raises for it.
  return table_fn(require_table(dividers.table()));
}

}  // namespace

int64_t get_divider_idx(Dividers dividers, TimeValue minute_val) {
  return dispatch(
      dividers, [&](const host::NdArray* c) { return array_bisect::get_divider_idx(c, time_on_array(minute_val)); },
      [&](const StoredTable& t) { return data::get_divider_fdx(t, minute_val); });
}

int64_t get_divider_fdx(Dividers dividers, TimeValue minute_val) {
  return dispatch(
      dividers, [&](const host::NdArray* c) { return array_bisect::get_divider_fdx(c, time_on_array(minute_val)); },
      [&](const StoredTable& t) { return data::get_divider_fdx(t, minute_val); });
}

int64_t next_divider_idx(Dividers dividers, TimeValue minute_val) {
  return dispatch(
      dividers, [&](const host::NdArray* c) { return array_bisect::next_divider_idx(c, time_on_array(minute_val)); },
      [&](const StoredTable& t) { return data::next_divider_fdx(t, minute_val); });
}

int64_t next_divider_fdx(Dividers dividers, TimeValue minute_val) {
  return dispatch(
      dividers, [&](const host::NdArray* c) { return array_bisect::next_divider_fdx(c, time_on_array(minute_val)); },
      [&](const StoredTable& t) { return data::next_divider_fdx(t, minute_val); });
}

int64_t previous_divider_idx(Dividers dividers, TimeValue minute_val) {
  return dispatch(
      dividers,
      [&](const host::NdArray* c) { return array_bisect::previous_divider_idx(c, time_on_array(minute_val)); },
      [&](const StoredTable& t) { return data::previous_divider_fdx(t, minute_val); });
}

int64_t previous_divider_fdx(Dividers dividers, TimeValue minute_val) {
  return dispatch(
      dividers,
      [&](const host::NdArray* c) { return array_bisect::previous_divider_fdx(c, time_on_array(minute_val)); },
      [&](const StoredTable& t) { return data::previous_divider_fdx(t, minute_val); });
}

int64_t ensure_divider_idx(Dividers dividers, TimeValue minute_val, int64_t offset, int64_t match_plus) {
  return dispatch(
      dividers,
      [&](const host::NdArray* c) {
        // The counts are narrowed before the search starts, outside the region that turns failures
        // into a logged 0. An offset of 3000000000 therefore raises an OverflowError here, while
        // the stored side accepts it.
        return array_bisect::ensure_divider_idx(c, time_on_array(minute_val), array_bisect::count_from(offset),
                                                array_bisect::count_from(match_plus));
      },
      [&](const StoredTable& t) { return data::ensure_divider_fdx(t, minute_val, offset, match_plus); });
}

int64_t ensure_divider_fdx(Dividers dividers, TimeValue minute_val, int64_t offset, int64_t match_plus) {
  return dispatch(
      dividers,
      [&](const host::NdArray* c) {
        // Whether the time is a divider is judged after the cut: over [10, 20, 30], time 20.7
        // matches 20 and uses `match_plus` in memory, but uses `offset` in a stored table.
        return array_bisect::ensure_divider_fdx(c, time_on_array(minute_val), array_bisect::count_from(offset),
                                                array_bisect::count_from(match_plus));
      },
      [&](const StoredTable& t) { return data::ensure_divider_fdx(t, minute_val, offset, match_plus); });
}

}  // namespace corvanta::mod::zentro::data::dayshim

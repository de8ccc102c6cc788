// Bar boundaries ("dividers") in an ascending column of bar times held in memory: the
// bar at or before a time, the bar after it, the bar strictly before it, and the bar a
// given number of bars away. `_idx` members search int64 columns, `_fdx` float64 ones.
//
// Positions count from 0 and may lie before the first divider (-1, -2) or at or past the
// end; callers clamp them. A null `dividers` stands for the host's null value.
#pragma once

#include <cstdint>

#include "host/ndarray.hpp"

// The dispatch imports this module under the name `array_bisect`.
namespace corvanta::mod::zentro::data::array_bisect {

// The argument conversions of every member: a time value cut toward zero to 64 bits
// (NaN, infinities and values past 64 bits refused), a count of bars to 32 bits.
int64_t minute_from(double value);
int32_t count_from(int64_t value);

// get, next and ensure never raise once their arguments are accepted: a later failure
// (a null array, a position past 32 bits) is written to the system log as an ignored
// error naming the function, and 0 is returned. That 0 looks like position 0 to the
// caller, so the log line is the only trace of it.

// The last divider <= minute_val; -1 before every divider.
int32_t get_divider_idx(const host::NdArray* dividers, int64_t minute_val);
int32_t get_divider_fdx(const host::NdArray* dividers, int64_t minute_val);
// The first divider > minute_val; the length when there is none.
int32_t next_divider_idx(const host::NdArray* dividers, int64_t minute_val);
int32_t next_divider_fdx(const host::NdArray* dividers, int64_t minute_val);
// The last divider < minute_val; a ValueError "Cannot go earlier in calendar!" when there
// is none. Every failure is raised.
int32_t previous_divider_idx(const host::NdArray* dividers, int64_t minute_val);
int32_t previous_divider_fdx(const host::NdArray* dividers, int64_t minute_val);
// The last divider < minute_val, or the one before it when minute_val lies less than
// `bar_val` past it; -2 or -1 near the start. An empty array raises an IndexError.
int32_t previous_bar_idx(const host::NdArray* dividers, int64_t minute_val, int64_t bar_val);
int32_t previous_bar_fdx(const host::NdArray* dividers, int64_t minute_val, int64_t bar_val);
// The bar `offset` bars from minute_val, or `match_plus` bars when minute_val is a
// divider; a time between two bars stands between them (offsets 0 and -1 give the bar
// before it). Never below 0; 0 for an empty array.
int32_t ensure_divider_idx(const host::NdArray* dividers, int64_t minute_val, int32_t offset, int32_t match_plus);
int32_t ensure_divider_fdx(const host::NdArray* dividers, int64_t minute_val, int32_t offset, int32_t match_plus);

}  // namespace corvanta::mod::zentro::data::array_bisect

// The divider search over bar times that need not be in memory: a stored table is
// bisected over column 0 reading one element per probe, so a search never loads it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <variant>

namespace corvanta::mod::zentro::data {

// What the search reads of a table: its dimensions, its row count and one element.
// Column 0 holds the bar times in ascending order; a 1-D table has column 0 only.
class StoredTable {
 public:
  virtual ~StoredTable() = default;
  virtual int64_t ndim() const = 0;
  virtual int64_t rows() const = 0;
  virtual double element(int64_t row, int64_t column) const = 0;
};

// A time value in the unit of the column, integer or float, compared with the stored
// floats exactly as the host's numbers compare (no conversion).
using TimeValue = std::variant<int64_t, double>;

// The right and left insertion positions of `x` among rows [lo, hi) of column 0; `hi`
// absent means every row. A ValueError "lo must be non-negative" for a negative `lo`.
int64_t bisect_right(const StoredTable& a, TimeValue x, int64_t lo = 0, std::optional<int64_t> hi = std::nullopt);
int64_t bisect_left(const StoredTable& a, TimeValue x, int64_t lo = 0, std::optional<int64_t> hi = std::nullopt);

// The divider operations: a 1-D table is searched as a sorted array (NaN ordered last),
// any other by bisection of column 0. Positions count from 0 and are not clamped.

// The index of the last entry not greater than `minute_val`, -1 when there is none.
int64_t get_divider_fdx(const StoredTable& dividers, TimeValue minute_val);
// The same over an in-memory 1-D array.
int64_t get_divider_fdx(std::span<const double> dividers, TimeValue minute_val);
// The index of the first entry greater than `minute_val`, the row count when none is.
int64_t next_divider_fdx(const StoredTable& dividers, TimeValue minute_val);
// The index of the last entry less than `minute_val`; a ValueError "Cannot go earlier in
// calendar!" when there is none.
int64_t previous_divider_fdx(const StoredTable& dividers, TimeValue minute_val);
// The row `offset` bars from `minute_val`, or `match_plus` bars when it is an entry; a
// time between two entries stands between their bars (offsets 0 and -1 give the earlier
// one). Never below 0; an IndexError while searching or reading the row gives 0, which
// is the answer for an empty table.
int64_t ensure_divider_fdx(const StoredTable& dividers, TimeValue minute_val, int64_t offset, int64_t match_plus);

// The table behind a pointer that may hold the host's null value, which fails as the
// first read of its `ndim` would: an AttributeError.
const StoredTable& require_table(const StoredTable* dividers);

}  // namespace corvanta::mod::zentro::data

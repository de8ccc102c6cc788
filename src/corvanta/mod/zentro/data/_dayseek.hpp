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

// The index of the last entry not greater than `minute_val`, -1 when there is none. A
// 1-D table is searched as a sorted array (NaN ordered last), any other by bisection.
int64_t get_divider_fdx(const StoredTable& dividers, TimeValue minute_val);
// The same over an in-memory 1-D array.
int64_t get_divider_fdx(std::span<const double> dividers, TimeValue minute_val);

}  // namespace corvanta::mod::zentro::data

/*
 * Serves bars from a table opened read-only, either as the unread table, as chosen columns copied
 * into memory, or as single rows and times. get_bar and get_date_range both go through get_bars,
 * which starts from get_bars_base and calls slice_fields when columns are named. A small adapter
 * lets the row search and the time lookups work on either form of table. Column positions come
 * from the order of `fields`, and the date range is taken from column 0.
 */
#include "corvanta/mod/zentro/data/colvault.hpp"

#include <algorithm>

#include "host/error.hpp"

namespace corvanta::mod::zentro::data {
namespace {

// The search's view of either form of a table.
class BarsView final : public StoredTable {
 public:
  // Holds a reference, not a copy, so the Bars must outlive the view; both callers declare theirs
  // as a local just before it.
  explicit BarsView(const Bars& bars) : bars_(bars) {}

  int64_t ndim() const override {
    if (const auto* array = std::get_if<host::bcolz::CArray>(&bars_)) return static_cast<int64_t>(array->ndim());
    return 2;
  }
  int64_t rows() const override {
    if (const auto* array = std::get_if<host::bcolz::CArray>(&bars_)) return static_cast<int64_t>(array->size());
    return static_cast<int64_t>(std::get<BarArray>(bars_).rows);
  }
  double element(int64_t row, int64_t column) const override {
    // Checked before the casts to size_t, where -1 would turn into a huge row number.
    if (row < 0 || row >= rows()) throw host::IndexError("index {} is out of bounds for axis 0 with size {}", row, rows());
    if (const auto* array = std::get_if<host::bcolz::CArray>(&bars_)) {
      return array->float_at(static_cast<size_t>(row), static_cast<size_t>(column));
    }
    const BarArray& memory = std::get<BarArray>(bars_);
    if (column < 0 || static_cast<size_t>(column) >= memory.columns) {
      throw host::IndexError("index {} is out of bounds for axis 1 with size {}", column, memory.columns);
    }
    return memory.at(static_cast<size_t>(row), static_cast<size_t>(column));
  }
  // Every value of one row.
  std::vector<double> row(int64_t index) const {
    // The on-disk form reads a slice of one row, from index up to but not including index + 1.
    if (const auto* array = std::get_if<host::bcolz::CArray>(&bars_)) {
      return array->floats(static_cast<size_t>(index), static_cast<size_t>(index) + 1);
    }
    const BarArray& memory = std::get<BarArray>(bars_);
    // Tests the upper end alone: the caller has already raised a negative index to 0. A table
    // without rows fails here, since 0 >= 0.
    if (index >= rows()) throw host::IndexError("index {} is out of bounds for axis 0 with size {}", index, rows());
    // Values lie row after row, so with 3 columns row 2 starts at offset 6 and covers offsets 6 to
    // 8.
    auto begin = memory.values.begin() + static_cast<std::ptrdiff_t>(static_cast<size_t>(index) * memory.columns);
    return std::vector<double>(begin, begin + static_cast<std::ptrdiff_t>(memory.columns));
  }

 private:
  const Bars& bars_;
};

BarArray in_memory(const Bars& bars) {
  if (const auto* memory = std::get_if<BarArray>(&bars)) return *memory;
  const auto& array = std::get<host::bcolz::CArray>(bars);
  return {array.size(), array.row_width(), array.floats(0, array.size())};
}

}  // namespace

ColVault::ColVault(const std::string& bar_type) : bz(utils::ZtBcolz::of(bar_type)), fields(bz.fields) {}

host::bcolz::CArray ColVault::get_bars_base(std::string_view order_book_id) const {
  host::bcolz::Container table = bz.attach(order_book_id, "r");
  auto* array = std::get_if<host::bcolz::CArray>(&table);
  if (array == nullptr) throw host::TypeError("the table of '{}' holds named columns", order_book_id);
  return std::move(*array);
}

BarArray ColVault::slice_fields(const Bars& pd_value, const std::vector<std::string>& names) const {
  // Names are resolved before any row is read, so an unknown one fails early. With fields a, b, c,
  // asking for c, a gives positions 2, 0; a repeated name repeats its column.
  std::vector<size_t> positions;
  for (const std::string& name : names) {
    auto found = std::find(fields.begin(), fields.end(), name);
    if (found == fields.end()) throw host::ValueError("'{}' is not in list", name);
    positions.push_back(static_cast<size_t>(found - fields.begin()));
  }
  BarArray whole = in_memory(pd_value);
  BarArray chosen{whole.rows, positions.size(), {}};
  chosen.values.reserve(whole.rows * positions.size());
  for (size_t row = 0; row < whole.rows; ++row) {
    for (size_t position : positions) {
      // The field list may be longer than the table is wide, so each position is checked against
      // the real width before `at`, which checks nothing.
      if (position >= whole.columns) {
        throw host::IndexError("index {} is out of bounds for axis 1 with size {}", position, whole.columns);
      }
      chosen.values.push_back(whole.at(row, position));
    }
  }
  return chosen;
}

Bars ColVault::get_bars(std::string_view order_book_id, const std::vector<std::string>& names,
                        std::optional<TimeValue>) const {
  host::bcolz::CArray table = get_bars_base(order_book_id);
  if (names.empty()) return table;
  return slice_fields(table, names);
}

BarMap ColVault::get_bar(std::string_view order_book_id, TimeValue dt) const {
  // Opened outside the try block, so a failure to open the table reaches the caller instead of
  // becoming an empty bar.
  Bars bars = get_bars(order_book_id, {}, dt);
  std::vector<double> row;
  try {
    BarsView view(bars);
    // A negative search result means no row applies yet and is raised to 0, the first bar.
    int64_t index = std::max<int64_t>(get_divider_fdx(view, dt), 0);
    row = view.row(index);
  } catch (const std::exception&) {
    // The bar in force is absent: an empty table, a time that does not compare or a
    // failed read all answer with no bar.
    row.clear();
  }
  BarMap bar;
  // Stops at the shorter of the two lists: a cleared row gives an empty map.
  for (size_t j = 0; j < std::min(fields.size(), row.size()); ++j) bar.emplace_back(fields[j], row[j]);
  return bar;
}

std::pair<double, double> ColVault::get_date_range(std::string_view order_book_id) const {
  Bars bars = get_bars(order_book_id);
  BarsView view(bars);
  // Takes the first and last rows as they stand, without a search, so the rows must be in time
  // order. Without rows, the first lookup throws before the last index of -1 is used.
  return {view.element(0, 0), view.element(view.rows() - 1, 0)};
}

}  // namespace corvanta::mod::zentro::data

// The reader of bars held in the columnar store: a symbol's whole table, some of its
// columns, the bar in force at a time and the table's first and last time.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "corvanta/mod/zentro/data/_dayseek.hpp"
#include "corvanta/mod/zentro/utils/ztbcolz.hpp"
#include "host/bcolz.hpp"

namespace corvanta::mod::zentro::data {

// Chosen columns read into memory: rows by columns, row after row.
struct BarArray {
  size_t rows = 0;
  size_t columns = 0;
  std::vector<double> values;

  double at(size_t row, size_t column) const { return values[row * columns + column]; }
  bool operator==(const BarArray&) const = default;
};

// A table as the reader hands it out: opened from disk and read when sliced, or columns
// already in memory.
using Bars = std::variant<host::bcolz::CArray, BarArray>;

// One bar: field name and value, in the order of the dataset's fields.
using BarMap = std::vector<std::pair<std::string, double>>;

// Every operation may be replaced by a derived store; they call each other through the
// object, so a replacement takes effect everywhere.
class ColVault {
 public:
  // A KeyError as the store gives it for a dataset name outside the dataset table.
  explicit ColVault(const std::string& bar_type);
  virtual ~ColVault() = default;

  utils::ZtBcolz& bz;
  const std::vector<std::string>& fields;

  // The symbol's table opened read-only ("_get_bars_base"); a TypeError for a table of
  // named columns, which this reader does not serve.
  virtual host::bcolz::CArray get_bars_base(std::string_view order_book_id) const;
  // Every row of `pd_value` with the columns of `fields`, in that order; a ValueError for
  // a name outside the reader's fields.
  virtual BarArray slice_fields(const Bars& pd_value, const std::vector<std::string>& fields) const;
  // The table itself, unread, when `fields` is empty, else its chosen columns. `dt` is
  // passed along for derived stores and ignored here.
  virtual Bars get_bars(std::string_view order_book_id, const std::vector<std::string>& fields = {},
                        std::optional<TimeValue> dt = std::nullopt) const;
  // The bar in force at `dt` (the first bar when `dt` is earlier than all); an empty map
  // when the search or the read fails. A missing table is an error.
  virtual BarMap get_bar(std::string_view order_book_id, TimeValue dt) const;
  // The first and last time of the table; an IndexError for a table without rows.
  virtual std::pair<double, double> get_date_range(std::string_view order_book_id) const;
};

}  // namespace corvanta::mod::zentro::data

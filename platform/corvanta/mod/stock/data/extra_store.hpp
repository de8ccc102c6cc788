// The package's reader of an extra table: per-symbol reference rows (index members,
// industries, margin trading, money flow, fund values) kept in a dataset of the columnar
// store whose first column "date" holds each row's time in nanoseconds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "corvanta/mod/stock/data/stock_bar_store.hpp"
#include "host/bcolz.hpp"
#include "host/frame.hpp"
#include "host/value.hpp"

namespace corvanta::mod::stock::data {

// Columns of equal length by name, "date" among them when asked for.
using ColumnMap = std::vector<host::Column>;

class ExtraBcolzStore {
 public:
  // A table of numbers is a 2-D float carray in field order; a table with text columns
  // is a ctable whose columns stand in field order.
  explicit ExtraBcolzStore(DatasetTable table);

  const std::string& name() const { return table_.name; }
  const std::vector<std::string>& fields() const { return table_.fields; }

  // The row in force at `dt` (the last at or before it) by field name; none before the
  // first row or for a symbol without a table.
  std::optional<host::Dict> get_bar(const std::string& order_book_id, int64_t dt) const;
  // Every row. A ValueError for a field the table lacks.
  ColumnMap get_bars(const std::string& order_book_id, const std::vector<std::string>& fields) const;
  // The last `length` rows at or before `end_dt`.
  ColumnMap history_bars(const std::string& order_book_id, const std::vector<std::string>& fields, int64_t length,
                         int64_t end_dt) const;
  // The rows with start_dt <= date <= end_dt.
  ColumnMap date_range_bars(const std::string& order_book_id, const std::vector<std::string>& fields, int64_t start_dt,
                            int64_t end_dt) const;

 private:
  // Rows [begin, end) of the chosen fields; a symbol without a table has no rows.
  ColumnMap read(const std::string& order_book_id, const std::vector<std::string>& fields,
                 std::optional<int64_t> start_dt, int64_t end_dt, std::optional<int64_t> length) const;
  // Fails naming `folder` when its table holds fewer columns than the dataset's fields.
  void check_width(const host::bcolz::Container& container, const std::string& folder) const;

  DatasetTable table_;
};

}  // namespace corvanta::mod::stock::data

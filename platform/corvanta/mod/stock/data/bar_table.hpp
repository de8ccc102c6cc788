// One symbol's stored bars held in memory by column (float64 each, the bar time in
// nanoseconds in column 0), and one bar of such a table.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/value.hpp"

namespace corvanta::mod::stock::data {

using FieldList = std::shared_ptr<const std::vector<std::string>>;

// Which ends of its stored table a table read for a run's period left out: rows there
// may exist that the table does not hold.
struct TableCut {
  bool before = false;
  bool after = false;
};

// A run reads every table it trades at every bar: what a read asks of the table itself
// lies in one cache line.
class alignas(64) BarTable {
 public:
  // `rows` holds whole rows of fields->size() items each, in ascending time, as the
  // store lays them out; the table keeps them by column.
  BarTable(FieldList fields, std::span<const double> rows, TableCut cut = {});
  // The same, the columns kept in `storage`, which has room for rows.size() values.
  BarTable(FieldList fields, std::span<const double> rows, std::shared_ptr<double[]> storage, TableCut cut = {});
  // Writes whole rows of the table from row `first` on, in its layout, to `out`: at least
  // one and at most `most` of them; returns how many.
  using RowSource = std::function<size_t(size_t first, size_t most, double* out)>;
  // A table of `rows` rows read from `read` a block at a time, kept in `storage`, which
  // has room for all their values.
  BarTable(FieldList fields, size_t rows, const RowSource& read, std::shared_ptr<double[]> storage, TableCut cut);

  const std::vector<std::string>& fields() const { return *fields_; }
  const FieldList& field_list() const { return fields_; }
  size_t rows() const { return rows_; }
  // Whether stored rows before the first row, or after the last, may have been left out.
  bool cut_before() const { return cut_before_; }
  bool cut_after() const { return cut_after_; }
  size_t columns() const { return fields_->size(); }
  double at(size_t row, size_t column) const { return values_[column * rows_ + row]; }
  int64_t time_at(size_t row) const { return static_cast<int64_t>(values_[row]); }
  std::span<const double> column(size_t column) const { return {values_.get() + column * rows_, rows_}; }
  // The column of `name`, none when the table has no such field.
  std::optional<size_t> column_of(std::string_view name) const;
  // The column of the suspension flag "is_paused", which every history read asks for.
  std::optional<size_t> paused_column() const {
    return paused_column_ == kNoColumn ? std::nullopt : std::optional<size_t>(paused_column_);
  }
  // Whether a row among [begin, end) is suspended (flag above 0); never without the flag.
  bool any_paused_between(size_t begin, size_t end) const { return paused_run_end(end) > begin; }
  // Whether row `row` is suspended, read from its flag, which the row's bar reads too.
  bool paused_at(size_t row) const {
    return paused_column_ != kNoColumn && values_[size_t{paused_column_} * rows_ + row] > 0;
  }
  // One past the last suspended row before row `end`: 0 when none is, or the table has
  // no flag. The rows from there to `end` are not suspended.
  size_t paused_run_end(size_t end) const;
  // The last row whose time is at or before `time`, -1 when every row is later.
  int64_t last_at_or_before(int64_t time) const;
  // The first row whose time is at or after `time`; rows() when there is none.
  size_t first_at_or_after(int64_t time) const;

 private:
  static constexpr uint32_t kNoColumn = static_cast<uint32_t>(-1);
  // The row count of `values` numbers in rows of `fields`; a ValueError when they do not
  // make whole rows.
  static size_t whole_rows(const FieldList& fields, size_t values);

  FieldList fields_;
  // Column after column; left uninitialised until the rows are copied in.
  std::shared_ptr<double[]> values_;
  // Counted in 32 bits, as the suspension index and the hint count them, so that the
  // cut flags fit beside them in the line.
  uint32_t rows_;
  // kNoColumn when the table has no suspension flag.
  uint32_t paused_column_ = kNoColumn;
  bool cut_before_;
  bool cut_after_;
  // With the flag, for each row and for the end, one past the last suspended row before
  // it (0 when there is none); null without it.
  std::unique_ptr<uint32_t[]> last_paused_;
  // Where the last search ended, and paused_run_end of the row after it, in one word
  // (the row in the high half) so that they always agree. A run asks for the next bar
  // time after the last, so the answer is nearly always this row or the one after it,
  // and a history read then asks whether the window up to it was suspended: the answer
  // is here, in the line the search read, rather than in the index, which a day's walk
  // over the universe has pushed out of the cache.
  mutable std::atomic<uint64_t> hint_{0};
  // The hint of `row`, whose paused_run_end(row + 1) is `run_end`.
  static uint64_t hint_of(size_t row, size_t run_end) { return uint64_t{row} << 32 | run_end; }
  // The hint of `row`, which follows the row of `previous`.
  uint64_t next_hint(size_t row, uint64_t previous) const;
};

using BarTablePtr = std::shared_ptr<const BarTable>;

// A row of a table, which it keeps alive.
class BarRow {
 public:
  BarRow(BarTablePtr table, size_t row) : table_(std::move(table)), row_(row) {}

  const std::vector<std::string>& fields() const { return table_->fields(); }
  const BarTable& table() const { return *table_; }
  // The table's pointer handed over, for a holder that takes the row's place.
  BarTablePtr release_table() && { return std::move(table_); }
  size_t row() const { return row_; }
  int64_t time() const { return table_->time_at(row_); }
  double value(size_t column) const { return table_->at(row_, column); }
  // The value of `name`; none when the table has no such field.
  std::optional<double> get(std::string_view name) const;
  // NaN when the table has no such field.
  double value_or_nan(std::string_view name) const;
  // Field name to value, in field order: the form the data source's callers read.
  host::Dict to_dict() const;

 private:
  BarTablePtr table_;
  size_t row_;
};

}  // namespace corvanta::mod::stock::data

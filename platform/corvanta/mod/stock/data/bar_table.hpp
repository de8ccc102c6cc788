// One symbol's stored bars held in memory as the store keeps them (rows of float64, the
// bar time in nanoseconds in column 0), and one bar of such a table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/value.hpp"

namespace corvanta::mod::stock::data {

using FieldList = std::shared_ptr<const std::vector<std::string>>;

class BarTable {
 public:
  // `values` holds `rows` rows of fields->size() items each, in ascending time.
  BarTable(FieldList fields, std::vector<double> values);

  const std::vector<std::string>& fields() const { return *fields_; }
  const FieldList& field_list() const { return fields_; }
  size_t rows() const { return rows_; }
  size_t columns() const { return fields_->size(); }
  double at(size_t row, size_t column) const { return values_[row * columns() + column]; }
  int64_t time_at(size_t row) const { return static_cast<int64_t>(at(row, 0)); }
  std::span<const double> row(size_t row) const { return {values_.data() + row * columns(), columns()}; }
  // The column of `name`, none when the table has no such field.
  std::optional<size_t> column_of(std::string_view name) const;
  // The last row whose time is at or before `time`, -1 when every row is later.
  int64_t last_at_or_before(int64_t time) const;
  // The first row whose time is at or after `time`; rows() when there is none.
  size_t first_at_or_after(int64_t time) const;

 private:
  FieldList fields_;
  std::vector<double> values_;
  size_t rows_;
};

using BarTablePtr = std::shared_ptr<const BarTable>;

// A row of a table, which it keeps alive.
class BarRow {
 public:
  BarRow(BarTablePtr table, size_t row) : table_(std::move(table)), row_(row) {}

  const std::vector<std::string>& fields() const { return table_->fields(); }
  int64_t time() const { return table_->time_at(row_); }
  // The value of `name`; none when the table has no such field.
  std::optional<double> get(std::string_view name) const;
  // NaN when the table has no such field.
  double value_or_nan(std::string_view name) const;
  std::span<const double> values() const { return table_->row(row_); }
  // Field name to value, in field order: the form the data source's callers read.
  host::Dict to_dict() const;

 private:
  BarTablePtr table_;
  size_t row_;
};

}  // namespace corvanta::mod::stock::data

#include "corvanta/mod/stock/data/bar_table.hpp"

#include <algorithm>
#include <limits>

#include "host/error.hpp"

namespace corvanta::mod::stock::data {

BarTable::BarTable(FieldList fields, std::vector<double> values)
    : fields_(std::move(fields)), values_(std::move(values)), rows_(0) {
  if (fields_->empty()) throw host::ValueError("a bar table needs at least its time field");
  if (values_.size() % fields_->size() != 0) {
    throw host::ValueError("{} values do not make whole rows of {} fields", values_.size(), fields_->size());
  }
  rows_ = values_.size() / fields_->size();
}

std::optional<size_t> BarTable::column_of(std::string_view name) const {
  auto found = std::find(fields_->begin(), fields_->end(), name);
  if (found == fields_->end()) return std::nullopt;
  return static_cast<size_t>(found - fields_->begin());
}

int64_t BarTable::last_at_or_before(int64_t time) const {
  // Bisection over column 0 in place: the table is row-major.
  size_t lo = 0;
  size_t hi = rows_;
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    if (time_at(mid) <= time) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return static_cast<int64_t>(lo) - 1;
}

size_t BarTable::first_at_or_after(int64_t time) const {
  return static_cast<size_t>(time == std::numeric_limits<int64_t>::min() ? 0 : last_at_or_before(time - 1) + 1);
}

std::optional<double> BarRow::get(std::string_view name) const {
  std::optional<size_t> column = table_->column_of(name);
  if (!column) return std::nullopt;
  return table_->at(row_, *column);
}

double BarRow::value_or_nan(std::string_view name) const {
  return get(name).value_or(std::numeric_limits<double>::quiet_NaN());
}

host::Dict BarRow::to_dict() const {
  host::Dict dict;
  std::span<const double> row = values();
  for (size_t column = 0; column < row.size(); ++column) dict.set(fields()[column], host::Value(row[column]));
  return dict;
}

}  // namespace corvanta::mod::stock::data

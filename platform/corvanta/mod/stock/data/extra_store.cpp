/*
 * Answers row queries on per-symbol tables by loading whole columns and cutting one range of rows
 * out of each. The public queries differ only in the bounds they hand to `read`, which resolves
 * field names to positions, opens the symbol's folder, finds the range from column 0 and applies
 * it to each requested column. Positions come from the dataset's field list and not from the
 * stored table, so the two must agree in order. No state changes between calls; each query opens
 * the table again.
 */
#include "corvanta/mod/stock/data/extra_store.hpp"

#include <algorithm>
#include <filesystem>
#include <limits>

#include "host/bcolz.hpp"
#include "host/error.hpp"
#include "host/number.hpp"

namespace corvanta::mod::stock::data {
namespace {

// One stored column as read whole: floats, or texts for a "<U" column.
host::ColumnData read_column(const host::bcolz::Container& container, size_t position) {
  // A carray is one block of rows, so a column is gathered by picking the same position out of
  // each row.
  if (const auto* array = std::get_if<host::bcolz::CArray>(&container)) {
    std::vector<double> values;
    values.reserve(array->size());
    for (size_t row = 0; row < array->size(); ++row) values.push_back(array->float_at(row, position));
    return values;
  }
  const auto& table = std::get<host::bcolz::CTable>(container);
  // The table's own name at that position is used, so a ctable is matched to the dataset by order
  // and not by name.
  const host::bcolz::CArray& column = table.column(table.names().at(position));
  if (column.dtype().base() == host::bcolz::DType::Base::UNICODE) {
    std::vector<std::string> texts = column.texts(0, column.size());
    return std::vector<host::TextCell>(texts.begin(), texts.end());
  }
  return column.floats(0, column.size());
}

size_t position_of(const std::vector<std::string>& fields, const std::string& name) {
  auto found = std::find(fields.begin(), fields.end(), name);
  if (found == fields.end()) throw host::ValueError("'{}' is not in list", name);
  return static_cast<size_t>(found - fields.begin());
}

// Text times are parsed as floats. A NaN compares false with both bounds in `read`, so such a row
// moves neither.
double row_time(const host::ColumnData& dates, size_t row) {
  if (const auto* numbers = std::get_if<std::vector<double>>(&dates)) return (*numbers)[row];
  return host::py_float(host::Value(std::get<std::vector<host::TextCell>>(dates)[row].value_or("nan")));
}

template <class T>
std::vector<T> slice(const std::vector<T>& values, size_t begin, size_t end) {
  return std::vector<T>(values.begin() + static_cast<std::ptrdiff_t>(begin),
                        values.begin() + static_cast<std::ptrdiff_t>(end));
}

}  // namespace

ExtraBcolzStore::ExtraBcolzStore(DatasetTable table) : table_(std::move(table)) {}

void ExtraBcolzStore::check_width(const host::bcolz::Container& container, const std::string& folder) const {
  const auto* table = std::get_if<host::bcolz::CTable>(&container);
  const size_t width = table != nullptr ? table->names().size() : std::get<host::bcolz::CArray>(container).row_width();
  // Extra columns are accepted and go unread; fewer would let a field's position point past the
  // table's last column.
  if (width < table_.fields.size()) {
    throw host::ValueError("table {} has {} columns where the dataset {} has {} fields", folder, width, table_.name,
                           table_.fields.size());
  }
}

ColumnMap ExtraBcolzStore::read(const std::string& order_book_id, const std::vector<std::string>& fields,
                                std::optional<int64_t> start_dt, int64_t end_dt, std::optional<int64_t> length) const {
  std::vector<size_t> positions;
  // Fields are resolved before the folder is looked at, so an unknown field fails even for a
  // symbol without a table.
  for (const std::string& field : fields) positions.push_back(position_of(table_.fields, field));
  check_symbol(order_book_id);
  std::string folder = table_.folder + "/" + order_book_id;
  ColumnMap columns;
  if (!std::filesystem::exists(folder)) {
    // The empty columns are float columns even for text fields, so callers should test the size
    // before relying on the type.
    for (const std::string& field : fields) columns.emplace_back(field, std::vector<double>{});
    return columns;
  }
  host::bcolz::Container container = host::bcolz::open_container(folder);
  check_width(container, folder);
  host::ColumnData dates = read_column(container, 0);
  size_t rows = std::visit([](const auto& v) { return v.size(); }, dates);
  size_t begin = 0;
  size_t end = 0;
  // The scan relies on ascending dates: `begin` ends after the last row before the start, `end`
  // after the last row not past the end. For dates 10, 20, 30, 40 with start 15 and end 35 they
  // become 1 and 3, giving 20 and 30.
  for (size_t row = 0; row < rows; ++row) {
    double time = row_time(dates, row);
    if (start_dt && time < static_cast<double>(*start_dt)) begin = row + 1;
    if (time <= static_cast<double>(end_dt)) end = row + 1;
  }
  // A start later than the end can leave `begin` above `end`; clamping gives an empty range and
  // keeps the unsigned subtraction below from wrapping.
  begin = std::min(begin, end);
  // Keeps the newest rows by moving `begin` forward: with `begin` 0, `end` 3 and length 2 it
  // becomes 1. A length of 0 gives no rows, a negative one sets no limit.
  if (length && *length >= 0 && end - begin > static_cast<size_t>(*length)) begin = end - static_cast<size_t>(*length);
  for (size_t i = 0; i < fields.size(); ++i) {
    // Column 0 was already read for the range, so it is copied instead of being read again.
    host::ColumnData whole = positions[i] == 0 ? dates : read_column(container, positions[i]);
    columns.emplace_back(fields[i],
                         std::visit([&](const auto& v) { return host::ColumnData(slice(v, begin, end)); }, whole));
  }
  return columns;
}

std::optional<host::Dict> ExtraBcolzStore::get_bar(const std::string& order_book_id, int64_t dt) const {
  ColumnMap columns = history_bars(order_book_id, table_.fields, 1, dt);
  // One row at most was asked for, so the first column's size tells whether there is one, and
  // front() below is valid for each column.
  if (columns.empty() || columns.front().size() == 0) return std::nullopt;
  host::Dict row;
  for (const host::Column& column : columns) {
    if (column.type() == host::ColumnType::Text) {
      row.set(column.name(), host::Value(column.texts().front().value_or("")));
    } else {
      row.set(column.name(), host::Value(column.floats().front()));
    }
  }
  return row;
}

ColumnMap ExtraBcolzStore::get_bars(const std::string& order_book_id, const std::vector<std::string>& fields) const {
  // The largest int64 as the end and no start or length let every row with a numeric time through.
  return read(order_book_id, fields, std::nullopt, std::numeric_limits<int64_t>::max(), std::nullopt);
}

ColumnMap ExtraBcolzStore::history_bars(const std::string& order_book_id, const std::vector<std::string>& fields,
                                        int64_t length, int64_t end_dt) const {
  return read(order_book_id, fields, std::nullopt, end_dt, length);
}

ColumnMap ExtraBcolzStore::date_range_bars(const std::string& order_book_id, const std::vector<std::string>& fields,
                                           int64_t start_dt, int64_t end_dt) const {
  return read(order_book_id, fields, start_dt, end_dt, std::nullopt);
}

}  // namespace corvanta::mod::stock::data

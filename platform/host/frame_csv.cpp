#include "host/frame_csv.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <iterator>
#include <type_traits>
#include <variant>

#include "host/pyformat.hpp"
#include "host/text.hpp"
#include "host/workers.hpp"

namespace host {
namespace {

constexpr int64_t kNanosPerSecond = 1'000'000'000;
constexpr int64_t kNanosPerDay = 86'400 * kNanosPerSecond;
// Rows of a table's CSV text made as one slice, and the most threads that make them.
constexpr size_t kCsvSliceRows = 4096;
constexpr size_t kMostWorkers = 8;

// Date-times of one column share one layout: dates alone when every value is at
// midnight, else seconds with as many fraction digits as the finest value needs.
std::vector<std::string> datetime_texts(const std::vector<Timestamp>& values) {
  bool dates_only = true;
  int fraction_digits = 0;
  for (Timestamp t : values) {
    int64_t ns = t.ns();
    if (ns % kNanosPerDay != 0) dates_only = false;
    if (ns % 1000 != 0)
      fraction_digits = 9;
    else if (ns % 1'000'000 != 0)
      fraction_digits = std::max(fraction_digits, 6);
    else if (ns % kNanosPerSecond != 0)
      fraction_digits = std::max(fraction_digits, 3);
  }
  std::vector<std::string> out;
  out.reserve(values.size());
  for (Timestamp t : values) {
    std::string text = t.strftime(dates_only ? "%Y-%m-%d" : "%Y-%m-%d %H:%M:%S");
    if (fraction_digits > 0) {
      int64_t fraction = ((t.ns() % kNanosPerSecond) + kNanosPerSecond) % kNanosPerSecond;
      int64_t scaled = fraction;
      for (int d = 9; d > fraction_digits; --d) scaled /= 10;
      text += fmt::format(".{:0{}}", scaled, fraction_digits);
    }
    out.push_back(std::move(text));
  }
  return out;
}

// The cells of one column, appended to a line as the row's field; a missing value is an
// empty field. The date-times' texts are made at once, as they share one layout.
class CsvCells {
 public:
  explicit CsvCells(const Column& column) : column_(column) {
    if (column.type() == ColumnType::DateTime) times_ = datetime_texts(column.datetimes());
  }
  void append(std::string& out, size_t row) const {
    switch (column_.type()) {
      case ColumnType::Float64:
        if (!std::isnan(column_.floats()[row])) append_py_repr(out, column_.floats()[row]);
        break;
      case ColumnType::Int64: fmt::format_to(std::back_inserter(out), "{}", column_.ints()[row]); break;
      case ColumnType::Bool: out += column_.bools()[row] ? "True" : "False"; break;
      case ColumnType::Text:
        if (column_.texts()[row]) append_csv_field(out, *column_.texts()[row]);
        break;
      case ColumnType::DateTime: out += times_[row]; break;
    }
  }

 private:
  const Column& column_;
  std::vector<std::string> times_;
};

std::vector<std::string> index_texts(const Index& index) {
  std::vector<std::string> out;
  std::visit(
      [&](const auto& labels) {
        using T = std::decay_t<decltype(labels)>;
        if constexpr (std::is_same_v<T, Index::Range>) {
          for (int64_t v = labels.start; labels.step > 0 ? v < labels.stop : v > labels.stop; v += labels.step) {
            out.push_back(std::to_string(v));
          }
        } else if constexpr (std::is_same_v<T, std::vector<int64_t>>) {
          for (int64_t v : labels) out.push_back(std::to_string(v));
        } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
          out = labels;
        } else {
          out = datetime_texts(labels);
        }
      },
      index.labels());
  return out;
}

void append_csv_line(std::string& out, const std::vector<std::string_view>& fields) {
  // A line of one empty field is written as "" so that it does not read as no field.
  if (fields.size() == 1 && fields[0].empty()) {
    out += "\"\"\n";
    return;
  }
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += ',';
    append_csv_field(out, fields[i]);
  }
  out += '\n';
}

// The lines of rows [begin, end): the index's text, then each column's cell.
void append_csv_rows(std::string& text, const std::vector<std::string>& index, const std::vector<CsvCells>& columns,
                     size_t begin, size_t end) {
  for (size_t row = begin; row < end; ++row) {
    if (columns.empty()) {
      append_csv_line(text, {index[row]});
      continue;
    }
    append_csv_field(text, index[row]);
    for (const CsvCells& cells : columns) {
      text += ',';
      cells.append(text, row);
    }
    text += '\n';
  }
}

}  // namespace

std::string frame_csv_text(const Frame& frame) {
  const std::vector<std::string> index = index_texts(frame.index());
  std::vector<CsvCells> columns;
  for (const Column& column : frame.columns()) columns.emplace_back(column);

  std::string out;
  const std::string index_name = frame.index().name().value_or("");
  std::vector<std::string_view> fields;
  fields.push_back(index_name);
  for (const Column& column : frame.columns()) fields.push_back(column.name());
  append_csv_line(out, fields);
  // The rows in slices made at once on worker threads, as a run's trades are many.
  const size_t slices = (frame.rows() + kCsvSliceRows - 1) / kCsvSliceRows;
  std::vector<std::string> lines(slices);
  std::vector<std::exception_ptr> errors(slices);
  for_each_on_workers(slices, usable_workers(kMostWorkers), [&](size_t slice) {
    try {
      append_csv_rows(lines[slice], index, columns, slice * kCsvSliceRows,
                      std::min(frame.rows(), (slice + 1) * kCsvSliceRows));
    } catch (...) {
      errors[slice] = std::current_exception();
    }
  });
  for (const std::exception_ptr& error : errors) {
    if (error) std::rethrow_exception(error);
  }
  for (const std::string& text : lines) out += text;
  return out;
}

}  // namespace host

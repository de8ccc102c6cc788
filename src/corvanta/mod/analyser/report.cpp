#include "corvanta/mod/analyser/report.hpp"

#include <sys/stat.h>
#include <xlsxwriter.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "host/error.hpp"
#include "host/file.hpp"
#include "host/path_name.hpp"
#include "host/pyformat.hpp"
#include "host/text.hpp"
#include "host/utf8.hpp"

namespace corvanta::mod::analyser {
namespace {

constexpr int64_t kNanosPerSecond = 1'000'000'000;
constexpr int64_t kNanosPerDay = 86'400 * kNanosPerSecond;

// ---- CSV rendering ----------------------------------------------------------------

// Date-times of one column share one layout: dates alone when every value is at
// midnight, else seconds with as many fraction digits as the finest value needs.
std::vector<std::string> datetime_texts(const std::vector<host::Timestamp>& values) {
  bool dates_only = true;
  int fraction_digits = 0;
  for (host::Timestamp t : values) {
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
  for (host::Timestamp t : values) {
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

// One text per cell of a column; missing values are empty fields.
std::vector<std::string> column_texts(const host::Column& column) {
  std::vector<std::string> out;
  out.reserve(column.size());
  switch (column.type()) {
    case host::ColumnType::Float64:
      for (double v : column.floats()) out.push_back(std::isnan(v) ? "" : host::py_repr(v));
      break;
    case host::ColumnType::Int64:
      for (int64_t v : column.ints()) out.push_back(std::to_string(v));
      break;
    case host::ColumnType::Bool:
      for (bool v : column.bools()) out.push_back(v ? "True" : "False");
      break;
    case host::ColumnType::Text:
      for (const host::TextCell& v : column.texts()) out.push_back(v.value_or(""));
      break;
    case host::ColumnType::DateTime: return datetime_texts(column.datetimes());
  }
  return out;
}

std::vector<std::string> index_texts(const host::Index& index) {
  std::vector<std::string> out;
  std::visit(
      [&](const auto& labels) {
        using T = std::decay_t<decltype(labels)>;
        if constexpr (std::is_same_v<T, host::Index::Range>) {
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
    host::append_csv_field(out, fields[i]);
  }
  out += '\n';
}

// ---- workbook ---------------------------------------------------------------------

void check_workbook(lxw_error error, std::string_view what) {
  if (error != LXW_NO_ERROR) throw host::RuntimeError("report.xlsx: {} refused: {}", what, lxw_strerror(error));
}

// A workbook's sheets are XML, which holds neither bytes that are no UTF-8 nor U+FFFE
// and U+FFFF: written anyway, they made a workbook no reader opens.
bool is_xml_text(std::string_view text) {
  for (size_t pos = 0; pos < text.size();) {
    // Negative for bytes that are no UTF-8.
    const int32_t code_point = host::next_code_point(text, pos);
    if (code_point < 0 || code_point == 0xFFFE || code_point == 0xFFFF) return false;
  }
  return true;
}

void write_text_cell(lxw_worksheet* sheet, lxw_row_t row, lxw_col_t col, const std::string& text) {
  if (!is_xml_text(text)) {
    throw host::ValueError("report.xlsx: a text cell refused: the cell of row {}, column {} holds no UTF-8 text",
                           row + 1, col + 1);
  }
  // An empty text leaves the cell empty, as the host's writer does for an unnamed index.
  check_workbook(worksheet_write_string(sheet, row, col, text.c_str(), nullptr), "a text cell");
}

// Workbooks hold no infinities: they are written as the texts "inf" and "-inf", and a
// NaN leaves the cell empty.
void write_number_cell(lxw_worksheet* sheet, lxw_row_t row, lxw_col_t col, double value) {
  if (std::isnan(value)) return;
  if (std::isinf(value)) return write_text_cell(sheet, row, col, value > 0 ? "inf" : "-inf");
  check_workbook(worksheet_write_number(sheet, row, col, value, nullptr), "a number cell");
}

void write_datetime_cell(lxw_worksheet* sheet, lxw_row_t row, lxw_col_t col, host::Timestamp value,
                         lxw_format* datetime_format) {
  host::CivilTime c = value.civil();
  lxw_datetime when{c.year, c.month, c.day, c.hour, c.minute, c.second + static_cast<double>(c.nanosecond) / 1e9};
  check_workbook(worksheet_write_datetime(sheet, row, col, &when, datetime_format), "a date-time cell");
}

void write_value_cell(lxw_worksheet* sheet, lxw_row_t row, lxw_col_t col, const host::Value& value,
                      lxw_format* datetime_format) {
  if (value.is_none()) return;
  if (value.is_bool()) {
    check_workbook(worksheet_write_boolean(sheet, row, col, value.as_bool(), nullptr), "a boolean cell");
  } else if (value.is_int() || value.is_float()) {
    write_number_cell(sheet, row, col, value.to_double());
  } else if (value.is_datetime()) {
    write_datetime_cell(sheet, row, col, value.as_datetime(), datetime_format);
  } else {
    write_text_cell(sheet, row, col, value.py_str());
  }
}

void write_column_cells(lxw_worksheet* sheet, lxw_col_t col, const host::Column& column, lxw_format* datetime_format) {
  for (size_t i = 0; i < column.size(); ++i) {
    auto row = static_cast<lxw_row_t>(i + 1);
    switch (column.type()) {
      case host::ColumnType::Float64: write_number_cell(sheet, row, col, column.floats()[i]); break;
      case host::ColumnType::Int64: write_number_cell(sheet, row, col, static_cast<double>(column.ints()[i])); break;
      case host::ColumnType::Bool:
        check_workbook(worksheet_write_boolean(sheet, row, col, column.bools()[i], nullptr), "a boolean cell");
        break;
      case host::ColumnType::Text:
        if (column.texts()[i]) write_text_cell(sheet, row, col, *column.texts()[i]);
        break;
      case host::ColumnType::DateTime:
        write_datetime_cell(sheet, row, col, column.datetimes()[i], datetime_format);
        break;
    }
  }
}

void write_index_cells(lxw_worksheet* sheet, const host::Index& index, lxw_format* datetime_format) {
  std::visit(
      [&](const auto& labels) {
        using T = std::decay_t<decltype(labels)>;
        if constexpr (std::is_same_v<T, host::Index::Range>) {
          for (size_t i = 0; i < index.size(); ++i) {
            double v = static_cast<double>(labels.start + static_cast<int64_t>(i) * labels.step);
            write_number_cell(sheet, static_cast<lxw_row_t>(i + 1), 0, v);
          }
        } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
          for (size_t i = 0; i < labels.size(); ++i)
            write_text_cell(sheet, static_cast<lxw_row_t>(i + 1), 0, labels[i]);
        } else {
          write_column_cells(sheet, 0, host::Column("", labels), datetime_format);
        }
      },
      index.labels());
}

// The summary sheet: a one-column table "val" whose cells keep each value's kind, numbers
// and texts side by side, which no typed column holds.
struct SummarySheet {
  std::vector<host::Dict::Item> items;
};

void write_sheet(lxw_worksheet* sheet, const host::Frame& frame, lxw_format* datetime_format) {
  write_text_cell(sheet, 0, 0, frame.index().name().value_or(""));
  write_index_cells(sheet, frame.index(), datetime_format);
  lxw_col_t col = 1;
  for (const host::Column& column : frame.columns()) {
    write_text_cell(sheet, 0, col, column.name());
    write_column_cells(sheet, col++, column, datetime_format);
  }
}

void write_sheet(lxw_worksheet* sheet, const SummarySheet& summary, lxw_format* datetime_format) {
  write_text_cell(sheet, 0, 1, "val");
  lxw_row_t row = 1;
  for (const auto& [key, value] : summary.items) {
    write_text_cell(sheet, row, 0, key);
    write_value_cell(sheet, row++, 1, value, datetime_format);
  }
}

struct WorkbookDeleter {
  void operator()(lxw_workbook* workbook) const { lxw_workbook_free(workbook); }
};

// The sheets are kept until the end so that the workbook reaches the disk once, after
// every CSV file, and under a temporary name that replaces the old file only when whole.
class WorkbookBuilder {
 public:
  void add_sheet(std::string name, std::variant<SummarySheet, host::Frame> content) {
    sheets_.push_back({std::move(name), std::move(content)});
  }
  void save(const std::string& path) const;

 private:
  struct Sheet {
    std::string name;
    std::variant<SummarySheet, host::Frame> content;
  };
  std::vector<Sheet> sheets_;
};

void WorkbookBuilder::save(const std::string& path) const {
  std::string temporary = path + ".partial";
  std::unique_ptr<lxw_workbook, WorkbookDeleter> workbook(workbook_new(temporary.c_str()));
  if (!workbook) throw host::RuntimeError("report.xlsx: cannot start the workbook {}", temporary);
  lxw_format* datetime_format = workbook_add_format(workbook.get());
  format_set_num_format(datetime_format, "yyyy-mm-dd hh:mm:ss");
  for (const Sheet& sheet : sheets_) {
    lxw_worksheet* worksheet = workbook_add_worksheet(workbook.get(), sheet.name.c_str());
    if (worksheet == nullptr) throw host::RuntimeError("report.xlsx: sheet {} refused", sheet.name);
    std::visit([&](const auto& content) { write_sheet(worksheet, content, datetime_format); }, sheet.content);
  }
  lxw_error closed = workbook_close(workbook.release());
  if (closed != LXW_NO_ERROR) {
    std::remove(temporary.c_str());
    check_workbook(closed, "saving");
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    const host::Error error = host::os_error("rename", path);
    std::remove(temporary.c_str());
    throw error;
  }
}

// ---- summary ----------------------------------------------------------------------

const host::Value& summary_of(const ztquant::ResultDict& result_dict) {
  auto found = result_dict.find("summary");
  if (found == result_dict.end()) throw host::KeyError("'summary'");
  const auto* summary = std::get_if<host::Value>(&found->second);
  if (summary == nullptr || !summary->is_dict()) throw host::TypeError("the result's \"summary\" is not a mapping");
  return *summary;
}

const std::string& strategy_name_of(const host::Value& summary) {
  const host::Value& name = summary.at("strategy_name");
  if (!name.is_str()) throw host::TypeError("strategy_name must be a text, not {}", host::type_name(name.type()));
  host::check_plain_name("strategy_name", name.as_str());
  return name.as_str();
}

}  // namespace

std::string summary_csv_text(const host::Value& summary) {
  std::vector<std::string> lines;
  for (const auto& [key, value] : summary.as_dict()) lines.push_back(key + "," + value.py_str());
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

std::string frame_csv_text(const host::Frame& frame) {
  std::vector<std::vector<std::string>> columns;
  columns.push_back(index_texts(frame.index()));
  for (const host::Column& column : frame.columns()) columns.push_back(column_texts(column));

  std::string out;
  const std::string index_name = frame.index().name().value_or("");
  std::vector<std::string_view> fields;
  fields.push_back(index_name);
  for (const host::Column& column : frame.columns()) fields.push_back(column.name());
  append_csv_line(out, fields);
  for (size_t row = 0; row < frame.rows(); ++row) {
    fields.clear();
    for (const auto& texts : columns) fields.push_back(texts[row]);
    append_csv_line(out, fields);
  }
  return out;
}

host::Frame with_date_index_text(const host::Frame& frame) {
  const host::Index& index = frame.index();
  if (index.name() != "date") return frame;
  const auto* times = std::get_if<std::vector<host::Timestamp>>(&index.labels());
  if (times == nullptr) throw host::TypeError("the \"date\" index holds values without a date form");
  std::vector<std::string> dates;
  dates.reserve(times->size());
  for (host::Timestamp t : *times) dates.push_back(t.strftime("%Y-%m-%d"));
  return host::Frame(host::Index(std::move(dates), "date"), frame.columns());
}

void generate_report(const ztquant::ResultDict& result_dict, const std::string& target_report_csv_path) {
  const host::Value& summary = summary_of(result_dict);
  const std::string output_path = target_report_csv_path + "/" + strategy_name_of(summary);
  // One level only, and a failure shows at the first write below.
  ::mkdir(output_path.c_str(), 0777);

  WorkbookBuilder workbook;
  SummarySheet summary_sheet{{summary.as_dict().begin(), summary.as_dict().end()}};
  std::stable_sort(summary_sheet.items.begin(), summary_sheet.items.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  workbook.add_sheet("summary", std::move(summary_sheet));
  host::replace_file(output_path + "/summary.csv", summary_csv_text(summary));

  for (std::string_view key : kReportTables) {
    auto found = result_dict.find(key);
    if (found == result_dict.end()) continue;
    const auto* table = std::get_if<host::Frame>(&found->second);
    if (table == nullptr) throw host::TypeError("the result's \"{}\" is not a table", key);
    host::Frame rendered = with_date_index_text(*table);
    workbook.add_sheet(std::string(key), rendered);
    host::replace_file(output_path + "/" + std::string(key) + ".csv", frame_csv_text(rendered));
  }
  workbook.save(output_path + "/report.xlsx");
}

}  // namespace corvanta::mod::analyser

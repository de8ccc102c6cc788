#include "corvanta/mod/analyser/report.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "host/error.hpp"
#include "host/file.hpp"
#include "host/frame_csv.hpp"
#include "host/path_name.hpp"
// The workbook's writer, a private part of this module.
#include "corvanta/mod/analyser/report_workbook.hpp"

namespace corvanta::mod::analyser {
namespace {

// How summary.csv and the workbook, which a person reads, spell a figure the run could
// not give (None, or a NaN number); the tables' CSV files leave its field empty, as the
// host's data-frame writer does and its readers expect.
constexpr const char* kMissing = "n/a";

// ---- workbook ---------------------------------------------------------------------

// Workbooks hold no infinities: they are written as the texts "inf" and "-inf", and a
// NaN as the missing figure's text.
void write_number_cell(workbook::Sheet& out, size_t row, size_t col, double value) {
  if (std::isnan(value)) return out.text(row, col, kMissing);
  if (std::isinf(value)) return out.text(row, col, value > 0 ? "inf" : "-inf");
  out.number(row, col, value);
}

void write_value_cell(workbook::Sheet& out, size_t row, size_t col, const host::Value& value) {
  if (value.is_none()) return out.text(row, col, kMissing);
  if (value.is_bool()) {
    out.boolean(row, col, value.as_bool());
  } else if (value.is_int() || value.is_float()) {
    write_number_cell(out, row, col, value.to_double());
  } else if (value.is_datetime()) {
    out.datetime(row, col, value.as_datetime());
  } else {
    out.text(row, col, value.py_str());
  }
}

void write_column_cells(workbook::Sheet& out, size_t col, const host::Column& column) {
  for (size_t i = 0; i < column.size(); ++i) {
    const size_t row = i + 1;
    switch (column.type()) {
      case host::ColumnType::Float64: write_number_cell(out, row, col, column.floats()[i]); break;
      case host::ColumnType::Int64: write_number_cell(out, row, col, static_cast<double>(column.ints()[i])); break;
      case host::ColumnType::Bool: out.boolean(row, col, column.bools()[i]); break;
      case host::ColumnType::Text:
        if (column.texts()[i]) out.text(row, col, *column.texts()[i]);
        break;
      case host::ColumnType::DateTime: out.datetime(row, col, column.datetimes()[i]); break;
    }
  }
}

void write_index_cells(workbook::Sheet& out, const host::Index& index) {
  std::visit(
      [&](const auto& labels) {
        using T = std::decay_t<decltype(labels)>;
        if constexpr (std::is_same_v<T, host::Index::Range>) {
          for (size_t i = 0; i < index.size(); ++i) {
            double v = static_cast<double>(labels.start + static_cast<int64_t>(i) * labels.step);
            write_number_cell(out, i + 1, 0, v);
          }
        } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
          for (size_t i = 0; i < labels.size(); ++i) out.text(i + 1, 0, labels[i]);
        } else {
          write_column_cells(out, 0, host::Column("", labels));
        }
      },
      index.labels());
}

// The summary sheet: a one-column table "val" whose cells keep each value's kind, numbers
// and texts side by side, which no typed column holds.
struct SummarySheet {
  std::vector<host::Dict::Item> items;
};

void write_sheet(workbook::Workbook& book, const std::string& name, const host::Frame* table) {
  const host::Frame& frame = *table;
  workbook::Sheet& out = book.add_sheet(name, frame.rows() + 1, frame.columns().size() + 1);
  // An empty text leaves the cell empty, as the host's writer does for an unnamed index.
  out.text(0, 0, frame.index().name().value_or(""));
  write_index_cells(out, frame.index());
  size_t col = 1;
  for (const host::Column& column : frame.columns()) {
    out.text(0, col, column.name());
    write_column_cells(out, col++, column);
  }
}

void write_sheet(workbook::Workbook& book, const std::string& name, const SummarySheet& summary) {
  workbook::Sheet& out = book.add_sheet(name, summary.items.size() + 1, 2);
  out.text(0, 1, "val");
  size_t row = 1;
  for (const auto& [key, value] : summary.items) {
    out.text(row, 0, key);
    write_value_cell(out, row++, 1, value);
  }
}

// The sheets are kept until the end so that the workbook reaches the disk once, after
// every CSV file, under a temporary name that replaces the old file only when whole.
class WorkbookBuilder {
 public:
  // A table is read when the bytes are made, and must stay until then.
  void add_sheet(std::string name, std::variant<SummarySheet, const host::Frame*> content) {
    sheets_.push_back({std::move(name), std::move(content)});
  }
  // The workbook file's bytes.
  std::string bytes() const;

 private:
  struct Sheet {
    std::string name;
    std::variant<SummarySheet, const host::Frame*> content;
  };
  std::vector<Sheet> sheets_;
};

std::string WorkbookBuilder::bytes() const {
  workbook::Workbook book;
  for (const Sheet& sheet : sheets_) {
    std::visit([&](const auto& content) { write_sheet(book, sheet.name, content); }, sheet.content);
  }
  return book.bytes();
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
  for (const auto& [key, value] : summary.as_dict()) {
    const bool missing = value.is_none() || (value.is_float() && std::isnan(value.as_float()));
    lines.push_back(key + "," + (missing ? std::string(kMissing) : value.py_str()));
  }
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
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

  // The files in the order they are written, each with the maker of its text: the
  // summary, the tables up to the first that is none, and the workbook when all were.
  struct File {
    std::string name;
    std::function<std::string()> make;
  };
  std::vector<File> files;
  files.push_back({"summary.csv", [&summary] { return summary_csv_text(summary); }});
  WorkbookBuilder workbook;
  SummarySheet summary_sheet{{summary.as_dict().begin(), summary.as_dict().end()}};
  std::stable_sort(summary_sheet.items.begin(), summary_sheet.items.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  workbook.add_sheet("summary", std::move(summary_sheet));
  std::vector<host::Frame> rendered;
  rendered.reserve(kReportTables.size());  // the sheets and the makers hold its tables
  std::exception_ptr refused;
  for (std::string_view key : kReportTables) {
    auto found = result_dict.find(key);
    if (found == result_dict.end()) continue;
    const auto* table = std::get_if<host::Frame>(&found->second);
    if (table == nullptr) {
      refused = std::make_exception_ptr(host::TypeError("the result's \"{}\" is not a table", key));
      break;
    }
    const host::Frame& frame = rendered.emplace_back(with_date_index_text(*table));
    workbook.add_sheet(std::string(key), &frame);
    files.push_back({std::string(key) + ".csv", [&frame] { return host::frame_csv_text(frame); }});
  }
  if (!refused) files.push_back({"report.xlsx", [&workbook] { return workbook.bytes(); }});

  // The texts are made at once, each on a thread of its own, and each file is written as
  // soon as its text and every file before it are: one after another, so that a failure
  // leaves the files before it and none after.
  std::vector<std::future<std::string>> texts;
  for (const File& file : files) texts.push_back(std::async(std::launch::async, file.make));
  host::ReplaceOptions written_back;
  written_back.durable = false;  // as the run's own files: a report can be made again
  for (size_t i = 0; i < files.size(); ++i) {
    host::replace_file(output_path + "/" + files[i].name, texts[i].get(), written_back);
  }
  if (refused) std::rethrow_exception(refused);
}

}  // namespace corvanta::mod::analyser

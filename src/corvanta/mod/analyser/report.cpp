#include "corvanta/mod/analyser/report.hpp"

#include <sys/stat.h>
#include <xlsxwriter.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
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
// How summary.csv and the workbook, which a person reads, spell a figure the run could
// not give (None, or a NaN number); the tables' CSV files leave its field empty, as the
// host's data-frame writer does and its readers expect.
constexpr const char* kMissing = "n/a";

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

// A cell's place as one number that orders as the sheet's rows and columns do.
uint64_t cell_place(lxw_row_t row, lxw_col_t col) { return static_cast<uint64_t>(row) << 16 | col; }

// A number cell and the number it holds, which the spreadsheet library writes to 16
// significant digits only; the saved workbook is given its shortest exact text after.
struct NumberCell {
  uint64_t place;
  double value;
};

// One sheet being written: the library's sheet, the date-time format, and the number
// cells written so far.
struct SheetCells {
  lxw_worksheet* sheet;
  lxw_format* datetime_format;
  std::vector<NumberCell> numbers;
};

void write_text_cell(SheetCells& out, lxw_row_t row, lxw_col_t col, const std::string& text) {
  if (!is_xml_text(text)) {
    throw host::ValueError("report.xlsx: a text cell refused: the cell of row {}, column {} holds no UTF-8 text",
                           row + 1, col + 1);
  }
  // An empty text leaves the cell empty, as the host's writer does for an unnamed index.
  check_workbook(worksheet_write_string(out.sheet, row, col, text.c_str(), nullptr), "a text cell");
}

// Workbooks hold no infinities: they are written as the texts "inf" and "-inf", and a
// NaN as the missing figure's text.
void write_number_cell(SheetCells& out, lxw_row_t row, lxw_col_t col, double value) {
  if (std::isnan(value)) return write_text_cell(out, row, col, kMissing);
  if (std::isinf(value)) return write_text_cell(out, row, col, value > 0 ? "inf" : "-inf");
  check_workbook(worksheet_write_number(out.sheet, row, col, value, nullptr), "a number cell");
  out.numbers.push_back({cell_place(row, col), value});
}

void write_boolean_cell(SheetCells& out, lxw_row_t row, lxw_col_t col, bool value) {
  check_workbook(worksheet_write_boolean(out.sheet, row, col, value, nullptr), "a boolean cell");
}

void write_datetime_cell(SheetCells& out, lxw_row_t row, lxw_col_t col, host::Timestamp value) {
  host::CivilTime c = value.civil();
  lxw_datetime when{c.year, c.month, c.day, c.hour, c.minute, c.second + static_cast<double>(c.nanosecond) / 1e9};
  check_workbook(worksheet_write_datetime(out.sheet, row, col, &when, out.datetime_format), "a date-time cell");
}

void write_value_cell(SheetCells& out, lxw_row_t row, lxw_col_t col, const host::Value& value) {
  if (value.is_none()) return write_text_cell(out, row, col, kMissing);
  if (value.is_bool()) {
    write_boolean_cell(out, row, col, value.as_bool());
  } else if (value.is_int() || value.is_float()) {
    write_number_cell(out, row, col, value.to_double());
  } else if (value.is_datetime()) {
    write_datetime_cell(out, row, col, value.as_datetime());
  } else {
    write_text_cell(out, row, col, value.py_str());
  }
}

void write_column_cells(SheetCells& out, lxw_col_t col, const host::Column& column) {
  for (size_t i = 0; i < column.size(); ++i) {
    auto row = static_cast<lxw_row_t>(i + 1);
    switch (column.type()) {
      case host::ColumnType::Float64: write_number_cell(out, row, col, column.floats()[i]); break;
      case host::ColumnType::Int64: write_number_cell(out, row, col, static_cast<double>(column.ints()[i])); break;
      case host::ColumnType::Bool: write_boolean_cell(out, row, col, column.bools()[i]); break;
      case host::ColumnType::Text:
        if (column.texts()[i]) write_text_cell(out, row, col, *column.texts()[i]);
        break;
      case host::ColumnType::DateTime: write_datetime_cell(out, row, col, column.datetimes()[i]); break;
    }
  }
}

void write_index_cells(SheetCells& out, const host::Index& index) {
  std::visit(
      [&](const auto& labels) {
        using T = std::decay_t<decltype(labels)>;
        if constexpr (std::is_same_v<T, host::Index::Range>) {
          for (size_t i = 0; i < index.size(); ++i) {
            double v = static_cast<double>(labels.start + static_cast<int64_t>(i) * labels.step);
            write_number_cell(out, static_cast<lxw_row_t>(i + 1), 0, v);
          }
        } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
          for (size_t i = 0; i < labels.size(); ++i) write_text_cell(out, static_cast<lxw_row_t>(i + 1), 0, labels[i]);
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

void write_sheet(SheetCells& out, const host::Frame& frame) {
  write_text_cell(out, 0, 0, frame.index().name().value_or(""));
  write_index_cells(out, frame.index());
  lxw_col_t col = 1;
  for (const host::Column& column : frame.columns()) {
    write_text_cell(out, 0, col, column.name());
    write_column_cells(out, col++, column);
  }
}

void write_sheet(SheetCells& out, const SummarySheet& summary) {
  write_text_cell(out, 0, 1, "val");
  lxw_row_t row = 1;
  for (const auto& [key, value] : summary.items) {
    write_text_cell(out, row, 0, key);
    write_value_cell(out, row++, 1, value);
  }
}

// ---- exact numbers in the saved workbook ---------------------------------------------

// The shortest text that reads back as `value`: the digits of its repr, without the
// ".0" of a whole number and with the library's capital exponent mark.
void append_number_text(std::string& out, double value) {
  const size_t start = out.size();
  host::append_py_repr(out, value);
  if (out.size() - start > 2 && out.compare(out.size() - 2, 2, ".0") == 0) out.resize(out.size() - 2);
  std::replace(out.begin() + static_cast<std::ptrdiff_t>(start), out.end(), 'e', 'E');
}

// The sheet's XML with each number cell of `numbers` (sorted by place) holding its
// shortest exact text; every other cell, the date-times among them, as it was.
std::string exact_number_texts(std::string_view xml, const std::vector<NumberCell>& numbers) {
  constexpr std::string_view kCell = "<c r=\"", kValue = "<v>", kValueEnd = "</v>";
  std::string out;
  out.reserve(xml.size() + xml.size() / 8);
  size_t copied = 0;
  size_t next = 0;  // the first number cell not yet met
  for (size_t at = xml.find(kCell); at != std::string_view::npos && next < numbers.size();
       at = xml.find(kCell, at + 1)) {
    // The reference: column letters, then the row's number from 1.
    size_t pos = at + kCell.size();
    uint64_t col = 0;
    uint64_t row = 0;
    for (; pos < xml.size() && xml[pos] >= 'A' && xml[pos] <= 'Z'; ++pos) col = col * 26 + (xml[pos] - 'A' + 1);
    for (; pos < xml.size() && xml[pos] >= '0' && xml[pos] <= '9'; ++pos) row = row * 10 + (xml[pos] - '0');
    const size_t tag_end = xml.find('>', pos);
    if (col == 0 || row == 0 || tag_end == std::string_view::npos) break;
    // Text, boolean and empty cells hold no number.
    const std::string_view tag = xml.substr(at, tag_end - at);
    if (tag.find(" t=\"") != std::string_view::npos || tag.back() == '/') continue;
    const uint64_t place = cell_place(static_cast<lxw_row_t>(row - 1), static_cast<lxw_col_t>(col - 1));
    while (next < numbers.size() && numbers[next].place < place) ++next;
    if (next == numbers.size() || numbers[next].place != place) continue;
    if (xml.compare(tag_end + 1, kValue.size(), kValue) != 0) continue;
    const size_t text = tag_end + 1 + kValue.size();
    const size_t text_end = xml.find(kValueEnd, text);
    if (text_end == std::string_view::npos) break;
    out.append(xml.substr(copied, text - copied));
    append_number_text(out, numbers[next++].value);
    copied = text_end;
  }
  out.append(xml.substr(copied));
  return out;
}

// Little-endian fields of the workbook's zip container.
uint32_t read_le(std::string_view bytes, size_t at, int width) {
  if (at + static_cast<size_t>(width) > bytes.size())
    throw host::ValueError("report.xlsx: the saved workbook is cut short");
  uint32_t value = 0;
  for (int i = width - 1; i >= 0; --i)
    value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<size_t>(i)]);
  return value;
}

void write_le(std::string& bytes, size_t at, uint32_t value, int width) {
  for (int i = 0; i < width; ++i) bytes[at + static_cast<size_t>(i)] = static_cast<char>(value >> (8 * i) & 0xff);
}

std::string raw_inflate(std::string_view data, size_t size) {
  std::string out(size, '\0');
  z_stream stream{};
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) throw host::RuntimeError("report.xlsx: cannot start inflating");
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int status = inflate(&stream, Z_FINISH);
  inflateEnd(&stream);
  if (status != Z_STREAM_END || stream.total_out != size) {
    throw host::ValueError("report.xlsx: a sheet of the saved workbook does not inflate");
  }
  return out;
}

// The fastest level: a run's sheets deflate three times as fast as at the library's
// default, the workbook some fifth larger.
std::string raw_deflate(std::string_view data) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw host::RuntimeError("report.xlsx: cannot start deflating");
  }
  std::string out(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int status = deflate(&stream, Z_FINISH);
  deflateEnd(&stream);
  if (status != Z_STREAM_END) throw host::RuntimeError("report.xlsx: a sheet does not deflate");
  out.resize(stream.total_out);
  return out;
}

// The zip container as the spreadsheet library saved it, with the sheets named in
// `numbers` ("xl/worksheets/sheet<N>.xml") holding their numbers' exact texts; every
// other entry is copied byte for byte. Entries keep their order and their names.
std::string with_exact_numbers(std::string_view zip, const std::map<std::string, std::vector<NumberCell>>& numbers) {
  constexpr uint32_t kEnd = 0x06054b50, kCentral = 0x02014b50, kLocal = 0x04034b50;
  constexpr size_t kEndSize = 22, kCentralSize = 46, kLocalSize = 30;
  constexpr uint32_t kSizedAfter = 1U << 3;  // the sizes follow the data
  size_t end = zip.size() < kEndSize ? std::string_view::npos : zip.size() - kEndSize;
  while (end != std::string_view::npos && read_le(zip, end, 4) != kEnd)
    end = end == 0 ? std::string_view::npos : end - 1;
  if (end == std::string_view::npos) throw host::ValueError("report.xlsx: the saved workbook holds no zip directory");
  const uint32_t entries = read_le(zip, end + 10, 2);
  const uint32_t directory = read_le(zip, end + 16, 4);
  if (read_le(zip, end + 12, 4) == 0xFFFFFFFF || directory == 0xFFFFFFFF) {
    throw host::ValueError("report.xlsx: the saved workbook is a zip64 container");
  }
  struct Entry {
    size_t record;  // the central record's place
    size_t local;   // the local header's place
  };
  std::vector<Entry> listed;
  for (size_t at = directory, i = 0; i < entries; ++i) {
    if (read_le(zip, at, 4) != kCentral)
      throw host::ValueError("report.xlsx: the saved workbook's directory is broken");
    listed.push_back({at, read_le(zip, at + 42, 4)});
    at += kCentralSize + read_le(zip, at + 28, 2) + read_le(zip, at + 30, 2) + read_le(zip, at + 32, 2);
  }
  // An entry's bytes run to the next entry's local header, or to the directory.
  std::vector<size_t> starts;
  for (const Entry& entry : listed) starts.push_back(entry.local);
  std::sort(starts.begin(), starts.end());
  auto span_end = [&](size_t local) {
    auto after = std::upper_bound(starts.begin(), starts.end(), local);
    return after == starts.end() ? static_cast<size_t>(directory) : *after;
  };

  std::string out;
  out.reserve(zip.size() + zip.size() / 4);
  std::string central;
  for (const Entry& entry : listed) {
    const size_t name_size = read_le(zip, entry.record + 28, 2);
    const std::string name(zip.substr(entry.record + kCentralSize, name_size));
    std::string record(zip.substr(entry.record, kCentralSize + name_size + read_le(zip, entry.record + 30, 2) +
                                                    read_le(zip, entry.record + 32, 2)));
    write_le(record, 42, static_cast<uint32_t>(out.size()), 4);
    auto sheet = numbers.find(name);
    if (sheet == numbers.end() || sheet->second.empty()) {
      out.append(zip.substr(entry.local, span_end(entry.local) - entry.local));
      central += record;
      continue;
    }
    if (read_le(zip, entry.local, 4) != kLocal || read_le(zip, entry.record + 10, 2) != Z_DEFLATED) {
      throw host::ValueError("report.xlsx: the saved workbook's {} is not a deflated entry", name);
    }
    const size_t header_size = kLocalSize + read_le(zip, entry.local + 26, 2) + read_le(zip, entry.local + 28, 2);
    const std::string xml = raw_inflate(zip.substr(entry.local + header_size, read_le(zip, entry.record + 20, 4)),
                                        read_le(zip, entry.record + 24, 4));
    const std::string exact = exact_number_texts(xml, sheet->second);
    const std::string data = raw_deflate(exact);
    const auto crc =
        static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(exact.data()), static_cast<uInt>(exact.size())));
    std::string header(zip.substr(entry.local, header_size));
    const uint32_t flags = read_le(header, 6, 2) & ~kSizedAfter;
    for (auto [fields, at] : {std::pair{&header, size_t{6}}, std::pair{&record, size_t{8}}}) {
      write_le(*fields, at, flags, 2);
      write_le(*fields, at + 8, crc, 4);
      write_le(*fields, at + 12, static_cast<uint32_t>(data.size()), 4);
      write_le(*fields, at + 16, static_cast<uint32_t>(exact.size()), 4);
    }
    out += header;
    out += data;
    central += record;
  }
  std::string tail(zip.substr(end));
  write_le(tail, 12, static_cast<uint32_t>(central.size()), 4);
  write_le(tail, 16, static_cast<uint32_t>(out.size()), 4);
  out += central;
  out += tail;
  return out;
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
  // The library names the sheets' parts by their order.
  std::map<std::string, std::vector<NumberCell>> numbers;
  for (size_t i = 0; i < sheets_.size(); ++i) {
    const Sheet& sheet = sheets_[i];
    lxw_worksheet* worksheet = workbook_add_worksheet(workbook.get(), sheet.name.c_str());
    if (worksheet == nullptr) throw host::RuntimeError("report.xlsx: sheet {} refused", sheet.name);
    SheetCells cells{worksheet, datetime_format, {}};
    std::visit([&](const auto& content) { write_sheet(cells, content); }, sheet.content);
    std::sort(cells.numbers.begin(), cells.numbers.end(),
              [](const NumberCell& a, const NumberCell& b) { return a.place < b.place; });
    numbers[fmt::format("xl/worksheets/sheet{}.xml", i + 1)] = std::move(cells.numbers);
  }
  lxw_error closed = workbook_close(workbook.release());
  if (closed != LXW_NO_ERROR) {
    std::remove(temporary.c_str());
    check_workbook(closed, "saving");
  }
  try {
    host::ReplaceOptions written_back;
    written_back.durable = false;  // as the library's own file: a report can be made again
    host::replace_file(temporary, with_exact_numbers(host::read_file(temporary), numbers), written_back);
  } catch (...) {
    std::remove(temporary.c_str());
    throw;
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

#include "corvanta/mod/analyser/report_workbook.hpp"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <optional>

#include <fmt/format.h>

#include "host/deflate.hpp"
#include "host/error.hpp"
#include "host/pyformat.hpp"
#include "host/utf8.hpp"
#include "host/workers.hpp"

namespace corvanta::mod::analyser::workbook {
namespace {

// Rows laid out and deflated as one slice: enough that a slice's start costs little, few
// enough that a run's trades give every worker some.
constexpr size_t kSliceRows = 1024;
constexpr size_t kMostWorkers = 8;
// The style of date-time cells, the second of styles.xml.
constexpr int kDateTimeStyle = 1;
// Days from the spreadsheet's day 0 (1899-12-30, as it counts a 29 February 1900 that
// was not) to 1970-01-01.
constexpr int64_t kSerialOf1970 = 25569;
constexpr int64_t kNanosPerSecond = 1'000'000'000;

constexpr std::string_view kXmlDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
constexpr std::string_view kMainNamespace = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr std::string_view kRelationNamespace = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// A workbook's sheets are XML, which holds neither bytes that are no UTF-8 nor U+FFFE and
// U+FFFF: written anyway, they made a workbook no reader opens.
bool is_xml_text(std::string_view text) {
  // Most texts are ASCII, which is UTF-8 of its own.
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) return true;
  for (size_t pos = 0; pos < text.size();) {
    // Negative for bytes that are no UTF-8.
    const int32_t code_point = host::next_code_point(text, pos);
    if (code_point < 0 || code_point == 0xFFFE || code_point == 0xFFFF) return false;
  }
  return true;
}

size_t characters(std::string_view text) {
  size_t count = 0;
  for (size_t pos = 0; pos < text.size(); ++count) host::next_code_point(text, pos);
  return count;
}

// Text as XML character data. Control characters, which XML does not hold, are written
// in the spreadsheet's own escape "_xHHHH_"; a carriage return too, which XML readers
// would turn into a line feed.
void append_escaped(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n') {
          out += fmt::format("_x{:04X}_", static_cast<unsigned char>(c));
        } else {
          out += c;
        }
    }
  }
}

void append_text_element(std::string& out, std::string_view text) {
  // Readers drop white space at either end unless told to keep it.
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n'; };
  const bool keep = !text.empty() && (space(text.front()) || space(text.back()));
  out += keep ? "<t xml:space=\"preserve\">" : "<t>";
  append_escaped(out, text);
  out += "</t>";
}

// The shortest text that reads back as `value`: the digits of its repr, without the
// ".0" of a whole number and with a capital exponent mark.
void append_number_text(std::string& out, double value) {
  const size_t start = out.size();
  host::append_py_repr(out, value);
  if (out.size() - start > 2 && out.compare(out.size() - 2, 2, ".0") == 0) out.resize(out.size() - 2);
  std::replace(out.begin() + static_cast<std::ptrdiff_t>(start), out.end(), 'e', 'E');
}

// A date-time as the spreadsheet's serial day number: whole days since its day 0 and the
// time of day as a fraction. Days before 1 March 1900 are one fewer, as the spreadsheet
// counts a 29 February of 1900.
double serial_day(host::Timestamp value) {
  const host::CivilTime c = value.civil();
  int64_t days = host::days_since_epoch(c.year, c.month, c.day) + kSerialOf1970;
  if (days <= 60) --days;
  const double seconds = c.second + static_cast<double>(c.nanosecond) / kNanosPerSecond;
  return static_cast<double>(days) + (c.hour * 60 * 60 + c.minute * 60 + seconds) / (24 * 60 * 60.0);
}

std::string column_name(size_t column) {
  std::string name;
  for (size_t n = column + 1; n > 0; n = (n - 1) / 26) name.insert(name.begin(), static_cast<char>('A' + (n - 1) % 26));
  return name;
}

// ---- the zip container ----------------------------------------------------------------

// A part of an entry's bytes, deflated on its own: every part but the entry's last ends
// on a byte boundary without ending the stream, so that the parts joined make one stream.
struct Deflated {
  std::string data;
  uint32_t crc = 0;
  size_t size = 0;
};

// The fastest level: a run's sheets deflate three times as fast as at the default, the
// workbook some fifth larger.
Deflated deflate_part(std::string_view text, bool last) {
  std::optional<std::string> deflated = host::deflate_slice(text, last);
  if (!deflated) throw host::RuntimeError("report.xlsx: a part does not deflate");
  Deflated out;
  out.data = std::move(*deflated);
  out.crc =
      static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
  out.size = text.size();
  return out;
}

void append_le(std::string& out, uint64_t value, int width) {
  if (width < 8 && value >> (8 * width) != 0) {
    throw host::ValueError("report.xlsx: the workbook is too large for its zip container");
  }
  for (int i = 0; i < width; ++i) out += static_cast<char>(value >> (8 * i) & 0xff);
}

// An entry of the container: its name and its parts' texts, which it owns or which point
// into texts the workbook keeps until the file is made.
struct Entry {
  std::string name;
  std::vector<std::function<void(std::string&)>> parts;
};

// Each entry as one deflate stream: its parts made and deflated on worker threads, then
// joined in order.
std::vector<Deflated> deflate_entries(const std::vector<Entry>& entries) {
  struct Job {
    const std::function<void(std::string&)>* make;
    bool last;
  };
  std::vector<Job> jobs;
  for (const Entry& entry : entries) {
    for (size_t i = 0; i < entry.parts.size(); ++i) jobs.push_back({&entry.parts[i], i + 1 == entry.parts.size()});
  }
  std::vector<Deflated> parts(jobs.size());
  host::for_each_on_workers_rethrowing(jobs.size(), host::usable_workers(kMostWorkers), [&](size_t i) {
    std::string text;
    (*jobs[i].make)(text);
    parts[i] = deflate_part(text, jobs[i].last);
  });
  std::vector<Deflated> joined(entries.size());
  size_t part = 0;
  for (size_t e = 0; e < entries.size(); ++e) {
    for (size_t i = 0; i < entries[e].parts.size(); ++i, ++part) {
      joined[e].crc =
          static_cast<uint32_t>(crc32_combine(joined[e].crc, parts[part].crc, static_cast<z_off_t>(parts[part].size)));
      joined[e].size += parts[part].size;
      joined[e].data += parts[part].data;
      std::string().swap(parts[part].data);
    }
  }
  return joined;
}

// The entries written as a zip file with the sizes before the data and the same fixed
// time on every entry, so that the same cells make the same bytes.
std::string zip_of(const std::vector<Entry>& entries, const std::vector<Deflated>& deflated) {
  constexpr uint32_t kLocal = 0x04034b50, kCentral = 0x02014b50, kEnd = 0x06054b50;
  constexpr uint16_t kVersion = 20, kDate = (0 << 9) | (1 << 5) | 1;  // 1980-01-01, 00:00
  size_t total = 0;
  for (const Deflated& entry : deflated) total += entry.data.size();
  std::string out;
  out.reserve(total + entries.size() * 128);
  std::string central;
  for (size_t e = 0; e < entries.size(); ++e) {
    const std::string& name = entries[e].name;
    auto fields = [&](std::string& header) {
      append_le(header, kVersion, 2);
      append_le(header, 0, 2);  // flags
      append_le(header, Z_DEFLATED, 2);
      append_le(header, 0, 2);  // time
      append_le(header, kDate, 2);
      append_le(header, deflated[e].crc, 4);
      append_le(header, deflated[e].data.size(), 4);
      append_le(header, deflated[e].size, 4);
      append_le(header, name.size(), 2);
      append_le(header, 0, 2);  // extra field
    };
    append_le(central, kCentral, 4);
    append_le(central, kVersion, 2);
    fields(central);
    append_le(central, 0, 2);  // comment
    append_le(central, 0, 2);  // disk
    append_le(central, 0, 2);  // internal attributes
    append_le(central, 0, 4);  // external attributes
    append_le(central, out.size(), 4);
    central += name;
    append_le(out, kLocal, 4);
    fields(out);
    out += name;
    out += deflated[e].data;
  }
  const size_t directory = out.size();
  out += central;
  append_le(out, kEnd, 4);
  append_le(out, 0, 2);
  append_le(out, 0, 2);
  append_le(out, entries.size(), 2);
  append_le(out, entries.size(), 2);
  append_le(out, central.size(), 4);
  append_le(out, directory, 4);
  append_le(out, 0, 2);
  return out;
}

std::function<void(std::string&)> fixed(std::string text) {
  return [text = std::move(text)](std::string& out) { out = text; };
}

std::string content_types(size_t sheets, bool shared) {
  std::string out(kXmlDeclaration);
  out +=
      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
      "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
      "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
      "<Override PartName=\"/xl/workbook.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
      "<Override PartName=\"/xl/styles.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>";
  for (size_t i = 1; i <= sheets; ++i) {
    out += fmt::format(
        "<Override PartName=\"/xl/worksheets/sheet{}.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>",
        i);
  }
  if (shared) {
    out +=
        "<Override PartName=\"/xl/sharedStrings.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml\"/>";
  }
  return out + "</Types>";
}

std::string package_relations() {
  return std::string(kXmlDeclaration) +
         "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
         "<Relationship Id=\"rId1\" "
         "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
         "Target=\"xl/workbook.xml\"/></Relationships>";
}

std::string workbook_part(const std::vector<std::string>& names) {
  std::string out(kXmlDeclaration);
  out += fmt::format("<workbook xmlns=\"{}\" xmlns:r=\"{}\"><bookViews><workbookView/></bookViews><sheets>",
                     kMainNamespace, kRelationNamespace);
  for (size_t i = 0; i < names.size(); ++i) {
    out += "<sheet name=\"";
    append_escaped(out, names[i]);
    out += fmt::format("\" sheetId=\"{}\" r:id=\"rId{}\"/>", i + 1, i + 1);
  }
  return out + "</sheets></workbook>";
}

std::string workbook_relations(size_t sheets, bool shared) {
  constexpr std::string_view kType = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
  std::string out(kXmlDeclaration);
  out += "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  for (size_t i = 1; i <= sheets; ++i) {
    out +=
        fmt::format("<Relationship Id=\"rId{}\" Type=\"{}worksheet\" Target=\"worksheets/sheet{}.xml\"/>", i, kType, i);
  }
  out += fmt::format("<Relationship Id=\"rId{}\" Type=\"{}styles\" Target=\"styles.xml\"/>", sheets + 1, kType);
  if (shared) {
    out += fmt::format("<Relationship Id=\"rId{}\" Type=\"{}sharedStrings\" Target=\"sharedStrings.xml\"/>", sheets + 2,
                       kType);
  }
  return out + "</Relationships>";
}

// The plain style and, second, the date-times'.
std::string styles_part() {
  return std::string(kXmlDeclaration) + "<styleSheet xmlns=\"" + std::string(kMainNamespace) +
         "\"><numFmts count=\"1\"><numFmt numFmtId=\"164\" formatCode=\"yyyy-mm-dd hh:mm:ss\"/></numFmts>"
         "<fonts count=\"1\"><font><sz val=\"11\"/><name val=\"Calibri\"/><family val=\"2\"/></font></fonts>"
         "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill>"
         "<fill><patternFill patternType=\"gray125\"/></fill></fills>"
         "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>"
         "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs>"
         "<cellXfs count=\"2\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>"
         "<xf numFmtId=\"164\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyNumberFormat=\"1\"/>"
         "</cellXfs><cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>"
         "</styleSheet>";
}

}  // namespace

Sheet::Sheet(Workbook& book, std::string name, size_t rows, size_t columns)
    : book_(book), name_(std::move(name)), rows_(rows), columns_(columns), cells_(rows * columns) {}

Sheet::Cell& Sheet::at(size_t row, size_t column) { return cells_[row * columns_ + column]; }

void Sheet::number(size_t row, size_t column, double value) { at(row, column) = {value, 0, Kind::Number}; }

void Sheet::text(size_t row, size_t column, std::string_view value) {
  if (!is_xml_text(value)) {
    throw host::ValueError("report.xlsx: a text cell refused: the cell of row {}, column {} holds no UTF-8 text",
                           row + 1, column + 1);
  }
  if (value.size() > kLongestText && characters(value) > kLongestText) {
    throw host::ValueError(
        "report.xlsx: a text cell refused: the cell of row {}, column {} holds more than {} characters", row + 1,
        column + 1, kLongestText);
  }
  if (value.empty()) return;
  at(row, column) = {0, book_.share(value), Kind::Text};
}

void Sheet::boolean(size_t row, size_t column, bool value) { at(row, column) = {value ? 1.0 : 0.0, 0, Kind::Boolean}; }

void Sheet::datetime(size_t row, size_t column, host::Timestamp value) {
  at(row, column) = {serial_day(value), 0, Kind::DateTime};
}

Sheet& Workbook::add_sheet(std::string name, size_t rows, size_t columns) {
  if (rows > kMostRows || columns > kMostColumns) {
    throw host::ValueError("report.xlsx: sheet {} refused: {} rows and {} columns, more than a sheet holds ({} and {})",
                           name, rows, columns, kMostRows, kMostColumns);
  }
  sheets_.push_back(std::unique_ptr<Sheet>(new Sheet(*this, std::move(name), rows, columns)));
  return *sheets_.back();
}

uint32_t Workbook::share(std::string_view text) {
  ++text_cells_;
  auto found = text_places_.find(text);
  if (found != text_places_.end()) return found->second;
  texts_.push_back(std::make_unique<std::string>(text));
  const auto place = static_cast<uint32_t>(texts_.size() - 1);
  text_places_.emplace(*texts_.back(), place);
  return place;
}

std::string Workbook::sheet_head(const Sheet& sheet, bool first) const {
  // The range the cells span, "A1" for a sheet of none.
  size_t top = sheet.rows_, left = sheet.columns_, bottom = 0, right = 0;
  for (size_t row = 0; row < sheet.rows_; ++row) {
    for (size_t column = 0; column < sheet.columns_; ++column) {
      if (sheet.cells_[row * sheet.columns_ + column].kind == Sheet::Kind::Empty) continue;
      top = std::min(top, row);
      bottom = std::max(bottom, row);
      left = std::min(left, column);
      right = std::max(right, column);
    }
  }
  std::string range = "A1";
  if (top < sheet.rows_) {
    range = fmt::format("{}{}", column_name(left), top + 1);
    if (top != bottom || left != right) range += fmt::format(":{}{}", column_name(right), bottom + 1);
  }
  return fmt::format(
      "{}<worksheet xmlns=\"{}\" xmlns:r=\"{}\"><dimension ref=\"{}\"/><sheetViews><sheetView {}workbookViewId=\"0\"/>"
      "</sheetViews><sheetFormatPr defaultRowHeight=\"15\"/><sheetData>",
      kXmlDeclaration, kMainNamespace, kRelationNamespace, range, first ? "tabSelected=\"1\" " : "");
}

void Workbook::append_rows(std::string& out, const Sheet& sheet, size_t begin, size_t end) const {
  std::vector<std::string> names;
  for (size_t column = 0; column < sheet.columns_; ++column) names.push_back(column_name(column));
  char row_text[24];
  for (size_t row = begin; row < end; ++row) {
    const Sheet::Cell* cells = sheet.cells_.data() + row * sheet.columns_;
    if (std::all_of(cells, cells + sheet.columns_, [](const Sheet::Cell& c) { return c.kind == Sheet::Kind::Empty; }))
      continue;
    const int row_size = std::snprintf(row_text, sizeof row_text, "%zu", row + 1);
    const std::string_view row_name(row_text, static_cast<size_t>(row_size));
    out += "<row r=\"";
    out += row_name;
    out += "\">";
    for (size_t column = 0; column < sheet.columns_; ++column) {
      const Sheet::Cell& cell = cells[column];
      if (cell.kind == Sheet::Kind::Empty) continue;
      out += "<c r=\"";
      out += names[column];
      out += row_name;
      switch (cell.kind) {
        case Sheet::Kind::Number:
          out += "\"><v>";
          append_number_text(out, cell.value);
          break;
        case Sheet::Kind::Text: out += fmt::format("\" t=\"s\"><v>{}", cell.text); break;
        case Sheet::Kind::Boolean: out += cell.value != 0 ? "\" t=\"b\"><v>1" : "\" t=\"b\"><v>0"; break;
        case Sheet::Kind::DateTime: {
          // As a date-time's serial number was written before exact numbers were: to 16
          // significant digits, which keep it to well under a millisecond.
          char serial[32];
          std::snprintf(serial, sizeof serial, "%.16G", cell.value);
          out += fmt::format("\" s=\"{}\"><v>{}", kDateTimeStyle, serial);
          break;
        }
        case Sheet::Kind::Empty: break;
      }
      out += "</v></c>";
    }
    out += "</row>";
  }
}

std::string Workbook::bytes() const {
  const bool shared = !texts_.empty();
  std::vector<std::string> names;
  for (const auto& sheet : sheets_) names.push_back(sheet->name_);
  std::vector<Entry> entries;
  entries.push_back({"[Content_Types].xml", {fixed(content_types(sheets_.size(), shared))}});
  entries.push_back({"_rels/.rels", {fixed(package_relations())}});
  entries.push_back({"xl/_rels/workbook.xml.rels", {fixed(workbook_relations(sheets_.size(), shared))}});
  entries.push_back({"xl/workbook.xml", {fixed(workbook_part(names))}});
  entries.push_back({"xl/styles.xml", {fixed(styles_part())}});
  for (size_t i = 0; i < sheets_.size(); ++i) {
    const Sheet& sheet = *sheets_[i];
    Entry entry{fmt::format("xl/worksheets/sheet{}.xml", i + 1), {fixed(sheet_head(sheet, i == 0))}};
    for (size_t begin = 0; begin < sheet.rows_; begin += kSliceRows) {
      const size_t end = std::min(begin + kSliceRows, sheet.rows_);
      entry.parts.push_back([this, &sheet, begin, end](std::string& out) { append_rows(out, sheet, begin, end); });
    }
    entry.parts.push_back(
        fixed("</sheetData><pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" header=\"0.3\" "
              "footer=\"0.3\"/></worksheet>"));
    entries.push_back(std::move(entry));
  }
  if (shared) {
    entries.push_back({"xl/sharedStrings.xml", {[this](std::string& out) {
                         out = kXmlDeclaration;
                         out += fmt::format("<sst xmlns=\"{}\" count=\"{}\" uniqueCount=\"{}\">", kMainNamespace,
                                            text_cells_, texts_.size());
                         for (const auto& text : texts_) {
                           out += "<si>";
                           append_text_element(out, *text);
                           out += "</si>";
                         }
                         out += "</sst>";
                       }}});
  }
  return zip_of(entries, deflate_entries(entries));
}

}  // namespace corvanta::mod::analyser::workbook

/*
 * Checks the workbook writer by a round trip: sheets of a stated size are filled cell by cell, the
 * book's bytes go to a temporary file, a Python script reads that file, and its JSON is compared
 * with what was written. What a sheet cannot hold is tested without a file, as an error raised
 * while the sheet is added or the text is set.
 */
#include "corvanta/mod/analyser/report_workbook.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "host/file.hpp"
#include "support/expect_error.hpp"
#include "support/fixtures.hpp"
#include "support/generator_output.hpp"
#include "support/temp_folder.hpp"

namespace workbook = corvanta::mod::analyser::workbook;
using host::Timestamp;

namespace {

// The workbook's file as openpyxl reads it back.
nlohmann::json read_back(const workbook::Workbook& book) {
  test_support::TempFolder folder;
  const std::string path = folder / "book.xlsx";
  host::replace_file(path, book.bytes());
  const std::optional<std::string> out = test_support::generator_output("analyser_read_workbook.py", "'" + path + "'");
  // A fatal gtest assertion cannot stand in a function that returns a value, so a script that
  // gives no output ends the test by an exception.
  if (!out) throw std::runtime_error("cannot run analyser_read_workbook.py");
  return nlohmann::json::parse(*out);
}

TEST(ReportWorkbook, CellsOfEveryKindReadBackAsWritten) {
  workbook::Workbook book;
  workbook::Sheet& kinds = book.add_sheet("kinds", 6, 3);
  // The sum is 0.30000000000000004 as a double; written with only 15 digits it would read back as
  // 0.3 and fail.
  kinds.number(0, 0, 0.1 + 0.2);
  kinds.text(0, 1, "  two ends  ");
  kinds.boolean(0, 2, true);
  kinds.number(1, 0, -1e-7 / 3);
  kinds.text(1, 1, "tab\tinside & <markup> \"quoted\" 'once'");
  kinds.datetime(1, 2, Timestamp::of(2023, 1, 5, 14, 55));
  kinds.number(2, 0, 2.5);
  kinds.text(2, 1, "\nline feeds at the ends\n");
  // The spreadsheet's day 1, and the first day after the 29 February 1900 it counts.
  kinds.datetime(2, 2, Timestamp::of(1900, 1, 1));
  kinds.text(3, 1, "最大回撤");
  kinds.datetime(3, 2, Timestamp::of(1900, 3, 1));
  // Column 0 is set after columns 1 and 2 of its row, so cells need not arrive in column order.
  kinds.boolean(3, 0, false);
  // Row 5 stays empty; an empty text leaves its cell empty.
  kinds.text(4, 1, "");
  kinds.number(5, 2, 7);
  // The ampersand has to survive in a sheet's name as well as in a cell, and the text repeats one
  // of the first sheet, so both sheets must give it back.
  workbook::Sheet& second = book.add_sheet("second & last", 1, 1);
  second.text(0, 0, "  two ends  ");

  nlohmann::json read = read_back(book);
  EXPECT_EQ(read["sheets"], nlohmann::json({"kinds", "second & last"}));
  EXPECT_EQ(read["cells"]["kinds"], nlohmann::json::parse(R"([
      [0.30000000000000004, "  two ends  ", true],
      [-3.3333333333333335e-08, "tab\tinside & <markup> \"quoted\" 'once'", "2023-01-05 14:55:00"],
      [2.5, "\nline feeds at the ends\n", "1900-01-01 00:00:00"],
      [false, "最大回撤", "1900-03-01 00:00:00"],
      [null, null, null],
      [null, null, 7]])"));
  EXPECT_EQ(read["cells"]["second & last"], nlohmann::json::parse(R"([["  two ends  "]])"));
}

// A long sheet is laid out and deflated in slices of rows, which join into one part.
TEST(ReportWorkbook, ASheetOfManySlicesReadsBackWhole) {
  constexpr size_t kRows = 5000;
  workbook::Workbook book;
  workbook::Sheet& sheet = book.add_sheet("long", kRows, 2);
  nlohmann::json expected = nlohmann::json::array();
  for (size_t row = 0; row < kRows; ++row) {
    // A quarter is exact in binary, so the doubles compare equal, and each row's number is its
    // own: a lost, repeated or swapped slice would show. Row 14 holds 14.25 and "r1".
    sheet.number(row, 0, static_cast<double>(row) + 0.25);
    sheet.text(row, 1, fmt::format("r{}", row % 13));
    expected.push_back({static_cast<double>(row) + 0.25, fmt::format("r{}", row % 13)});
  }
  EXPECT_EQ(read_back(book)["cells"]["long"], expected);
}

TEST(ReportWorkbook, RefusesWhatNoSheetHolds) {
  struct Case {
    const char* name;
    std::function<void(workbook::Workbook&)> write;
    const char* message;
  };
  // Cells are set by indexes from zero but named from one in the message: text(0, 2) is refused as
  // row 1, column 3. The size cases go one past the limit, such as 32768 characters against 32767.
  const Case cases[] = {
      {"bytes that are no UTF-8", [](workbook::Workbook& b) { b.add_sheet("s", 2, 2).text(1, 1, "\xc6\xbd\xb0\xb2"); },
       "report.xlsx: a text cell refused: the cell of row 2, column 2 holds no UTF-8 text"},
      {"U+FFFF", [](workbook::Workbook& b) { b.add_sheet("s", 1, 1).text(0, 0, "ab\xef\xbf\xbf"); },
       "report.xlsx: a text cell refused: the cell of row 1, column 1 holds no UTF-8 text"},
      {"a text longer than a cell holds",
       [](workbook::Workbook& b) { b.add_sheet("s", 1, 3).text(0, 2, std::string(workbook::kLongestText + 1, 'x')); },
       "report.xlsx: a text cell refused: the cell of row 1, column 3 holds more than 32767 characters"},
      {"too many rows", [](workbook::Workbook& b) { b.add_sheet("trades", workbook::kMostRows + 1, 1); },
       "report.xlsx: sheet trades refused: 1048577 rows and 1 columns, more than a sheet holds (1048576 and 16384)"},
      {"too many columns", [](workbook::Workbook& b) { b.add_sheet("wide", 1, workbook::kMostColumns + 1); },
       "report.xlsx: sheet wide refused: 1 rows and 16385 columns, more than a sheet holds (1048576 and 16384)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    workbook::Workbook book;
    test_support::expect_error([&] { c.write(book); }, host::ErrorKind::ValueError, c.message);
  }
  // Characters, not bytes, are counted: the longest text of three-byte characters fits.
  workbook::Workbook book;
  std::string longest;
  for (size_t i = 0; i < workbook::kLongestText; ++i) longest += "收";
  book.add_sheet("s", 1, 1).text(0, 0, longest);
  // size() counts bytes, so both sides are 32767 * 3 = 98301.
  EXPECT_EQ(read_back(book)["cells"]["s"][0][0].get<std::string>().size(), longest.size());
}

}  // namespace

/*
 * Checks the report written for a strategy run: a folder named after the strategy, with a
 * summary.csv, a CSV file for each table and a report.xlsx workbook. Small table builders feed
 * both the tests of the text functions and those of generate_report, so a CSV file on disk is
 * compared with the same fixture as the text made in memory. Workbooks are read back by a separate
 * Python script that returns their cells as JSON. The last tests cover refused and failed calls,
 * and which files each leaves behind.
 */
#include "corvanta/mod/analyser/report.hpp"
#include "host/frame_csv.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>

#include "host/file.hpp"
#include "host/pyformat.hpp"
#include "support/expect_error.hpp"
#include "support/fixtures.hpp"
#include "support/generator_output.hpp"
#include "support/temp_folder.hpp"

namespace analyser = corvanta::mod::analyser;
using host::Column;
using host::Frame;
using host::Index;
using host::TextCell;
using host::Timestamp;
using host::Value;
using ztquant::ResultDict;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The tables of scripts/fixtures/analyser_report_tables.py, cell for cell. The portfolio's
// dates carry a time of day here, which the "date" index drops.
Frame portfolio_dates() {
  // The floats take different text forms: a whole number, a small and a large exponent, and a NaN
  // in the last row. The NaN becomes "n/a" in the workbook.
  return Frame(Index(std::vector<Timestamp>{Timestamp::of(2023, 1, 4, 15), Timestamp::of(2023, 1, 5, 15),
                                            Timestamp::of(2023, 1, 6, 15)},
                     "date"),
               {Column("unit_net_value", std::vector<double>{1.0, 1.0125, kNaN}),
                Column("units", std::vector<int64_t>{100000, 100000, 100000}),
                Column("cash", std::vector<double>{0.1, 1e-05, 1e16})});
}

// The texts hold what CSV has to quote: a comma, double quotes and a line break. Row t3 pairs a
// missing text with an empty one; the workbook reads back null for both.
Frame trades_texts() {
  return Frame(Index(std::vector<std::string>{"t1", "t2", "t3"}, "exec_id"),
               {Column("order_book_id", std::vector<TextCell>{"000001.SZ", "a,b", std::nullopt}),
                Column("note", std::vector<TextCell>{"say \"hi\"", "two\nlines", ""}),
                Column("is_buy", std::vector<bool>{true, false, true}),
                Column("trading_datetime",
                       std::vector<Timestamp>{Timestamp::of(2023, 1, 4, 9, 31), Timestamp::of(2023, 1, 5, 14, 55),
                                              Timestamp::of(2023, 1, 6, 10)})});
}

// The index has no name and the dates are at midnight, so this table passes through
// with_date_index_text without a change of its index.
Frame range_index() {
  return Frame(Index::range(2),
               {Column("when", std::vector<Timestamp>{Timestamp::of(2023, 1, 4), Timestamp::of(2023, 1, 5)}),
                Column("qty", std::vector<int64_t>{-3, 7})});
}

// One of the two times has half a second and the other has none, so a single column mixes whole
// and fractional seconds.
Frame fractions() {
  Timestamp half = Timestamp::of(2023, 1, 4, 9, 30) + std::chrono::milliseconds(500);
  return Frame(Index(std::vector<int64_t>{10, 20}, "n"),
               {Column("at", std::vector<Timestamp>{Timestamp::of(2023, 1, 4, 9, 30), half})});
}

Frame many_rows() {
  std::vector<double> values;
  std::vector<TextCell> codes;
  for (int i = 0; i < 4200; ++i) {
    // NaN falls on rows 999, 1999, 2999 and 3999. The other values are eighths, which doubles hold
    // exactly.
    values.push_back(i % 1000 == 999 ? kNaN : i / 8.0);
    // Every 700th row gets a comma and so needs quotes, such as "a,700"; row 701 gets "c101",
    // since 701 % 300 is 101.
    codes.emplace_back(i % 700 == 0 ? "a," + std::to_string(i) : "c" + std::to_string(i % 300));
  }
  return Frame(Index::range(4200), {Column("value", values), Column("code", codes)});
}

// The columns keep their types without holding a cell, so what is left to write is the header
// line.
Frame no_rows() {
  return Frame(Index(std::vector<Timestamp>{}, "date"),
               {Column("a", std::vector<double>{}), Column("b", std::vector<TextCell>{})});
}

struct TableCase {
  const char* fixture;
  std::function<Frame()> make;
};

// The tables go through the date step first, as the report's files do, and the text must equal the
// fixture byte for byte, line ends and quotes included.
TEST(ReportTableCsv, MatchesTheHostWriter) {
  const TableCase cases[] = {{"portfolio_dates", portfolio_dates},
                             {"trades_texts", trades_texts},
                             {"range_index", range_index},
                             {"fractions", fractions},
                             {"many_rows", many_rows},
                             {"no_rows", no_rows}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    std::string expected = test_support::read_fixture(std::string("analyser/") + c.fixture + ".csv");
    EXPECT_EQ(host::frame_csv_text(analyser::with_date_index_text(c.make())), expected);
  }
}

TEST(ReportTableCsv, OnlyAnIndexNamedDateIsReformatted) {
  Frame original = portfolio_dates();
  // The same labels and columns under the name "Date": the name is compared with its case, so this
  // index keeps its time of day.
  Frame renamed(Index(std::get<std::vector<Timestamp>>(original.index().labels()), "Date"), original.columns());
  EXPECT_EQ(analyser::with_date_index_text(renamed).index().kind(), Index::Kind::DateTime);
  // The 46 characters are the header line with its line break, 31, and the first 15 of the next
  // row, enough to show that "15:0" of the time is there.
  EXPECT_EQ(host::frame_csv_text(renamed).substr(0, 46), "Date,unit_net_value,units,cash\n2023-01-04 15:0");
  // The caller's table keeps its date-times.
  analyser::with_date_index_text(original);
  EXPECT_EQ(original.index().kind(), Index::Kind::DateTime);

  // An index named "date" must hold date-times; a text that merely looks like a date is refused.
  Frame text_dates(Index(std::vector<std::string>{"2023-01-04"}, "date"), {});
  test_support::expect_error([&] { analyser::with_date_index_text(text_dates); }, host::ErrorKind::TypeError);
}

// Finished lines are sorted, not names, and are joined by line breaks with none after the last.
// Nothing is quoted, so the name "a,b" with the value "c,d" gives "a,b,c,d", which cannot be split
// back into its two parts.
TEST(ReportSummaryCsv, SortsWholeLinesWithoutQuoting) {
  struct Case {
    const char* name;
    Value summary;
    const char* expected;
  };
  const Case cases[] = {
      {"plain", Value::dict({{"strategy_name", "s1"}, {"beta", 1.2}, {"alpha", 0.05}}),
       "alpha,0.05\nbeta,1.2\nstrategy_name,s1"},
      // The space sorts before the comma, so the longer name comes first.
      {"prefix", Value::dict({{"alpha", 1.0}, {"alpha beta", 2}}), "alpha beta,2\nalpha,1.0"},
      {"commas stay bare", Value::dict({{"a,b", "c,d"}}), "a,b,c,d"},
      // A figure the run could not give is n/a, as in the workbook, the chart and the
      // program's summary.
      {"default text forms", Value::dict({{"x", kNaN}, {"y", 1e-05}, {"z", host::None}, {"w", true}}),
       "w,True\nx,n/a\ny,1e-05\nz,n/a"},
      {"empty", Value(host::Dict{}), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(analyser::summary_csv_text(c.summary), c.expected);
  }
}

// The workbook as openpyxl reads it back.
nlohmann::json read_workbook(const std::string& path) {
  // The single quotes keep a path with spaces in one piece as an argument; the path itself must
  // hold none.
  const std::optional<std::string> out = test_support::generator_output("analyser_read_workbook.py", "'" + path + "'");
  // A script that cannot run fails the test instead of skipping the workbook checks.
  if (!out) throw std::runtime_error("cannot run analyser_read_workbook.py");
  return nlohmann::json::parse(*out);
}

// The strategy name "s1" is also the name of the report folder. The NaN and the None are there to
// become "n/a", and "alpha" with "alpha beta" shows that the CSV file and the workbook sort
// differently.
ResultDict two_table_result() {
  return ResultDict{{"summary", Value::dict({{"strategy_name", "s1"},
                                             {"beta", 1.2},
                                             {"alpha", 0.05},
                                             {"alpha beta", 3},
                                             {"ratio", kNaN},
                                             {"gone", host::None}})},
                    {"portfolio", portfolio_dates()},
                    {"trades", trades_texts()}};
}

TEST(ReportFiles, WritesTheCsvFilesAndTheWorkbook) {
  test_support::TempFolder target;
  analyser::generate_report(two_table_result(), target.path());
  std::string folder = target / "s1";

  EXPECT_EQ(host::read_file(folder + "/summary.csv"),
            "alpha beta,3\nalpha,0.05\nbeta,1.2\ngone,n/a\nratio,n/a\nstrategy_name,s1");
  EXPECT_EQ(host::read_file(folder + "/portfolio.csv"), test_support::read_fixture("analyser/portfolio_dates.csv"));
  EXPECT_EQ(host::read_file(folder + "/trades.csv"), test_support::read_fixture("analyser/trades_texts.csv"));
  // A table that the result does not hold gets no file.
  EXPECT_FALSE(std::filesystem::exists(folder + "/hedgeledgers.csv"));

  nlohmann::json book = read_workbook(folder + "/report.xlsx");
  EXPECT_EQ(book["sheets"], nlohmann::json({"summary", "portfolio", "trades"}));
  // Rows sorted by name alone: "alpha" before "alpha beta"; numbers stay numbers.
  EXPECT_EQ(book["cells"]["summary"], nlohmann::json::parse(R"([[null, "val"], ["alpha", 0.05], ["alpha beta", 3],
      ["beta", 1.2], ["gone", "n/a"], ["ratio", "n/a"], ["strategy_name", "s1"]])"));
  // The index column keeps its name and shows dates without the time of day, and 1.0 reads back as
  // the whole number 1.
  EXPECT_EQ(book["cells"]["portfolio"], nlohmann::json::parse(R"([["date", "unit_net_value", "units", "cash"],
      ["2023-01-04", 1, 100000, 0.1], ["2023-01-05", 1.0125, 100000, 1e-05], ["2023-01-06", "n/a", 100000, 1e16]])"));
  EXPECT_EQ(book["cells"]["trades"], nlohmann::json::parse(R"([
      ["exec_id", "order_book_id", "note", "is_buy", "trading_datetime"],
      ["t1", "000001.SZ", "say \"hi\"", true, "2023-01-04 09:31:00"],
      ["t2", "a,b", "two\nlines", false, "2023-01-05 14:55:00"],
      ["t3", null, null, true, "2023-01-06 10:00:00"]])"));
}

// A number written to 16 significant digits, as spreadsheet writers commonly do, reads
// back otherwise than the run's result holds it when it needs 17. Every number cell holds
// the shortest text that reads back exactly; a whole number reads back as one.
TEST(ReportFiles, EveryNumberOfTheWorkbookReadsBackExactly) {
  const std::vector<double> values{0.1 + 0.2, 1.0 / 3,  2e6 / 3, 999738.1300000001,    -1e-7 / 3,
                                   1e300 / 7, 5e-324,   1e16,    123456789012345678.0, 0.1,
                                   1.0,       100000.0, -2.5};
  host::Dict summary{{"strategy_name", "s1"}};
  std::vector<double> negated;
  for (size_t i = 0; i < values.size(); ++i) {
    // Two digits keep the order by name equal to the order by position; unpadded, v10 would sort
    // before v2. "strategy_name" sorts before them all, which puts values[i] on summary row i + 2,
    // after the header and the name.
    summary.set(fmt::format("v{:02}", i), values[i]);
    negated.push_back(-values[i]);
  }
  test_support::TempFolder target;
  analyser::generate_report({{"summary", Value(summary)},
                             {"portfolio", Frame(Index::range(static_cast<int64_t>(values.size())),
                                                 {Column("value", values), Column("negated", negated)})}},
                            target.path());
  nlohmann::json book = read_workbook(target / "s1/report.xlsx");
  const nlohmann::json& rows = book["cells"]["portfolio"];
  // The header is row 0, so values[i] is on row i + 1, with the index in column 0 and the negated
  // value in column 2.
  ASSERT_EQ(rows.size(), values.size() + 1);
  for (size_t i = 0; i < values.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "row " << i << ": " << host::py_repr(values[i]));
    EXPECT_EQ(rows[i + 1][0].get<double>(), static_cast<double>(i));
    EXPECT_EQ(rows[i + 1][1].get<double>(), values[i]);
    EXPECT_EQ(rows[i + 1][2].get<double>(), -values[i]);
    // The summary's rows follow its first, strategy_name's.
    EXPECT_EQ(book["cells"]["summary"][i + 2][1].get<double>(), values[i]);
  }
  // Whole numbers read back as whole numbers.
  EXPECT_TRUE(rows[11][1].is_number_integer());
  // Row 12 holds values[11], 100000.0, and row 11 holds values[10], 1.0.
  EXPECT_TRUE(rows[12][1].is_number_integer());
}

TEST(ReportFiles, ATableWithoutRowsHasItsHeaderAlone) {
  test_support::TempFolder target;
  analyser::generate_report({{"summary", Value::dict({{"strategy_name", "s"}})}, {"sharebooks", no_rows()}},
                            target.path());
  EXPECT_EQ(host::read_file(target / "s/sharebooks.csv"), "date,a,b\n");
  nlohmann::json book = read_workbook(target / "s/report.xlsx");
  EXPECT_EQ(book["cells"]["sharebooks"], nlohmann::json::parse(R"([["date", "a", "b"]])"));
}

// The second result has no "hedgeledgers", yet the file of the first run stays, since the folder
// is not emptied. The workbook is replaced as a whole, so its sheets are those of the second run.
TEST(ReportFiles, ASecondRunOverwritesAndLeavesOtherFiles) {
  test_support::TempFolder target;
  ResultDict first = two_table_result();
  first["hedgeledgers"] = range_index();
  analyser::generate_report(first, target.path());
  ResultDict second = two_table_result();
  second["summary"] = Value::dict({{"strategy_name", "s1"}, {"alpha", 0.5}});
  analyser::generate_report(second, target.path());

  EXPECT_EQ(host::read_file(target / "s1/summary.csv"), "alpha,0.5\nstrategy_name,s1");
  EXPECT_EQ(host::read_file(target / "s1/hedgeledgers.csv"), test_support::read_fixture("analyser/range_index.csv"));
  EXPECT_EQ(read_workbook(target / "s1/report.xlsx")["sheets"], nlohmann::json({"summary", "portfolio", "trades"}));
}

// The target folder does not exist beforehand, and its absence afterwards shows that the summary
// and the name are checked before any folder is made. The name must be a text and usable as a
// single folder name.
TEST(ReportFiles, NothingIsWrittenWithoutASummaryOrAPlainName) {
  struct Case {
    const char* name;
    ResultDict result;
    host::ErrorKind kind;
  };
  auto with_name = [](Value name) { return ResultDict{{"summary", Value::dict({{"strategy_name", name}})}}; };
  const Case cases[] = {
      {"no summary", ResultDict{{"portfolio", portfolio_dates()}}, host::ErrorKind::KeyError},
      {"no strategy name", ResultDict{{"summary", Value::dict({{"alpha", 1.0}})}}, host::ErrorKind::KeyError},
      {"summary not a mapping", ResultDict{{"summary", portfolio_dates()}}, host::ErrorKind::TypeError},
      {"name not a text", with_name(7), host::ErrorKind::TypeError},
      {"slash", with_name("a/b"), host::ErrorKind::ValueError},
      {"parent", with_name(".."), host::ErrorKind::ValueError},
      {"dot", with_name("."), host::ErrorKind::ValueError},
      {"empty", with_name(""), host::ErrorKind::ValueError},
      {"control character", with_name("a\nb"), host::ErrorKind::ValueError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempFolder target;
    test_support::expect_error([&] { analyser::generate_report(c.result, target / "reports"); }, c.kind);
    EXPECT_FALSE(std::filesystem::exists(target / "reports"));
  }
  // The refusal comes before any writing, so naming a real folder here leaves nothing in it.
  test_support::expect_error([&] { analyser::generate_report(with_name("a/b"), "/tmp"); }, host::ErrorKind::ValueError,
                             "strategy_name 'a/b' is not one plain file name (no \"/\", not \".\" or \"..\", no "
                             "control characters)");
}

TEST(ReportFiles, AFailedCallLeavesNoWorkbook) {
  test_support::TempFolder target;
  // A missing target folder: the report folder cannot be made and the first write fails.
  test_support::expect_error([&] { analyser::generate_report(two_table_result(), target / "missing"); },
                             host::ErrorKind::FileNotFoundError);
  EXPECT_FALSE(std::filesystem::exists(target / "missing"));

  // A table key holding no table fails after the CSV files before it.
  ResultDict result = two_table_result();
  result["sharebooks"] = Value(1);
  test_support::expect_error([&] { analyser::generate_report(result, target.path()); }, host::ErrorKind::TypeError,
                             "the result's \"sharebooks\" is not a table");
  EXPECT_TRUE(std::filesystem::exists(target / "s1/summary.csv"));
  EXPECT_TRUE(std::filesystem::exists(target / "s1/portfolio.csv"));
  // The tables are written in a fixed order in which "sharebooks" comes after "portfolio" and
  // before "trades", so the failure leaves the first file and prevents the second. The workbook
  // comes after the CSV files and is not reached.
  EXPECT_FALSE(std::filesystem::exists(target / "s1/trades.csv"));
  EXPECT_FALSE(std::filesystem::exists(target / "s1/report.xlsx"));
}

// A workbook is XML: a text of bytes that are no UTF-8, or holding U+FFFE, made a file
// that no reader opens, reported as written.
TEST(ReportFiles, ATextNoWorkbookHoldsFailsTheCallAndLeavesNoWorkbook) {
  for (const char* text : {"\xc6\xbd\xb0\xb2", "ab\xef\xbf\xbe"}) {
    test_support::TempFolder target;
    ResultDict result{{"summary", Value::dict({{"strategy_name", "s1"}})},
                      {"trades", Frame(Index::range(1), {Column("name", std::vector<TextCell>{std::string(text)})})}};
    // Rows and columns are counted from 1 and include the header and the index: the first data row
    // is row 2, and the first column after the index is column 2.
    test_support::expect_error([&] { analyser::generate_report(result, target.path()); }, host::ErrorKind::ValueError,
                               "report.xlsx: a text cell refused: the cell of row 2, column 2 holds no UTF-8 text");
    EXPECT_FALSE(std::filesystem::exists(target / "s1/report.xlsx"));
    // The workbook is built under this name and renamed once complete, so a failure must remove it
    // as well.
    EXPECT_FALSE(std::filesystem::exists(target / "s1/report.xlsx.partial"));
  }
}

// A workbook that cannot take its place leaves no temporary file behind.
TEST(ReportFiles, AWorkbookThatCannotBeRenamedLeavesNoTemporaryFile) {
  test_support::TempFolder target;
  // A folder with something in it stands where the workbook should go. A file cannot be renamed
  // over a folder, so the writing succeeds and the last step fails.
  std::filesystem::create_directories(target / "s1/report.xlsx/taken");
  EXPECT_THROW(analyser::generate_report(two_table_result(), target.path()), host::Error);
  EXPECT_FALSE(std::filesystem::exists(target / "s1/report.xlsx.partial"));
}

}  // namespace

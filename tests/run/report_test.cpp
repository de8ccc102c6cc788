#include "run/report.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "corvanta/mod/stock/data/swiftfeed.hpp"
#include "host/clock.hpp"
#include "host/file.hpp"
#include "host/json.hpp"
#include "run/measures.hpp"
#include "run/result_tables.hpp"
#include "support/backtest_store.hpp"
#include "support/expect_error.hpp"
#include "support/temp_folder.hpp"

namespace {

using corvanta::run::Report;
using corvanta::run::write_outputs;

const char* const kFiles[] = {"result.json", "trades.csv", "portfolio.csv", "rejections.csv"};

// Enough records that the files are written in several parts.
constexpr int kTrades = 5000;
constexpr int kDays = 3000;

host::Value trade(int i) {
  return host::Dict{{"datetime", "2020-01-02 15:00:00"},
                    {"order_book_id", fmt::format("C{}", i)},
                    {"side", "BUY"},
                    {"last_price", i + 0.25},
                    {"last_quantity", 100.0},
                    {"commission", 5.0},
                    {"tax", 0.0}};
}

host::Value run_result() {
  host::List trades;
  for (int i = 0; i < kTrades; ++i) trades.push_back(trade(i));
  host::List days;
  for (int i = 0; i < kDays; ++i) {
    days.push_back(host::Dict{{"date", fmt::format("d{}", i)}, {"total_value", i * 2.0}, {"cash", 0.5}});
  }
  host::List rejections;
  for (int i = 0; i < 3; ++i) {
    rejections.push_back(host::Dict{{"datetime", "2020-01-03 15:00:00"},
                                    {"order_book_id", fmt::format("C{}", i)},
                                    {"side", "SELL"},
                                    {"quantity", 100.0 * (i + 1)},
                                    {"reason", fmt::format("Order Rejected: C{} is suspended.", i)}});
  }
  return host::Dict{{"summary", host::Dict{{"trades", kTrades}}},
                    {"portfolio", days},
                    {"trades", trades},
                    {"rejections", rejections}};
}

Report report() {
  Report report;
  report.summary = host::Dict{{"period", "2020-01-02 to 2020-03-01"}, {"trades", kTrades}};
  return report;
}

TEST(WriteOutputsTest, WritesWhatOneWriterInOrderWrites) {
  test_support::TempFolder folder;
  host::Value result = run_result();
  write_outputs(folder.path(), report(), result);

  host::Value shown = result;
  shown["summary"] = host::Value(report().summary);
  EXPECT_EQ(host::read_file(folder / "result.json"), host::json_dumps(shown) + "\n");
  std::string trades = "datetime,order_book_id,side,last_price,last_quantity,commission,tax\n";
  for (int i = 0; i < kTrades; ++i) trades += fmt::format("2020-01-02 15:00:00,C{},BUY,{}.25,100.0,5.0,0.0\n", i, i);
  EXPECT_EQ(host::read_file(folder / "trades.csv"), trades);
  std::string days = "date,total_value,cash\n";
  for (int i = 0; i < kDays; ++i) days += fmt::format("d{},{}.0,0.5\n", i, i * 2);
  EXPECT_EQ(host::read_file(folder / "portfolio.csv"), days);
  EXPECT_EQ(host::read_file(folder / "rejections.csv"),
            "datetime,order_book_id,side,quantity,reason\n"
            "2020-01-03 15:00:00,C0,SELL,100.0,Order Rejected: C0 is suspended.\n"
            "2020-01-03 15:00:00,C1,SELL,200.0,Order Rejected: C1 is suspended.\n"
            "2020-01-03 15:00:00,C2,SELL,300.0,Order Rejected: C2 is suspended.\n");
}

// The CSV files give each float to eight places, where the float sums of a run leave
// binary noise in the last digits; result.json keeps the numbers as they are. The texts
// are python3's repr(round(x, 8)).
TEST(WriteOutputsTest, CsvNumbersAreRoundedToEightPlaces) {
  struct Case {
    double value;
    const char* csv;
  } cases[] = {{236.27450000000002, "236.2745"},
               {4.81 * 100 * 0.001, "0.481"},
               {63568.504499998686, "63568.5045"},
               {1101060.5000000002, "1101060.5"},
               {123456789.12345679, "123456789.12345679"},
               {2.675e-09, "0.0"},
               {1e19, "1e+19"},
               {-0.0, "-0.0"}};
  test_support::TempFolder folder;
  host::List days;
  for (const Case& c : cases) days.push_back(host::Dict{{"date", "d"}, {"total_value", c.value}, {"cash", c.value}});
  host::Value result =
      host::Dict{{"summary", host::Dict{{"trades", 0}}}, {"portfolio", days}, {"trades", host::List{}}};
  write_outputs(folder.path(), report(), result);
  std::string expected = "date,total_value,cash\n";
  for (const Case& c : cases) expected += fmt::format("d,{0},{0}\n", c.csv);
  EXPECT_EQ(host::read_file(folder / "portfolio.csv"), expected);
  EXPECT_NE(host::read_file(folder / "result.json").find("236.27450000000002"), std::string::npos);
}

// A run without refusals writes the header alone, in place of what an earlier run's file held.
TEST(WriteOutputsTest, ARunWithoutRefusalsLeavesAHeaderAlone) {
  test_support::TempFolder folder;
  host::replace_file(folder / "rejections.csv", "an earlier run's refusals\n");
  host::Value result = host::Dict{{"summary", host::Dict{{"trades", 0}}},
                                  {"portfolio", host::List{}},
                                  {"trades", host::List{}},
                                  {"rejections", host::List{}}};
  write_outputs(folder.path(), report(), result);
  EXPECT_EQ(host::read_file(folder / "rejections.csv"), "datetime,order_book_id,side,quantity,reason\n");
}

// A code from an outside store may hold a separator, a quote or a line break: quoted, its
// line keeps its fields.
TEST(WriteOutputsTest, TextFieldsAreQuotedWhereTheyWouldBreakTheirLine) {
  test_support::TempFolder folder;
  host::List trades;
  for (const char* code : {"A,B", "\"Q\" 1", "two\nlines", "名前"}) {
    host::Value record = trade(0);
    record["order_book_id"] = host::Value(code);
    trades.push_back(record);
  }
  host::Value result =
      host::Dict{{"summary", host::Dict{{"trades", 4}}}, {"portfolio", host::List{}}, {"trades", trades}};
  write_outputs(folder.path(), report(), result);
  EXPECT_EQ(host::read_file(folder / "trades.csv"),
            "datetime,order_book_id,side,last_price,last_quantity,commission,tax\n"
            "2020-01-02 15:00:00,\"A,B\",BUY,0.25,100.0,5.0,0.0\n"
            "2020-01-02 15:00:00,\"\"\"Q\"\" 1\",BUY,0.25,100.0,5.0,0.0\n"
            "2020-01-02 15:00:00,\"two\nlines\",BUY,0.25,100.0,5.0,0.0\n"
            "2020-01-02 15:00:00,名前,BUY,0.25,100.0,5.0,0.0\n");
  // A refusal's reason holds separators and may quote what it names.
  result["rejections"] =
      host::List{host::Dict{{"datetime", "2020-01-02 09:31:00"},
                            {"order_book_id", "A,B"},
                            {"side", "BUY"},
                            {"quantity", 1e19},
                            {"reason", "Order Rejected: not enough cash to buy 1e+19 A,B: needs 5.5, 1.0 available."}},
                 host::Dict{{"datetime", "2020-01-02 09:32:00"},
                            {"order_book_id", "C"},
                            {"side", "SELL"},
                            {"quantity", 0.5},
                            {"reason", "Order Rejected: the order of C failed: \"cost\" is no number"}}};
  write_outputs(folder.path(), report(), result);
  EXPECT_EQ(host::read_file(folder / "rejections.csv"),
            "datetime,order_book_id,side,quantity,reason\n"
            "2020-01-02 09:31:00,\"A,B\",BUY,1e+19,\"Order Rejected: not enough cash to buy 1e+19 A,B: needs 5.5, 1.0 "
            "available.\"\n"
            "2020-01-02 09:32:00,C,SELL,0.5,\"Order Rejected: the order of C failed: \"\"cost\"\" is no number\"\n");
}

// A failure is the one writing the files one after another meets first; the files before
// it are written, the others keep what they held, and no temporary file stays behind.
TEST(WriteOutputsTest, AFailureLeavesTheFilesAfterItAsTheyWere) {
  struct Case {
    std::function<void(host::Value&)> spoil;
    host::ErrorKind kind;
    std::string message;
    int written;
  } cases[] = {
      {[](host::Value& result) { result["trades"].as_list()[4000]["side"] = host::Bytes{"BUY"}; },
       host::ErrorKind::TypeError, "Object of type bytes is not JSON serializable", 0},
      {[](host::Value& result) { result["trades"].as_list()[4000].as_dict().erase("tax"); }, host::ErrorKind::KeyError,
       "'tax'", 1},
      {[](host::Value& result) { result.as_dict().erase("trades"); }, host::ErrorKind::KeyError, "'trades'", 1},
      {[](host::Value& result) { result["portfolio"].as_list()[2500].as_dict().erase("cash"); },
       host::ErrorKind::KeyError, "'cash'", 2},
      {[](host::Value& result) { result["rejections"].as_list()[1].as_dict().erase("reason"); },
       host::ErrorKind::KeyError, "'reason'", 3},
  };
  for (const Case& c : cases) {
    test_support::TempFolder folder;
    for (const char* name : kFiles) host::replace_file(folder / name, "old");
    host::Value result = run_result();
    c.spoil(result);
    test_support::expect_error([&] { write_outputs(folder.path(), report(), result); }, c.kind, c.message);
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
      names.insert(entry.path().filename().string());
    }
    EXPECT_EQ(names, (std::set<std::string>{"portfolio.csv", "rejections.csv", "result.json", "trades.csv"}))
        << c.message;
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(host::read_file(folder / kFiles[i]) == "old", i >= c.written) << c.message << " " << kFiles[i];
    }
  }
}

}  // namespace

namespace {

host::List run_days(const std::vector<std::pair<std::string, double>>& values) {
  host::List days;
  for (const auto& [date, value] : values) {
    days.push_back(host::Dict{{"date", host::Value(date)}, {"total_value", host::Value(value)}});
  }
  return days;
}

// A batch against a benchmark keeps only the days the benchmark has a close: the run's own
// figures went through it too, and a benchmark with closes on two of the six days made a
// 10% drawdown 0 and a losing run's annual return positive.
TEST(RunMeasuresTest, TheRunsOwnFiguresDoNotHangOnTheBenchmarksDays) {
  test_support::write_backtest_store();
  corvanta::mod::stock::data::SwiftFeed::reset_instance();
  const host::List days = run_days({{"2020-01-02", 950000},
                                    {"2020-01-03", 1000000},
                                    {"2020-01-06", 900000},
                                    {"2020-01-07", 920000},
                                    {"2020-01-08", 930000},
                                    {"2020-01-09", 940000}});
  const corvanta::run::Measures alone = corvanta::run::run_measures(days, 950000, std::nullopt);
  // 000001.SZ closes every day of the run, 000002.SZ on its first two from the 6th.
  for (const char* benchmark : {"000001.SZ", "000002.SZ"}) {
    SCOPED_TRACE(benchmark);
    const corvanta::run::Measures against = corvanta::run::run_measures(days, 950000, std::string(benchmark));
    for (const char* key : {"annual_yield", "sharpe_ratio", "max_drawdown", "volatility"}) {
      EXPECT_EQ(against.at(key), alone.at(key)) << key;
    }
  }
  EXPECT_DOUBLE_EQ(alone.at("max_drawdown").value(), 0.1);
  EXPECT_LT(alone.at("annual_yield").value(), 0);
  // Without a benchmark the measures against one are none.
  EXPECT_FALSE(alone.at("sortino").has_value());
}

}  // namespace

namespace {

// The run holds its starting value at the close of the trading day before its first: a
// first day's loss was left out, and a run that never got back to its start showed no
// drawdown and an annual return of the other sign than its total return.
TEST(RunMeasuresTest, TheFirstDaysChangeFromTheStartingValueCounts) {
  test_support::write_backtest_store();
  corvanta::mod::stock::data::SwiftFeed::reset_instance();
  const host::List days =
      run_days({{"2020-01-03", 900000}, {"2020-01-06", 905000}, {"2020-01-07", 910000}, {"2020-01-08", 915000}});
  const corvanta::run::Measures measured = corvanta::run::run_measures(days, 1000000, std::nullopt);
  EXPECT_DOUBLE_EQ(measured.at("max_drawdown").value(), 0.1);
  EXPECT_LT(measured.at("annual_yield").value(), 0);
  // The calendar holds no day before the 2nd: the run holds its starting value the
  // calendar day before, where its first day was taken for its start.
  const host::List from_the_first = run_days({{"2020-01-02", 900000}, {"2020-01-03", 950000}});
  EXPECT_DOUBLE_EQ(corvanta::run::run_measures(from_the_first, 1000000, std::nullopt).at("max_drawdown").value(), 0.1);
}

}  // namespace

namespace {

// The benchmark's closes are read adjusted: 000001.SZ pays 0.2 a share from the 8th,
// on a close of 11.0 the day before, and its shares grow 2.3 times at its split and
// bonus issue of the 9th (two for one, and 0.3 more), so its close of the 7th stands at
// (11.0 - 0.2) / 2.3 beside the 11.5 of the 9th. Read as stored, the dividend and the
// shares' growth were missed, and so the benchmark's return and everything measured
// against it were wrong.
TEST(RunMeasuresTest, TheBenchmarksClosesAreAdjustedForItsSplits) {
  test_support::write_backtest_store();
  corvanta::mod::stock::data::SwiftFeed::reset_instance();
  const host::List days = run_days({{"2020-01-08", 1000000}, {"2020-01-09", 1010000}});
  const corvanta::run::Measures measured = corvanta::run::run_measures(days, 1000000, std::string("000001.SZ"));
  // Two daily returns from the 7th: the year's 250 days make 125 of those two.
  const double expected = std::pow(11.5 * 2.3 / 10.8, 250.0 / 2) - 1;
  ASSERT_TRUE(measured.at("benchmark_annual_yield").has_value());
  EXPECT_NEAR(measured.at("benchmark_annual_yield").value() / expected, 1.0, 1e-6);
}

// The benchmark portfolio buys at the first day's close, so the benchmark return leaves
// out the first day's move; the calculator's annual figure counted it from the close of
// the day before. A one-day run showed a benchmark return of 0 and a benchmark annual
// return of hundreds of percent. Given the portfolio's return, the annual figure is that
// return annualised over the days the run's own annual return counts.
TEST(RunMeasuresTest, TheBenchmarksAnnualReturnIsThatOfItsReturn) {
  test_support::write_backtest_store();
  corvanta::mod::stock::data::SwiftFeed::reset_instance();
  const host::List one_day = run_days({{"2020-01-08", 1000000}});
  EXPECT_EQ(corvanta::run::run_measures(one_day, 1000000, std::string("000001.SZ"), 0.0).at("benchmark_annual_yield"),
            std::optional<double>(0.0));
  const host::List days = run_days({{"2020-01-08", 1000000}, {"2020-01-09", 1010000}});
  const corvanta::run::Measures measured = corvanta::run::run_measures(days, 1000000, std::string("000001.SZ"), 0.01);
  // Two days after the 7th, as the run's own annual return counts them.
  const double expected = std::pow(1.01, 250.0 / 2) - 1;
  ASSERT_TRUE(measured.at("benchmark_annual_yield").has_value());
  EXPECT_NEAR(measured.at("benchmark_annual_yield").value(), expected, 0.5e-4);
  EXPECT_NEAR(measured.at("annual_yield").value(), std::pow(1.01, 250.0 / 2) - 1, 0.5e-4);
}

// The calculator asks for unadjusted closes when its period reaches today's date: a run
// that ended today measured its benchmark over a dividend and a split otherwise than the
// same run measured on a later day.
TEST(RunMeasuresTest, ARunEndingTodayMeasuresItsBenchmarkAdjusted) {
  test_support::write_backtest_store();
  corvanta::mod::stock::data::SwiftFeed::reset_instance();
  // 000001.SZ pays 0.2 on the 8th and splits two for one on the 9th.
  const host::List days = run_days({{"2020-01-03", 1000000},
                                    {"2020-01-06", 1010000},
                                    {"2020-01-07", 1005000},
                                    {"2020-01-08", 1020000},
                                    {"2020-01-09", 1030000}});
  auto measured_on = [&days](host::Timestamp today) {
    host::ManualClock clock(today);
    host::ClockOverride in_force(clock);
    return corvanta::run::run_measures(days, 1000000, std::string("000001.SZ"));
  };
  const corvanta::run::Measures later = measured_on(host::Timestamp::of(2020, 3, 2, 10));
  const corvanta::run::Measures today = measured_on(host::Timestamp::of(2020, 1, 9, 16));
  ASSERT_TRUE(later.at("benchmark_annual_yield").has_value());
  for (const auto& [key, value] : later) EXPECT_EQ(today.at(key), value) << key;
}

}  // namespace

namespace {

// A benchmark that never held a unit (a cash too small for one) has no return: its annual
// return is none too, not the calculator's figure of the index's closes beside a benchmark
// return of n/a.
TEST(MakeReportTest, ABenchmarkWithNoReturnHasNoAnnualReturn) {
  test_support::write_backtest_store();
  corvanta::mod::stock::data::SwiftFeed::reset_instance();
  const host::Value result = host::Dict{
      {"summary",
       host::Dict{
           {"start_date", "2020-01-08"}, {"end_date", "2020-01-09"}, {"starting_value", 1.0}, {"trades", int64_t{0}}}},
      {"portfolio", run_days({{"2020-01-08", 1.0}, {"2020-01-09", 1.0}})},
      {"trades", host::List{}}};
  const host::Value config = host::Dict{{"base", host::Dict{{"benchmark", "000001.SZ"}}}};
  const corvanta::run::Report report = corvanta::run::make_report(result, std::nullopt, config, 0.0);
  EXPECT_TRUE(report.summary.at("benchmark_total_returns").is_none());
  EXPECT_TRUE(report.summary.at("benchmark_annualized_returns").is_none());
  // With the portfolio's values it is that return annualised.
  const corvanta::run::Report held = corvanta::run::make_report(result, std::vector<double>{1.0, 1.01}, config, 0.0);
  EXPECT_NEAR(held.summary.at("benchmark_annualized_returns").as_float(), std::pow(1.01, 250.0 / 2) - 1, 0.5e-4);
}

}  // namespace

namespace {

// The run's result of `values`, over their days or over a period of its own.
host::Value result_of(const std::vector<std::pair<std::string, double>>& values, double starting_value,
                      std::optional<std::pair<std::string, std::string>> period = std::nullopt) {
  if (!period) period = {values.front().first, values.back().first};
  host::List days;
  for (const auto& [date, value] : values) {
    days.push_back(
        host::Dict{{"date", host::Value(date)}, {"total_value", host::Value(value)}, {"cash", host::Value(value)}});
  }
  return host::Dict{{"summary", host::Dict{{"start_date", host::Value(period->first)},
                                           {"end_date", host::Value(period->second)},
                                           {"starting_value", host::Value(starting_value)},
                                           {"trades", int64_t{0}}}},
                    {"portfolio", days},
                    {"trades", host::List{}}};
}

host::Value config_of(host::Value benchmark) { return host::Dict{{"base", host::Dict{{"benchmark", benchmark}}}}; }

// The chart's drawdowns are searched on the values the summary's drawdown measures: the
// starting value at the close of the calendar's day before the first, then the run's. A
// run whose first day lost showed that loss as its drawdown beside a MaxDD line of no
// drawdown. A run from the calendar's first day starts from the calendar day before it:
// its first day's loss was left out of its measures, though not of its total return.
TEST(MakeReportTest, TheChartStartsFromTheDayTheMeasuresStartFrom) {
  test_support::write_backtest_store();
  corvanta::mod::stock::data::SwiftFeed::reset_instance();
  struct Case {
    std::vector<std::pair<std::string, double>> values;
    host::Timestamp starting_day;
    double max_drawdown;
  };
  const Case cases[] = {
      {{{"2020-01-03", 999900}, {"2020-01-06", 999900}}, host::Timestamp::of(2020, 1, 2), 0.0001},
      {{{"2020-01-02", 999900}, {"2020-01-03", 999900}}, host::Timestamp::of(2020, 1, 1), 0.0001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.values.front().first);
    const host::Value result = result_of(c.values, 1000000);
    const Report report = corvanta::run::make_report(result, std::nullopt, config_of(host::None), 0.0);
    EXPECT_DOUBLE_EQ(report.summary.at("max_drawdown").as_float(), c.max_drawdown);
    EXPECT_EQ(report.starting_day, c.starting_day);
    const ztquant::ResultDict tables = corvanta::run::result_tables(result, report, "s");
    auto start = tables.find("portfolio_start");
    ASSERT_NE(start, tables.end());
    const host::Frame& row = std::get<host::Frame>(start->second);
    EXPECT_EQ(std::get<std::vector<host::Timestamp>>(row.index().labels()),
              std::vector<host::Timestamp>{c.starting_day});
    EXPECT_EQ(row.column("units").floats(), std::vector<double>{1000000});
    EXPECT_EQ(row.column("unit_net_value").floats(), std::vector<double>{1.0});
    // The same values from the same start: the same annual return wherever the calendar starts.
    EXPECT_DOUBLE_EQ(report.summary.at("annualized_returns").as_float(), -0.0124);
  }
}

// The benchmark's closes start the day before the run where the calendar has one, and
// the text says where they start: a run from the calendar's first day has no close of the
// benchmark on the day before, whose figures then start at its first close.
TEST(MakeReportTest, TheTextSaysWhereTheBenchmarksClosesStart) {
  test_support::write_backtest_store();
  corvanta::mod::stock::data::SwiftFeed::reset_instance();
  struct Case {
    std::vector<std::pair<std::string, double>> values;
    const char* start;
  } cases[] = {
      {{{"2020-01-03", 1000000}, {"2020-01-06", 1010000}}, "the day before the run"},
      {{{"2020-01-02", 1000000}, {"2020-01-03", 1010000}}, "the run's first day"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.values.front().first);
    const std::string text =
        corvanta::run::make_report(result_of(c.values, 1000000), std::nullopt, config_of("000001.SZ"), 0.0).text;
    EXPECT_NE(text.find(std::string(" (daily closes of 000001.SZ from ") + c.start + ")\n"), std::string::npos) << text;
  }
}

// A period reaching beyond the store's calendar (2020-01-02 to 2020-01-09) runs only its
// days within it, and one outside it none: that passed as a finished run without a word.
TEST(MakeReportTest, TheTextSaysWhereThePeriodLeavesTheStoresCalendar) {
  test_support::write_backtest_store();
  corvanta::mod::stock::data::SwiftFeed::reset_instance();
  struct Case {
    const char* start;
    const char* end;
    std::vector<std::pair<std::string, double>> values;
    const char* note;
  };
  const Case cases[] = {
      {"2020-01-02", "2020-01-09", {{"2020-01-02", 1000000}}, nullptr},
      {"2019-12-30", "2020-01-03", {{"2020-01-02", 1000000}, {"2020-01-03", 1000000}},
       "the run keeps within them"},
      {"2020-01-08", "2020-02-28", {{"2020-01-08", 1000000}, {"2020-01-09", 1000000}},
       "the run keeps within them"},
      {"2030-01-02", "2030-01-31", {}, "none lies in the period, so nothing was run"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.start << " to " << c.end);
    const host::Value result = result_of(c.values, 1000000, std::pair<std::string, std::string>{c.start, c.end});
    const std::string text = corvanta::run::make_report(result, std::nullopt, config_of(host::None), 0.0).text;
    const std::string line =
        c.note ? fmt::format("\nstore             trading days from 2020-01-02 to 2020-01-09: {}\n", c.note) : "\nstore ";
    EXPECT_EQ(text.find(line) != std::string::npos, c.note != nullptr) << text;
  }
}

// A benchmark of which the store holds no close over the run's days leaves every figure
// against it n/a: the text says so in one line, where it passed without a word.
TEST(MakeReportTest, TheTextNamesABenchmarkWithoutData) {
  test_support::write_backtest_store();
  corvanta::mod::stock::data::SwiftFeed::reset_instance();
  struct Case {
    const char* benchmark;
    std::vector<std::pair<std::string, double>> values;
    bool named;
  };
  const Case cases[] = {
      {"000001.SZ", {{"2020-01-07", 1000000}, {"2020-01-08", 1010000}}, false},
      {"NOPE.SZ", {{"2020-01-07", 1000000}, {"2020-01-08", 1010000}}, true},
      // 000002.SZ closes on the 6th only.
      {"000002.SZ", {{"2020-01-07", 1000000}, {"2020-01-08", 1010000}}, true},
      {"000002.SZ", {{"2020-01-06", 1000000}, {"2020-01-07", 1010000}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.benchmark << " from " << c.values.front().first);
    const Report report =
        corvanta::run::make_report(result_of(c.values, 1000000), std::nullopt, config_of(c.benchmark), 0.0);
    const std::string line = fmt::format(
        "\nbenchmark         {} has no close in the store over the period: its figures are n/a\n", c.benchmark);
    EXPECT_EQ(report.text.find(line) != std::string::npos, c.named) << report.text;
  }
}

}  // namespace

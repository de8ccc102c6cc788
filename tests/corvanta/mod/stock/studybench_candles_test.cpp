// The futures candles of the research data API: the reading of the candle length, the
// roads of get_candle_stick_future through a call-recording get_price, the calendar
// periods and period candles against Python's datetime and pandas, the trading minutes,
// the bar-end relabelling and the research module's N-minute candles.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <string>
#include <vector>

#include "corvanta/mod/stock/studybench.hpp"
#include "host/clock.hpp"
#include "host/error.hpp"
#include "support/candle_tables.hpp"
#include "support/expect_error.hpp"
#include "support/fixtures.hpp"
#include "support/price_recorder.hpp"
#include "support/research_store.hpp"

namespace {

namespace sb = corvanta::mod::stock::studybench;
namespace research = corvanta::mod::zentro::research;
using host::ErrorKind;
using host::Timestamp;
using test_support::expect_error;
using test_support::PriceRecorder;
using test_support::RecordedPrices;
using Lines = std::vector<std::string>;

// The text code that most minute tests ask for. It is also the key of its bars in the recorder and
// the first part of an expected call.
constexpr const char* kCode = "RB2310";

// Times in September 2023 only. The 20th, the day most tests use, is a Wednesday, so its week
// starts on Monday the 18th, which the expected week requests rely on.
Timestamp at(int day, int hour, int minute) { return Timestamp::of(2023, 9, day, hour, minute); }

// An empty frame answers before the labels are read, so its index may hold another label type; on
// a frame with rows, std::get throws unless the labels are timestamps.
std::vector<Timestamp> times_of(const host::Frame& frame) {
  if (frame.rows() == 0) return {};
  return std::get<std::vector<Timestamp>>(frame.index().labels());
}

// Comparing text instead of timestamps makes a failed test print readable times. A fraction of a
// second would not show in it.
std::vector<std::string> texts_of(const std::vector<Timestamp>& times) {
  std::vector<std::string> out;
  for (Timestamp time : times) out.push_back(time.strftime("%Y-%m-%d %H:%M:%S"));
  return out;
}
std::vector<std::string> labels_of(const host::Frame& frame) { return texts_of(times_of(frame)); }

// One-minute bars at the given times; close counts them from 1.
host::Frame bars_at(const std::vector<Timestamp>& times) {
  std::vector<double> close;
  // The values start at 1 and follow the order of the rows, so a test that moves or doubles rows
  // can tell from the close which source row a new one carries.
  for (size_t i = 0; i < times.size(); ++i) close.push_back(static_cast<double>(i + 1));
  return host::Frame(host::Index(times), {host::Column("close", close), host::Column("volume", close)});
}

// Every minute from `first` to `last` of one day.
std::vector<Timestamp> minutes_between(Timestamp first, Timestamp last) {
  std::vector<Timestamp> times;
  // Both ends are included: 09:01 to 11:30 gives 150 bars. A first time after the last gives an
  // empty list.
  for (Timestamp t = first; t <= last; t = t + std::chrono::minutes(1)) times.push_back(t);
  return times;
}

// Throws when the result is none, or when it holds the per-code tables or a panel, so calling it
// also checks the form of the answer. The reference points into the optional passed in; with a
// temporary it is good only until the end of that full expression.
const host::Frame& table_of(const std::optional<sb::CandleResult>& result) {
  return std::get<host::Frame>(result.value());
}

// Fixture of the minute tests: the prices come from the recorder and the time from a hand-set
// clock. The order of the members matters, since each override is built from the member declared
// just before it and is destroyed ahead of it.
class CandleTest : public ::testing::Test {
 protected:
  // Runs once for the whole suite, before its first test, while SetUp runs again for each test.
  static void SetUpTestSuite() { test_support::write_research_store(); }
  // 150 one-minute bars of the morning for kCode. GoogleTest builds a new fixture object for each
  // test, so a test may replace or clear the bars without touching the next one.
  void SetUp() override { recorder_.minutes[kCode] = bars_at(minutes_between(at(20, 9, 1), at(20, 11, 30))); }
  // The afternoon of the day, so that no end time of the tests lies in the future.
  host::ManualClock clock_{at(20, 16, 0)};
  host::ClockOverride clock_in_force_{clock_};
  PriceRecorder recorder_;
  RecordedPrices recorded_{recorder_};
};

// ---- reading the candle length ----------------------------------------------------------

TEST_F(CandleTest, TheCandleLengthTextChoosesTheRoad) {
  // An expected call reads code|start|end|frequency|count|, with None for a missing start. The
  // start, frequency and count show the road taken: "m" and "1m" ask for one 1m bar, "d" and "3d"
  // pass straight on as day lengths with count 0, and "week" asks for daily bars from Monday the
  // 18th to the end of the 20th.
  struct Case {
    std::string fre_step;
    std::string first_call;  // "" when the call is refused before any request
  };
  const std::string minutes = std::string(kCode) + "|None|20230920 10:05|1m|1|";
  for (const Case& c :
       std::vector<Case>{{"m", minutes},
                         {"1m", minutes},
                         {"d", std::string(kCode) + "|None|20230920 10:05|1d|0|"},
                         {"3d", std::string(kCode) + "|None|20230920 10:05|3d|0|"},
                         {"week", std::string(kCode) + "|2023-09-18 00:00:00|2023-09-20 23:59:59|1d|0|"},
                         {"10m", ""},
                         {"2m", ""},
                         {"5M", ""},
                         {"1w", ""}}) {
    SCOPED_TRACE(c.fre_step);
    // The recorder keeps adding to one list, so it is emptied here; otherwise front() would be the
    // first case's call.
    recorder_.calls.clear();
    research::TradeDaysSourceOverride calendar([] { return research::TradeDays{}; });
    const auto result = sb::get_candle_stick_future(sb::Securities(kCode), {"20230920 10:05", c.fre_step});
    // A refused length gives no result and raises nothing: "10m", "2m", "5M" and "1w" end here.
    // The lengths in the loop below raise an error instead.
    EXPECT_EQ(result.has_value(), !c.first_call.empty());
    EXPECT_EQ(recorder_.calls.empty() ? "" : recorder_.calls.front(), c.first_call);
  }
  // These texts get as far as being read as a number, and that fails. Case and spaces count:
  // "Week" and " week" are not taken for "week".
  for (const std::string fre_step : {"Week", " week", "5m ", "x5m"}) {
    const std::string message = expect_error(
        [&] {
          sb::get_candle_stick_future(sb::Securities(kCode), {"20230920", fre_step});
        },
        ErrorKind::ValueError);
    // The message quotes the text without its last character, whatever that character is: "x5m"
    // gives 'x5', "Week" gives 'Wee' and "5m " gives '5m'.
    EXPECT_EQ(message, "invalid literal for int() with base 10: '" + fre_step.substr(0, fre_step.size() - 1) + "'");
  }
  // No securities, or a negative count, whatever the length: none, before any request.
  recorder_.calls.clear();
  EXPECT_FALSE(sb::get_candle_stick_future(std::nullopt, {"20230920", "5m"}).has_value());
  // "week" is a length that the first table accepts, so the missing result here comes from the
  // count of -1 and not from the length.
  sb::CandleOptions negative{"20230920", "week"};
  negative.bar_count = -1;
  EXPECT_FALSE(sb::get_candle_stick_future(sb::Securities(kCode), negative).has_value());
  EXPECT_TRUE(recorder_.calls.empty());
}

// ---- the minute road ----------------------------------------------------------------------

struct MinuteCase {
  std::string name;
  std::string fre_step;
  std::string end;
  // 0 stands for no count given; the complete candles are then requested with count 0 too.
  int64_t bar_count;
  // The whole list of requests in their order, so one request too many fails the case as well.
  Lines calls;
  Lines labels;
};

// The road first asks for as many one-minute bars as the candle has minutes and looks for the
// newest whose minute is a multiple of the length. For 5m at 10:03 the bars run from 09:59 to
// 10:03 and the boundary is 10:00. The newest bar lies past it, so that bar fills one of the 3
// places and 3 - 1 = 2 candles are requested up to 10:00:00. At 10:05 the newest bar is itself the
// boundary, and one request brings all 3.
TEST_F(CandleTest, TheMinuteRoadFindsTheNewestBoundary) {
  const std::string c = kCode;
  const std::vector<MinuteCase> cases{
      {"open candle: two candles up to 10:00, then the 10:03 bar",
       "5m",
       "20230920 10:03",
       3,
       {c + "|None|20230920 10:03|1m|5|", c + "|None|20230920 10:03|1m|1|", c + "|None|20230920 10:00:00|5m|2|"},
       {"2023-09-20 09:55:00", "2023-09-20 10:00:00", "2023-09-20 10:03:00"}},
      {"the newest bar closes a candle: one direct request",
       "5m",
       "20230920 10:05",
       3,
       {c + "|None|20230920 10:05|1m|5|", c + "|None|20230920 10:05|5m|3|"},
       {"2023-09-20 09:55:00", "2023-09-20 10:00:00", "2023-09-20 10:05:00"}},
      {"one candle wanted: the newest one-minute bar",
       "5m",
       "20230920 10:03",
       1,
       {c + "|None|20230920 10:03|1m|5|", c + "|None|20230920 10:03|1m|1|"},
       {"2023-09-20 10:03:00"}},
      {"no count: every complete candle up to the boundary, then the newest bar",
       "30m",
       "20230920 10:03",
       0,
       {c + "|None|20230920 10:03|1m|30|", c + "|None|20230920 10:03|1m|1|", c + "|None|20230920 10:00:00|30m|0|"},
       {"2023-09-20 09:30:00", "2023-09-20 10:00:00", "2023-09-20 10:03:00"}},
      {"60 minutes at 10:20: the boundary is 10:00",
       "60m",
       "20230920 10:20",
       2,
       {c + "|None|20230920 10:20|1m|60|", c + "|None|20230920 10:20|1m|1|", c + "|None|20230920 10:00:00|60m|1|"},
       {"2023-09-20 10:00:00", "2023-09-20 10:20:00"}},
      {"60 minutes whose minute 0 is the oldest of the 60: still an open candle",
       "60m",
       "20230920 10:59",
       2,
       {c + "|None|20230920 10:59|1m|60|", c + "|None|20230920 10:59|1m|1|", c + "|None|20230920 10:00:00|60m|1|"},
       {"2023-09-20 10:00:00", "2023-09-20 10:59:00"}},
      {"one-minute candles: every minute is a boundary",
       "1m",
       "20230920 10:03",
       2,
       {c + "|None|20230920 10:03|1m|1|", c + "|None|20230920 10:03|1m|2|"},
       {"2023-09-20 10:02:00", "2023-09-20 10:03:00"}},
  };
  for (const MinuteCase& m : cases) {
    SCOPED_TRACE(m.name);
    recorder_.calls.clear();
    sb::CandleOptions options{m.end, m.fre_step};
    options.bar_count = m.bar_count;
    const auto result = sb::get_candle_stick_future(sb::Securities(kCode), options);
    EXPECT_EQ(recorder_.calls, m.calls);
    // The labels check how the pieces are joined: complete candles in time order, then the newest
    // one-minute bar under its own time as the open candle.
    EXPECT_EQ(labels_of(table_of(result)), m.labels);
  }
}

// Without a boundary among the fetched bars there is nothing to split at, so the full count goes
// out in one request with the caller's end text unchanged.
TEST_F(CandleTest, SixtyMinutesWithoutMinuteZeroAskForTheCandlesDirectly) {
  // 10:00 is missing: none of the last 60 minutes up to 10:05 is a minute 0.
  std::vector<Timestamp> times = minutes_between(at(20, 9, 1), at(20, 9, 59));
  // This makes 59 + 5 = 64 bars. The last 60 of them start at 09:05, so 09:00 is out of reach as
  // well and the search for a minute 0 finds nothing.
  for (Timestamp t : minutes_between(at(20, 10, 1), at(20, 10, 5))) times.push_back(t);
  recorder_.minutes[kCode] = bars_at(times);
  sb::CandleOptions options{"20230920 10:05", "60m"};
  options.bar_count = 2;
  sb::get_candle_stick_future(sb::Securities(kCode), options);
  EXPECT_EQ(recorder_.calls, (Lines{std::string(kCode) + "|None|20230920 10:05|1m|60|",
                                    std::string(kCode) + "|None|20230920 10:05|60m|2|"}));
}

TEST_F(CandleTest, AnEndInTheFutureIsCappedOnTheMinuteRoadOnly) {
  // The half minute is there on purpose: the capped end must be 10:03:00, with the seconds cut
  // off.
  host::ManualClock morning(Timestamp::of(2023, 9, 20, 10, 3, 30));
  // Takes over from the fixture's clock at 16:00 until the end of this test. Being a local object,
  // it goes away before the fixture's own override does.
  host::ClockOverride morning_in_force(morning);
  research::TradeDaysSourceOverride calendar([] { return research::TradeDays{at(20, 0, 0)}; });
  sb::CandleOptions options{"20230921", "5m"};
  options.bar_count = 1;
  sb::get_candle_stick_future(sb::Securities(kCode), options);
  // The asked end, 21 September, lies after the clock's time, so the request carries the clock's
  // minute as a full date and time in place of the caller's text.
  EXPECT_EQ(recorder_.calls.front(), std::string(kCode) + "|None|20230920 10:03:00|1m|5|");
  recorder_.calls.clear();
  sb::get_candle_stick_future(sb::Securities(kCode), {"20230921", "1d"});
  // The day road hands on the future end exactly as written; the week road below turns it into the
  // last second of the 21st, also without a cap.
  EXPECT_EQ(recorder_.calls, Lines{std::string(kCode) + "|None|20230921|1d|0|"});
  recorder_.calls.clear();
  sb::get_candle_stick_future(sb::Securities(kCode), {"20230921", "week"});
  EXPECT_EQ(recorder_.calls, Lines{std::string(kCode) + "|2023-09-18 00:00:00|2023-09-21 23:59:59|1d|0|"});
}

// With a list, the candle and one-minute tables are joined code by code. The second code has
// candles but no one-minute bars, which shows that a code without an open bar keeps its complete
// candles.
TEST_F(CandleTest, TheJoinedRoadForAListAndATextCode) {
  recorder_.minutes["RB2311"] = recorder_.minutes[kCode];
  // RB2311 must still have entries in minutes, since the recorder answers its 5m request with
  // candles up to 10:00 even though its one-minute bars are withheld.
  recorder_.no_minutes.insert("RB2311");
  const sb::Codes codes{kCode, "RB2311"};
  sb::CandleOptions options{"20230920 10:03", "5m"};
  options.bar_count = 3;
  const sb::CandleResult mapping = sb::get_candle_stick_future(sb::Securities(codes), options).value();
  const auto& tables = std::get<sb::CodeTables>(mapping);
  // ASSERT and not EXPECT, because the lines below index both tables and a shorter list would be
  // read past its end.
  ASSERT_EQ(tables.size(), 2u);
  EXPECT_EQ(labels_of(tables[0].second), (Lines{"2023-09-20 09:55:00", "2023-09-20 10:00:00", "2023-09-20 10:03:00"}));
  // No one-minute data: its complete candles alone.
  EXPECT_EQ(labels_of(tables[1].second), (Lines{"2023-09-20 09:55:00", "2023-09-20 10:00:00"}));
  // The boundary comes from the first code alone; the inner requests never ask for a panel.
  EXPECT_EQ(recorder_.calls.front(), std::string(kCode) + "|None|20230920 10:03|1m|5|");
  // The same options run again as a panel. The last request names both codes, joined by a comma,
  // and asks for 3 - 1 = 2 candles up to the boundary 10:00:00.
  options.is_panel = true;
  recorder_.calls.clear();
  const sb::CandleResult panel = sb::get_candle_stick_future(sb::Securities(codes), options).value();
  ASSERT_TRUE(std::holds_alternative<sb::Panel>(panel));
  EXPECT_EQ(std::get<sb::Panel>(panel).minor_axis, codes);
  EXPECT_EQ(recorder_.calls.back(), std::string(kCode) + ",RB2311|None|20230920 10:00:00|5m|2|");
  // A text code: a table, is_panel or not.
  const auto text = sb::get_candle_stick_future(sb::Securities(kCode), options);
  EXPECT_EQ(labels_of(table_of(text)), labels_of(tables[0].second));
}

// Having no bars is not the same as being refused: the result has a value. A text code gets a
// table without rows, and a list keeps one entry for each code, with an empty table in it.
TEST_F(CandleTest, NoOneMinuteBarGivesAnEmptyResult) {
  recorder_.minutes.clear();
  sb::CandleOptions options{"20230920 10:03", "5m"};
  EXPECT_EQ(table_of(sb::get_candle_stick_future(sb::Securities(kCode), options)).rows(), 0u);
  const auto mapping = sb::get_candle_stick_future(sb::Securities(sb::Codes{kCode, "RB2311"}), options).value();
  const auto& tables = std::get<sb::CodeTables>(mapping);
  ASSERT_EQ(tables.size(), 2u);
  EXPECT_EQ(tables[0].second.rows() + tables[1].second.rows(), 0u);
}

// ---- calendar periods -----------------------------------------------------------------------

using PeriodFunction = sb::Periods (*)(std::string_view, int64_t);

// Whatever is neither "week" nor "month" goes to the year function, so a further kind needs its
// own branch here. The three functions must share the exact signature of PeriodFunction.
sb::Periods periods_of(const std::string& kind, const std::string& dtstr, int64_t n) {
  const PeriodFunction function = kind == "week"    ? sb::get_wek_interval
                                  : kind == "month" ? sb::get_mon_interval
                                                    : sb::get_yea_interval;
  return function(dtstr, n);
}

// Periods come oldest first, and the newest stops at the given date instead of its calendar end.
// The number is the distance in days from the first to the last date: 30 December to 5 January
// gives 6, and a period of one day gives 0. A time of day in the text changes nothing, and a week
// count of 0 still gives the current week.
TEST(CalendarPeriods, TheWorkedExamples) {
  struct Case {
    std::string kind;
    std::string dtstr;
    int64_t n;
    sb::Periods periods;
  };
  const std::vector<Case> cases{
      {"week",
       "20200115",
       3,
       {{"2019-12-30 00:00:00", "2020-01-05 23:59:59", 6},
        {"2020-01-06 00:00:00", "2020-01-12 23:59:59", 6},
        {"2020-01-13 00:00:00", "2020-01-15 23:59:59", 2}}},
      {"week",
       "20200101 09:30",
       2,
       {{"2019-12-23 00:00:00", "2019-12-29 23:59:59", 6}, {"2019-12-30 00:00:00", "2020-01-01 23:59:59", 2}}},
      {"week", "20200119", 1, {{"2020-01-13 00:00:00", "2020-01-19 23:59:59", 6}}},
      {"week", "20200113", 0, {{"2020-01-13 00:00:00", "2020-01-13 23:59:59", 0}}},
      {"month",
       "20200315",
       3,
       {{"2020-01-01 00:00:00", "2020-01-31 23:59:59", 30},
        {"2020-02-01 00:00:00", "2020-02-29 23:59:59", 28},
        {"2020-03-01 00:00:00", "2020-03-15 23:59:59", 14}}},
      {"month",
       "20210201 15:00",
       3,
       {{"2020-12-01 00:00:00", "2020-12-31 23:59:59", 30},
        {"2021-01-01 00:00:00", "2021-01-31 23:59:59", 30},
        {"2021-02-01 00:00:00", "2021-02-01 23:59:59", 0}}},
      {"month",
       "20190331",
       2,
       {{"2019-02-01 00:00:00", "2019-02-28 23:59:59", 27}, {"2019-03-01 00:00:00", "2019-03-31 23:59:59", 30}}},
      {"year",
       "20190630",
       2,
       {{"2018-01-01 00:00:00", "2018-12-31 23:59:59", 364}, {"2019-01-01 00:00:00", "2019-06-30 23:59:59", 180}}},
      {"year",
       "20200101",
       3,
       {{"2018-01-01 00:00:00", "2018-12-31 23:59:59", 364},
        {"2019-01-01 00:00:00", "2019-12-31 23:59:59", 364},
        {"2020-01-01 00:00:00", "2020-01-01 23:59:59", 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind + " " + c.dtstr);
    EXPECT_EQ(periods_of(c.kind, c.dtstr, c.n), c.periods);
  }
  // Month 13 is refused by the week function, and a text with a year alone by the month function.
  expect_error([] { sb::get_wek_interval("20201340", 2); }, ErrorKind::ValueError);
  expect_error([] { sb::get_mon_interval("2020", 2); }, ErrorKind::ValueError);
  // A count that reaches back before the year 1, or past ten thousand years of periods.
  EXPECT_EQ(sb::get_yea_interval("20200101", 2020).front().date_from, "0001-01-01 00:00:00");
  // 2020 yearly periods ending in 2020 start in year 1, the first year Python's datetime knows.
  // One more would need year 0.
  expect_error([] { sb::get_yea_interval("20200101", 2021); }, ErrorKind::OverflowError, "date value out of range");
  // The largest possible count must end in an error; building the periods one by one would run out
  // of time or memory first.
  expect_error([] { sb::get_wek_interval("20200101", INT64_MAX); }, ErrorKind::OverflowError);
}

// Dates of 1990 to 2100 against the periods that scripts/fixtures/candle_tables.py made
// with Python's datetime and calendar.monthrange.
TEST(CalendarPeriods, AgreeWithPythonsCalendar) {
  const auto cases = nlohmann::json::parse(test_support::read_fixture("research/periods.json"));
  // The loop below passes without a single check when the list is empty, so a cut-down fixture has
  // to fail here.
  ASSERT_GT(cases.size(), 1000u);
  for (const auto& c : cases) {
    sb::Periods expected;
    // A case is an array of kind, date text, count and periods; a period is an array of start, end
    // and day number.
    for (const auto& p : c[3])
      expected.push_back({p[0].get<std::string>(), p[1].get<std::string>(), p[2].get<int64_t>()});
    const std::string kind = c[0].get<std::string>();
    const std::string dtstr = c[1].get<std::string>();
    // ASSERT stops at the first difference, so one broken rule does not print a failure for each
    // of the many cases.
    ASSERT_EQ(periods_of(kind, dtstr, c[2].get<int64_t>()), expected) << kind << " " << dtstr << " " << c[2];
  }
}

// ---- the aggregation rule -------------------------------------------------------------------

host::Frame week_bars(std::vector<double> open, std::vector<double> high) {
  // Monday 6 to Friday 10 January 2020, cut to the number of opens given. There are five days and
  // five values in the fixed lists, so open may hold at most five.
  std::vector<Timestamp> days;
  for (int d = 6; d <= 10; ++d) days.push_back(Timestamp::of(2020, 1, d));
  days.resize(open.size());
  auto column = [&](const std::string& name, std::vector<double> values) {
    // Cuts this column to the same length as the index. The values come in by copy, so the
    // caller's list keeps its size.
    values.resize(open.size());
    return host::Column(name, values);
  };
  return host::Frame(host::Index(days),
                     {column("open", open), column("close", {11, 12, 13, 14, 15}), column("high", high),
                      column("low", {9, 10, 11, 12, 13}), column("volume", {100, 100, 100, 100, 100}),
                      column("prev_close", {1, 2, 3, 4, 5})});
}

// The values are chosen to give each rule a different result: the first open 10, the last close
// 15, the highest high 16, the lowest low 9 and the volumes added to 500. In the case with gaps,
// open is taken by position, so a missing first value stays missing, while the highest high passes
// over the gap and gives 15.
TEST(GeneratePdData, TheAggregationTable) {
  const double nan = std::nan("");
  struct Case {
    std::string name;
    host::Frame bars;
    sb::Fields fields;
    Lines columns;
    std::vector<double> values;
  };
  const host::Frame week = week_bars({10, 11, 12, 13, 14}, {12, 13, 14, 15, 16});
  const std::vector<Case> cases{
      {"a week",
       week,
       {"open", "close", "high", "low", "volume"},
       {"open", "close", "high", "low", "volume"},
       {10, 15, 16, 9, 500}},
      {"the order of the list", week, {"close", "open", "volume"}, {"close", "open", "volume"}, {15, 10, 500}},
      {"unrecognised names", week, {"prev_close", "Close", "pos_change"}, {}, {}},
      {"no names", week, {}, {}, {}},
      {"one row", week_bars({10}, {12}), {"open", "close", "volume"}, {"open", "close", "volume"}, {10, 11, 100}},
      {"a missing first open stays; a missing high is skipped",
       week_bars({nan, 11, 12, 13, 14}, {12, nan, 14, 15, 13}),
       {"open", "high"},
       {"open", "high"},
       {nan, 15}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const host::Frame candle = sb::generate_pd_data(c.bars, c.fields);
    // One row is expected even when no name is recognised; the candle then has its label and no
    // columns.
    ASSERT_EQ(candle.rows(), 1u);
    // A candle carries the time of its last bar, not the start of its period: the full week is
    // labelled 10 January.
    EXPECT_EQ(times_of(candle), std::vector<Timestamp>{times_of(c.bars).back()});
    EXPECT_EQ(candle.column_names(), c.columns);
    for (size_t i = 0; i < c.values.size(); ++i) {
      const double got = candle.columns()[i].floats()[0];
      // NaN is unequal to itself, so an expected gap needs its own test. The other values must
      // match exactly, without a tolerance.
      EXPECT_TRUE(std::isnan(c.values[i]) ? std::isnan(got) : got == c.values[i]) << c.columns[i];
    }
  }
  // Without bars the answer has neither rows nor columns, although "open" was asked for.
  const host::Frame none = sb::generate_pd_data(week_bars({}, {}), {"open"});
  EXPECT_EQ(none.rows(), 0u);
  EXPECT_TRUE(none.columns().empty());
  // "settle" is a name the aggregation accepts, but these bars have no such column, hence the
  // error. The unrecognised names in the table above, "Close" and "pos_change", are absent from
  // the bars too and are simply dropped.
  expect_error([&] { sb::generate_pd_data(week, {"settle"}); }, ErrorKind::KeyError);
}

// ---- period candles against pandas ------------------------------------------------------------

using test_support::expect_same_table;
using test_support::frame_of_rows;

// An in-memory history source and calendar for the period road through the research
// module's own get_price.
class PeriodCandles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test_support::write_research_store(); }
  // The names must be read first, since frame_of_rows needs them to build the bars.
  void SetUp() override {
    const nlohmann::json& daily = json_["daily"];
    for (const auto& name : daily["fields"]) fields_.push_back(name.get<std::string>());
    bars_ = frame_of_rows(daily["bars"], fields_);
  }

  nlohmann::json json_ = nlohmann::json::parse(test_support::read_fixture("research/candles.json"));
  sb::Fields fields_;
  host::Frame bars_;
  std::vector<std::string> requests_;
  // The lambda reads bars_ at each request and not when it is installed. That matters because the
  // members are built before SetUp has filled the bars.
  research::HistorySourceOverride source_{
      [this](const std::string& code, std::optional<int64_t> start, std::optional<int64_t> end, int64_t count,
             const std::string& frequency, const std::optional<sb::Fields>& fields, bool, const auto&) {
        // Noted before the answer is made, so the tests can count how often the source is asked.
        requests_.push_back(code + " " + frequency);
        // A request without fields gets all columns of the bars; the cut by start, end and count
        // comes afterwards.
        host::Frame table = fields ? bars_.select(*fields) : bars_;
        return test_support::window_of_ns(table, start, end, count);
      }};
  // The trading days are exactly the days that have a bar, again looked up at the time of the
  // call.
  research::TradeDaysSourceOverride calendar_{[this] { return times_of(bars_); }};
};

TEST_F(PeriodCandles, WeekMonthAndYearCandlesAgreeWithPandas) {
  const nlohmann::json& daily = json_["daily"];
  std::vector<std::string> shown;
  for (const auto& name : daily["shown"]) shown.push_back(name.get<std::string>());
  for (const auto& c : daily["cases"]) {
    SCOPED_TRACE(c.dump());
    // The expected rows hold only the shown columns, while the request names all the fields of the
    // bars. A column too many in the answer therefore fails the comparison.
    const host::Frame want = frame_of_rows(c["rows"], shown);
    sb::CandleOptions options{c["end"].get<std::string>(), c["period"].get<std::string>()};
    options.bar_count = c["bar_count"].get<int64_t>();
    options.fields = fields_;  // prev_close among them gives no column
    const auto asked = sb::get_candle_stick_future(sb::Securities("IF2012"), options);
    expect_same_table(table_of(asked), want);
    // Without fields: the recognised names among the bars' columns, in their order.
    options.fields = std::nullopt;
    expect_same_table(table_of(sb::get_candle_stick_future(sb::Securities("IF2012"), options)), want);
  }
  // One request for the whole span, whatever the number of periods.
  requests_.clear();
  sb::CandleOptions options{"20200115", "week"};
  options.bar_count = 3;
  sb::get_candle_stick_future(sb::Securities("IF2012"), options);
  EXPECT_EQ(requests_, Lines{"IF2012 1d"});
}

TEST_F(PeriodCandles, TheNewestPeriodWithoutBarsInTheDictAndTableForms) {
  // IF2101 stops trading on Friday 10 January 2020; the calendar goes on to the 15th.
  const host::Frame full = bars_;
  // Replaces the fixture's source for this test, so that the two codes can end on different days
  // while the calendar stays the same.
  research::HistorySourceOverride source([&](const std::string& code, std::optional<int64_t> start,
                                             std::optional<int64_t> end, int64_t, const std::string&,
                                             const std::optional<sb::Fields>& fields, bool, const auto&) {
    const Timestamp last = code == "IF2101" ? Timestamp::of(2020, 1, 10) : Timestamp::from_ns(*end);
    // Start, end and fields are read without a check, so this source serves only requests that
    // give all three. The period road sends the start and end of its span, and the fields are set
    // in the options below.
    return full.select(*fields).rows_between(Timestamp::from_ns(*start), std::min(last, Timestamp::from_ns(*end)));
  });
  sb::CandleOptions options{"20200115", "week"};
  options.bar_count = 3;
  options.fields = sb::Fields{"close", "volume"};
  const auto mapping = sb::get_candle_stick_future(sb::Securities(sb::Codes{"IF2012", "IF2101"}), options).value();
  const auto& tables = std::get<sb::CodeTables>(mapping);
  ASSERT_EQ(tables.size(), 2u);
  // The three weeks start on 30 December, 6 January and 13 January. Their last bars fall on the
  // 3rd, the 10th and the 15th, which become the labels.
  EXPECT_EQ(labels_of(tables[0].second), (Lines{"2020-01-03 00:00:00", "2020-01-10 00:00:00", "2020-01-15 00:00:00"}));
  // Nothing of IF2101 lies in the week from the 13th, so that week adds no row; it does not appear
  // as an empty candle.
  EXPECT_EQ(labels_of(tables[1].second), (Lines{"2020-01-03 00:00:00", "2020-01-10 00:00:00"}));
  // A text code: the empty newest candle leaves the table empty, and the next period is
  // taken as the first.
  const auto text = sb::get_candle_stick_future(sb::Securities("IF2101"), options);
  EXPECT_EQ(labels_of(table_of(text)), (Lines{"2020-01-03 00:00:00", "2020-01-10 00:00:00"}));
  options.is_panel = true;
  // is_panel has no effect on a single text code, which still gets a table. The same option with a
  // list gives a panel.
  EXPECT_TRUE(std::holds_alternative<host::Frame>(*sb::get_candle_stick_future(sb::Securities("IF2101"), options)));
  EXPECT_TRUE(std::holds_alternative<sb::Panel>(
      *sb::get_candle_stick_future(sb::Securities(sb::Codes{"IF2012", "IF2101"}), options)));
}

// The empty list is handed in directly, because the week function gives one period even for a
// count of 0.
TEST_F(PeriodCandles, DayStepProcessRefusesNoPeriods) {
  expect_error([] { sb::day_step_process("d", {}, sb::Securities("IF2012"), std::nullopt, false, "pre", 1, false); },
               ErrorKind::IndexError);
}

// ---- trading minutes ------------------------------------------------------------------------

TEST_F(CandleTest, TradingMinutesOfTheFirstCode) {
  struct Case {
    std::string name;
    sb::Securities symbol;
    sb::DateArg start;
    std::string end;
    int64_t count;
    std::string call;
    size_t minutes;  // 0: none
  };
  const std::string c = kCode;
  for (const Case& m : std::vector<Case>{
           {"a list: its first code",
            sb::Codes{kCode, "RB2311"},
            {},
            "20230920 10:03",
            3,
            c + "|None|20230920 10:03|1m|3|",
            3},
           {"a start: the whole range, no count", sb::Securities(kCode), "20230920 10:00", "20230920 10:03", 2,
            c + "|20230920 10:00|20230920 10:03|1m|0|", 4},
           {"an empty start is none", sb::Securities(kCode), "", "20230920 10:03", 2, c + "|None|20230920 10:03|1m|2|",
            2},
           {"one minute", sb::Securities(kCode), "20230920 09:01", "20230920 09:01", 5,
            c + "|20230920 09:01|20230920 09:01|1m|0|", 1},
           {"no minute: none", sb::Securities(kCode), {}, "20230919", 5, c + "|None|20230919|1m|5|", 0}}) {
    SCOPED_TRACE(m.name);
    recorder_.calls.clear();
    const auto minutes = sb::get_trade_minutes(m.symbol, m.start, m.end, m.count);
    EXPECT_EQ(recorder_.calls, Lines{m.call});
    // A missing result counts as 0 here. The check below then tells it from an empty list, which
    // is not an accepted answer.
    EXPECT_EQ(minutes ? minutes->size() : 0u, m.minutes);
    if (minutes) {
      EXPECT_FALSE(minutes->empty());
    }
  }
  // With no codes in the list there is no first one to ask for.
  expect_error([] { sb::get_trade_minutes(sb::Codes{}, {}, "20230920", 1); }, ErrorKind::IndexError);
}

// ---- bar-end relabelling ----------------------------------------------------------------------

TEST(OperateIndex, CandleAndOneMinuteLabels) {
  struct Case {
    std::string name;
    std::vector<Timestamp> labels;
    std::string end;
    // In this mode labels do not move. When the last bar is 14:59 and the end allows the close,
    // that bar is repeated at 15:00 and the first row goes, so the number of rows stays the same:
    // closes 1, 2, 3 become 2, 3, 3.
    bool oneminute;
    Lines want;
    std::vector<double> closes;  // the close each new row carries
  };
  const std::vector<Case> cases{
      {"candles of one day",
       {at(20, 9, 34), at(20, 9, 39), at(20, 10, 3), at(20, 11, 29), at(20, 13, 4), at(20, 13, 9)},
       "20230920",
       false,
       {"2023-09-20 09:35:00", "2023-09-20 09:40:00", "2023-09-20 10:03:00", "2023-09-20 11:30:00",
        "2023-09-20 13:05:00", "2023-09-20 13:09:00"},
       {1, 2, 3, 4, 5, 6}},
      {"the close and the next day",
       {at(20, 14, 54), at(20, 14, 59), at(21, 9, 34)},
       "20230921",
       false,
       {"2023-09-20 14:55:00", "2023-09-20 15:00:00", "2023-09-21 09:34:00"},
       {1, 2, 3}},
      {"a last 14:59 at a plain date",
       {at(20, 14, 54), at(20, 14, 59)},
       "20230920",
       false,
       {"2023-09-20 14:55:00", "2023-09-20 15:00:00"},
       {1, 2}},
      {"a last 14:59 at 15:00", {at(20, 14, 59)}, "20230920 15:00", false, {"2023-09-20 15:00:00"}, {1}},
      {"a last 14:59 at 14:59 is still open", {at(20, 14, 59)}, "20230920 14:59", false, {"2023-09-20 14:59:00"}, {1}},
      {"an earlier day's 14:59 at 14:30 is complete",
       {at(19, 14, 59)},
       "20230920 14:30",
       false,
       {"2023-09-19 15:00:00"},
       {1}},
      {"an earlier day's 14:59 at 10:59", {at(19, 14, 59)}, "20230920 10:59", false, {"2023-09-19 15:00:00"}, {1}},
      {"one minute: the closing bar doubled, the first row gone",
       {at(20, 14, 57), at(20, 14, 58), at(20, 14, 59)},
       "20230920 15:00",
       true,
       {"2023-09-20 14:58:00", "2023-09-20 14:59:00", "2023-09-20 15:00:00"},
       {2, 3, 3}},
      {"one minute: another last row",
       {at(20, 14, 57), at(20, 14, 58)},
       "20230920 15:00",
       true,
       {"2023-09-20 14:57:00", "2023-09-20 14:58:00"},
       {1, 2}},
      {"one minute: the close not allowed",
       {at(20, 14, 58), at(20, 14, 59)},
       "20230920 14:59",
       true,
       {"2023-09-20 14:58:00", "2023-09-20 14:59:00"},
       {1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const host::Frame relabelled = sb::operate_index(bars_at(c.labels), c.end, c.oneminute);
    EXPECT_EQ(labels_of(relabelled), c.want);
    // The labels alone would not show whether a row had taken its neighbour's values; the closes
    // do.
    EXPECT_EQ(relabelled.column("close").floats(), c.closes);
  }
  const host::Frame empty(host::Index(std::vector<Timestamp>{}), {host::Column("close", std::vector<double>{})});
  // Both modes look at the last row, so a frame without rows has to pass through each of them.
  for (bool oneminute : {false, true}) EXPECT_EQ(sb::operate_index(empty, "20230920", oneminute).rows(), 0u);
  // The times must rise strictly: a repeated label is refused just like one that goes back.
  for (const std::vector<Timestamp>& bad :
       {std::vector<Timestamp>{at(20, 9, 35), at(20, 9, 35)}, std::vector<Timestamp>{at(20, 9, 40), at(20, 9, 35)}}) {
    expect_error([&] { sb::operate_index(bars_at(bad), "20230920"); }, ErrorKind::ValueError);
  }
}

// ---- minute_step_process -----------------------------------------------------------------------

TEST_F(CandleTest, MinuteStepProcessAsksForTheOpenCandleByItsMinutes) {
  const std::string c = kCode;
  // 10:07: the walk meets 10:07 and 10:06, and the boundary 10:05 with the counter at 3.
  const sb::CandleResult open = sb::minute_step_process(sb::Securities(kCode), "5m", std::nullopt, false, "pre",
                                                        "20230920 10:07", 5, 3, "m", false);
  EXPECT_EQ(recorder_.calls,
            (Lines{c + "|None|20230920 10:07|1m|5|", c + "|None|20230920 10:07|1m|5|",
                   c + "|2023-09-20 10:03:00|2023-09-20 10:07:00|3m|0|", c + "|None|2023-09-20 10:04:00|5m|2|"}));
  // The complete candles end at 10:04 (the research module labels that open group by its
  // last bar, which moves to 10:05); the open candle's 10:07 row comes last.
  EXPECT_EQ(labels_of(std::get<host::Frame>(open)),
            (Lines{"2023-09-20 10:00:00", "2023-09-20 10:05:00", "2023-09-20 10:07:00"}));
  // 10:05: the only boundary is the newest minute, so no open candle.
  recorder_.calls.clear();
  const sb::CandleResult whole = sb::minute_step_process(sb::Securities(kCode), "5m", std::nullopt, false, "pre",
                                                         "20230920 10:05", 5, 3, "m", false);
  // Even without an open candle the request is for 2 and not 3, so two rows come back; the end
  // text is passed on as given.
  EXPECT_EQ(recorder_.calls, (Lines{c + "|None|20230920 10:05|1m|5|", c + "|None|20230920 10:05|5m|2|"}));
  EXPECT_EQ(labels_of(std::get<host::Frame>(whole)), (Lines{"2023-09-20 10:00:00", "2023-09-20 10:05:00"}));
  // A list without a usable open candle comes back as fetched; a step of 0 divides by zero.
  recorder_.calls.clear();
  const sb::CandleResult listed =
      sb::minute_step_process(sb::Codes{kCode}, "5m", std::nullopt, false, "pre", "20230920 10:05", 5, 3, "m", false);
  EXPECT_EQ(labels_of(std::get<sb::CodeTables>(listed).front().second),
            (Lines{"2023-09-20 10:00:00", "2023-09-20 10:05:00"}));
  expect_error(
      [] {
        // The text still says "5m", so the error shows that the separate step number is what the
        // walk divides by.
        sb::minute_step_process(sb::Securities(kCode), "5m", std::nullopt, false, "pre", "20230920 10:07", 0, 3, "m",
                                false);
      },
      ErrorKind::ZeroDivisionError);
}

}  // namespace

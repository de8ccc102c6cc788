/*
 * Checks the trade-day lookups, the minute candles and the price queries of the research module.
 * The calendar and the price history come from override objects that a test or its fixture holds,
 * so a test decides which days and bars exist. A price query goes through `get_price` to the
 * fixture's source, which notes the request and answers with a window of bars, and the test
 * compares both the table that comes back and the requests noted. The expected candles come from a
 * JSON fixture, while the expected windows by count are cut from candles of the longer history.
 */
#include "corvanta/mod/zentro/research/studybench.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <string>
#include <vector>

#include "host/error.hpp"
#include "support/candle_tables.hpp"
#include "support/expect_error.hpp"
#include "support/fixtures.hpp"
#include "support/price_recorder.hpp"

namespace {

namespace research = corvanta::mod::zentro::research;
using host::Timestamp;

Timestamp day(int d) { return Timestamp::of(2020, 1, d); }

// Both forms over a calendar of 2, 3, 6, 7 January: bounds of any time of day, both
// included; the last `count` days up to a date.
TEST(GetTradeDays, BothFormsOverTheInstalledCalendar) {
  // The gap on 4 and 5 January lets a bound fall between two trade days.
  research::TradeDaysSourceOverride calendar([] { return research::TradeDays{day(2), day(3), day(6), day(7)}; });
  struct Range {
    Timestamp start;
    Timestamp end;
    research::TradeDays days;
  };
  // A start at 15:00 on 2 January still takes in 2 January, because bounds count by their date. A
  // range past the calendar, or one whose end lies before its start, gives an empty list rather
  // than an error.
  for (const Range& r : std::vector<Range>{{day(3), day(6), {day(3), day(6)}},
                                           {Timestamp::of(2020, 1, 2, 15), day(4), {day(2), day(3)}},
                                           {day(8), day(9), {}},
                                           {day(6), day(3), {}}}) {
    EXPECT_EQ(research::get_trade_days(r.start, r.end), r.days);
  }
  struct Count {
    Timestamp end;
    int64_t count;
    research::TradeDays days;
  };
  // Five days up to 5 January gives two, 2 and 3 January, since a count larger than what the
  // calendar holds is cut short. A count of zero is valid and empty; the negative one below is an
  // error.
  for (const Count& c : std::vector<Count>{
           {day(6), 2, {day(3), day(6)}}, {day(5), 5, {day(2), day(3)}}, {day(1), 3, {}}, {day(7), 0, {}}}) {
    EXPECT_EQ(research::get_trade_days_until(c.end, c.count), c.days);
  }
  test_support::expect_error([] { research::get_trade_days_until(day(7), -1); }, host::ErrorKind::ValueError);
}

// ---- price histories ----------------------------------------------------------------

using Fields = std::vector<std::string>;

using test_support::expect_same_table;
using test_support::frame_of_rows;

std::vector<Timestamp> times_of(const host::Frame& frame) { return test_support::row_times(frame); }

// The research module's candles of one-minute bars, against pandas (made by
// scripts/fixtures/candle_tables.py): sessions with a 10:15 pause, a lunch break and
// night sessions (one past midnight) grouped by their closing bars, and a break-free
// session that pandas' right-closed, right-labelled resample groups the same way.
TEST(MinuteCandles, AgreeWithPandas) {
  const auto json = nlohmann::json::parse(test_support::read_fixture("research/candles.json"));
  Fields fields;
  // The column order is read once, from "minutes", and serves both parts, so the rows of
  // "unbroken" must list their values in the same order.
  for (const auto& name : json["minutes"]["fields"]) fields.push_back(name.get<std::string>());
  for (const char* part : {"minutes", "unbroken"}) {
    const host::Frame bars = frame_of_rows(json[part]["bars"], fields);
    // The key of an entry is the candle length in minutes, written as text.
    for (const auto& [step, candles] : json[part]["candles"].items()) {
      SCOPED_TRACE(std::string(part) + " " + step);
      expect_same_table(research::minute_candles(bars, std::stoi(step)), frame_of_rows(candles, fields));
    }
  }
  // An empty table passes if this call does not throw. The next line shows that a step of zero is
  // refused even when there are no rows to group.
  research::minute_candles(host::Frame(host::Index(std::vector<Timestamp>{}), {}), 5);
  test_support::expect_error([] { research::minute_candles(host::Frame(), 0); }, host::ErrorKind::ValueError);
}

// An in-memory source that notes its requests: the one-minute bars of the sessions for
// "RB2310" and "RB2311", or daily bars of 2, 3, 6 January for a "d" frequency.
class GetPrice : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto json = nlohmann::json::parse(test_support::read_fixture("research/candles.json"));
    for (const auto& name : json["minutes"]["fields"]) fields_.push_back(name.get<std::string>());
    minutes_ = frame_of_rows(json["minutes"]["bars"], fields_);
  }
  Fields fields_;
  host::Frame minutes_;
  std::vector<std::string> requests_;
  // Declared after the members its lambda uses, so it is built last and destroyed first. The
  // lambda reads `minutes_` when it is called, which is why SetUp can fill the bars after the
  // source is installed.
  research::HistorySourceOverride source_{[this](const std::string& code, std::optional<int64_t> start,
                                                 std::optional<int64_t> end, int64_t count,
                                                 const std::string& frequency, const std::optional<Fields>& fields,
                                                 bool, const std::optional<std::string>&) {
    // The note is taken before the answer, as code, frequency and count: "RB2310 3d 0".
    requests_.push_back(code + " " + frequency + " " + std::to_string(count));
    // `back()` needs text that is not empty; RefusedQueries checks that an empty frequency does
    // not get this far.
    if (frequency.back() == 'd') {
      const host::Frame days(host::Index(std::vector<Timestamp>{day(2), day(3), day(6)}),
                             {host::Column("close", std::vector<double>{1, 2, 3})});
      return test_support::window_of_ns(days, start, end, count);
    }
    return test_support::window_of_ns(fields ? minutes_.select(*fields) : minutes_, start, end, count);
  }};
};

TEST_F(GetPrice, FormsAndWindows) {
  research::PriceQuery query;
  query.securities = "RB2310";
  query.end_date = "2020-01-06";
  query.fre_step = "1d";
  EXPECT_EQ(times_of(std::get<host::Frame>(research::get_price(query))),
            (std::vector<Timestamp>{day(2), day(3), day(6)}));
  // With no start, the count reaches back from the end: two bars up to 6 January are 3 and 6
  // January.
  query.bar_count = 2;
  EXPECT_EQ(times_of(std::get<host::Frame>(research::get_price(query))), (std::vector<Timestamp>{day(3), day(6)}));
  query.start_date = "2020-01-03";
  query.end_date = "2020-01-05";
  // A count of zero leaves the range in charge. Of the three daily bars just 3 January lies within
  // 3 to 5 January, and "3d" reaches the source as it was written.
  query.bar_count = 0;
  query.fre_step = "3d";
  EXPECT_EQ(times_of(std::get<host::Frame>(research::get_price(query))), std::vector<Timestamp>{day(3)});
  EXPECT_EQ(requests_.back(), "RB2310 3d 0");
  // A list: a table per code, a code named twice once; the panel with is_panel.
  query.securities = std::vector<std::string>{"RB2311", "RB2310", "RB2311"};
  const auto tables = std::get<corvanta::mod::zentro::utils::CodeTables>(research::get_price(query));
  ASSERT_EQ(tables.size(), 2u);
  EXPECT_EQ(tables[0].first, "RB2311");
  EXPECT_EQ(tables[1].first, "RB2310");
  query.is_panel = true;
  EXPECT_EQ(std::get<corvanta::mod::zentro::utils::Panel>(research::get_price(query)).minor_axis,
            (std::vector<std::string>{"RB2311", "RB2310"}));
}

// Candles of N minutes by count read back only as far as they need, and give what the
// whole history's candles end with; by range, the range's candles.
TEST_F(GetPrice, MinuteCandlesByCountAndByRange) {
  const host::Frame all = research::minute_candles(minutes_, 30);
  research::PriceQuery query;
  query.securities = "RB2310";
  query.end_date = "2023-09-20 11:00";
  query.fre_step = "30m";
  query.fields = Fields{"open", "close", "volume"};
  // The bars are cut at the query's end before they are grouped, so a last candle still open at
  // 11:00 is built from the same minutes on both sides.
  const host::Frame upto = research::minute_candles(
      minutes_.select(*query.fields).rows_between(Timestamp::from_ns(INT64_MIN), Timestamp::of(2023, 9, 20, 11)), 30);
  // A count beyond the candles there are, which the `min` below allows for, gives as many as
  // exist.
  for (int64_t count : {1, 3, 12, 40}) {
    SCOPED_TRACE(count);
    query.bar_count = count;
    const host::Frame got = std::get<host::Frame>(research::get_price(query));
    ASSERT_EQ(got.rows(), std::min<size_t>(count, upto.rows()));
    const std::vector<Timestamp> want = times_of(upto);
    // The row count asserted above keeps `want.end() - got.rows()` inside the vector.
    EXPECT_EQ(times_of(got), std::vector<Timestamp>(want.end() - got.rows(), want.end()));
    // Equal times would not reveal a last candle built from too few minutes; its volume does.
    EXPECT_EQ(got.column("volume").floats().back(), upto.column("volume").floats().back());
  }
  // Only the code and "1m" are compared, because how many minutes are asked for is left to the
  // implementation.
  EXPECT_EQ(requests_.back().substr(0, 10), "RB2310 1m ");
  query.bar_count = 0;
  EXPECT_EQ(std::get<host::Frame>(research::get_price(query)).rows(), upto.rows());
  query.start_date = "2023-09-18 09:01";
  // Without an end the range runs to the last bar, so the result must match the candles of the
  // whole history.
  query.end_date = std::nullopt;
  EXPECT_EQ(times_of(std::get<host::Frame>(research::get_price(query))), times_of(all));
}

TEST_F(GetPrice, RefusedQueries) {
  research::PriceQuery query;
  query.securities = "RB2310";
  // The list covers a zero, a negative, a missing and an unreadable number, a missing unit, an
  // unknown unit and no text at all.
  for (const std::string fre_step : {"0m", "5", "m", "1w", "-5m", "xm", ""}) {
    query.fre_step = fre_step;
    test_support::expect_error([&] { research::get_price(query); }, host::ErrorKind::ValueError,
                               "get_price: unsupported frequency '" + fre_step + "'");
  }
  // The frequency is valid again, so the negative count is what gets refused.
  query.fre_step = "1d";
  query.bar_count = -1;
  test_support::expect_error([&] { research::get_price(query); }, host::ErrorKind::ValueError);
  // Both kinds of refusal come before the source is asked.
  EXPECT_TRUE(requests_.empty());
}

// This test does not use the fixture, so it installs no history source.
TEST(GetPriceWithoutSource, IsARuntimeError) {
  test_support::expect_error([] { research::get_price(research::PriceQuery{}); }, host::ErrorKind::RuntimeError);
}

}  // namespace

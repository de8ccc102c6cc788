/*
 * Checks how live quotes are joined to the bars already held, from the small steps up to the entry
 * that picks a getter. The last held bar becomes a seed, each fetched row is repaired against the
 * seed and, for options and stocks, the row kept before it, and the repaired rows are appended as
 * doubles to a new array. The first tests call these steps directly. The later ones replace the
 * relay and the clock, so that the getters run on stored replies at a fixed time. The factor
 * cache, the feed instance and the log sink are shared by the process, so the fixtures and tests
 * put them back.
 */
#include "corvanta/mod/stock/data/livebridge.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "corvanta/mod/stock/data/swiftfeed.hpp"
#include "corvanta/mod/zentro/setting.hpp"
#include "host/clock.hpp"
#include "host/error.hpp"
#include "host/frame.hpp"
#include "support/backtest_store.hpp"
#include "support/expect_error.hpp"
#include "support/fixtures.hpp"
#include "support/temp_folder.hpp"
#include "ztquant/logger.hpp"

namespace {

namespace lb = corvanta::mod::stock::data::livebridge;
namespace lq = corvanta::mod::stock::data::livequote;
using host::Dict;
using host::ErrorKind;
using host::Timestamp;
using host::Value;
using test_support::expect_error;
using test_support::read_fixture;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Nanosecond counts of the naive wall-clock times.
constexpr double k20230104At1500 = 1672844400000000000.0;
// These counts are past 2^53, yet a double holds them exactly: each is a multiple of 10^9 and so
// of 512, while doubles of this size are 256 apart. The tests can therefore compare stamps with
// EXPECT_EQ.
constexpr double k20230105 = 1672876800000000000.0;
constexpr double k20230105At0931 = 1672911060000000000.0;
constexpr double k20230105At0932 = 1672911120000000000.0;
constexpr double k20190821 = 1566345600000000000.0;
constexpr double k20190821At0931 = 1566379860000000000.0;

// Builds an array from row-major values: {1, 2, 3, 4, 5, 6} with 3 columns is two rows, and no
// values at all is an array without rows, whatever its column count.
lb::BarArrayPtr bars(std::vector<double> values, size_t columns) {
  return std::make_shared<const lb::BarArray>(lb::BarArray{std::move(values), columns});
}

lq::QuoteTable table(std::vector<Dict> rows) { return lq::QuoteTable::from_rows(std::move(rows)); }

double number(const Dict& row, const char* key) { return row.at(key).as_float(); }

// The daily flag decides the stamp: 15:00 on 2023-01-05 becomes that day's midnight, while a
// minute row keeps its 9:31.
TEST(LiveBridgeMerge, AppendsTheFetchedRowsAsNanosecondCounts) {
  lb::FieldList field{"trade_date", "close"};
  lb::BarArrayPtr held = bars({k20230104At1500, 10.0}, 2);
  struct Case {
    Timestamp time;
    bool daily;
    double stamp;
  } cases[] = {
      {Timestamp::of(2023, 1, 5, 15, 0), true, k20230105},
      {Timestamp::of(2023, 1, 5, 9, 31), false, k20230105At0931},
      {Timestamp::of(2019, 8, 21, 9, 31), false, k20190821At0931},
      {Timestamp::of(2019, 8, 21, 9, 31), true, k20190821},
  };
  for (const Case& c : cases) {
    // The ticker is not in the field list, so it must not reach the merged row, which has exactly
    // the columns of the held bars.
    lb::BarArrayPtr merged = lb::merge_bars(
        held, field, table({Dict{{"trade_date", c.time}, {"close", 10.5}, {"ticker", "x"}}}), "trade_date", c.daily);
    std::vector<double> expected{k20230104At1500, 10.0, c.stamp, 10.5};
    EXPECT_EQ(merged->values, expected) << c.time.py_str();
    EXPECT_EQ(held->values, (std::vector<double>{k20230104At1500, 10.0})) << "the held bars stay";
  }
  // Shared pointers compare by address here, so a copy with equal values would fail. Callers can
  // tell from the pointer that nothing was added.
  EXPECT_EQ(lb::merge_bars(held, field, table({}), "trade_date", false), held) << "nothing came: the same array";
  // A missing value is NaN; a column the field list names must be in the table.
  lb::BarArrayPtr with_gap = lb::merge_bars(
      held, field, table({Dict{{"trade_date", Timestamp::of(2023, 1, 5, 9, 31)}, {"close", host::None}}}), "trade_date",
      false);
  EXPECT_TRUE(std::isnan(with_gap->values.back()));
  // Rows that hold their keys in other orders, or lack one.
  lb::BarArrayPtr mixed = lb::merge_bars(held, field,
                                         table({Dict{{"trade_date", Timestamp::of(2023, 1, 5, 9, 31)}, {"close", 1.0}},
                                                Dict{{"close", 2.0}, {"trade_date", Timestamp::of(2023, 1, 5, 9, 32)}},
                                                Dict{{"trade_date", Timestamp::of(2019, 8, 21, 9, 31)}}}),
                                         "trade_date", false);
  // One held row and three fetched ones. Cells are matched by key, not by position, so the second
  // row's swapped keys still land in the right columns.
  ASSERT_EQ(mixed->rows(), 4u);
  // The range skips the two cells of the held row and the last cell. That one is NaN, which equals
  // nothing, itself included, and is tested apart.
  EXPECT_EQ(std::vector<double>(mixed->values.begin() + 2, mixed->values.end() - 1),
            (std::vector<double>{k20230105At0931, 1.0, k20230105At0932, 2.0, k20190821At0931}));
  EXPECT_TRUE(std::isnan(mixed->values.back()));
  expect_error(
      [&] {
        lb::merge_bars(held, {"trade_date", "open"}, table({Dict{{"trade_date", 1.0}, {"close", 1.0}}}), "", false);
      },
      ErrorKind::KeyError, "'open'");
  expect_error(
      [&] {
        // One field against held bars of two columns: the widths differ and the rows cannot share
        // one array.
        lb::merge_bars(held, {"trade_date"}, table({Dict{{"trade_date", 1.0}}}), "", false);
      },
      ErrorKind::ValueError);
}

// Two rows of three columns: the seed is the second, 4, 5, 6, keyed by the field names in their
// order. Without a row there is nothing to seed from, which is an IndexError rather than an empty
// record.
TEST(LiveBridgeMerge, SeedsFromTheLastHeldBar) {
  Dict seed = lb::seed_record({"trade_date", "open", "close"}, *bars({1, 2, 3, 4, 5, 6}, 3));
  EXPECT_EQ(Value(seed).py_repr(), "{'trade_date': 4.0, 'open': 5.0, 'close': 6.0}");
  expect_error([] { lb::seed_record({"close"}, *bars({}, 1)); }, ErrorKind::IndexError);
}

// Prices are measured against the seed's settle: 3521 - 3500 = 21 for the change, and 21 / 3500 *
// 100 = 0.6 for its rate. The open interest is measured against the seed's own, 120500 - 120000 =
// 500.
TEST(LiveBridgeRepair, FuturesRowsGetTheLiveFields) {
  Dict seed{{"settle", 3500.0}, {"close", 3498.0}, {"open_interest", 120000.0}, {"buy_margin", 0.12}};
  Dict row{{"ticker", "IF2301"}, {"trade_date", Timestamp::of(2023, 1, 5, 9, 31)},
           {"close", 3521.0},    {"high", 3530.0},
           {"low", 3490.0},      {"open_interest", 120500.0}};
  Dict fixed = lb::_data_future_fix(row, seed);
  EXPECT_EQ(number(fixed, "change"), 21.0);
  EXPECT_EQ(number(fixed, "change1"), 21.0) << "no settle in a minute row: the close";
  EXPECT_EQ(number(fixed, "amp_rate"), 40.0 / 3500.0 * 100);
  EXPECT_NEAR(number(fixed, "quote_rate"), 0.6, 1e-12);
  EXPECT_EQ(number(fixed, "pos_change"), 500.0);
  // Neither the row nor the seed has price limits, so they come out as NaN, not as 0, which would
  // read as a price.
  EXPECT_TRUE(std::isnan(number(fixed, "high_limit")));
  EXPECT_TRUE(std::isnan(number(fixed, "low_limit")));
  // The seed hands on its buy margin; it has no sell margin, and that becomes 0.
  EXPECT_EQ(fixed.at("buy_margin"), Value(0.12));
  EXPECT_EQ(fixed.at("sell_margin"), Value(0));
  EXPECT_EQ(fixed.at("prev_close"), Value(3498.0));
  EXPECT_EQ(fixed.keys().size(), 6u + 22u) << "the derived fields join the row's own";
  Dict daily = row;
  // With a settle in the row, change1 is taken from it instead of the close: 3512 - 3500 = 12.
  daily.set("trade_date", Timestamp::of(2023, 1, 5));
  daily.set("settle", 3512.0);
  EXPECT_EQ(number(lb::_data_future_fix(daily, seed), "change1"), 12.0);
  // A held settle of zero: IEEE rates, the row kept.
  Dict zero{{"settle", 0.0}};
  EXPECT_TRUE(std::isinf(number(lb::_data_future_fix(row, zero), "quote_rate")));
  Dict without_settle;
  // Without a settle the rate puts 1 in its place both in the difference and in the divisor: (3521
  // - 1) / 1 * 100 = 352000. The change itself subtracts 0 in that case, as the futures getter
  // test below shows.
  EXPECT_EQ(number(lb::_data_future_fix(row, without_settle), "quote_rate"), 352000.0) << "divides by 1";
}

// The repair writes to the seed it is given, so the four rows must share one seed and keep their
// order. 20:59 passes, 21:00 is refused, and 9:00 and 9:30 after it pass again; by the end
// rm_before_dt is set on the seed.
TEST(LiveBridgeRepair, OnlyTheFirstFuturesOpeningMarkIsRefused) {
  Dict seed{{"settle", 3500.0}};
  std::vector<Timestamp> times = {Timestamp::of(2023, 1, 4, 20, 59), Timestamp::of(2023, 1, 4, 21, 0),
                                  Timestamp::of(2023, 1, 5, 9, 0), Timestamp::of(2023, 1, 5, 9, 30)};
  std::vector<bool> refused;
  for (Timestamp t : times) {
    try {
      lb::_data_future_fix(Dict{{"trade_date", t}, {"close", 1.0}}, seed);
      refused.push_back(false);
    } catch (const host::Error& error) {
      // The text is compared too, so that another host error does not count as the refusal.
      EXPECT_EQ(std::string(error.what()), "useless value.");
      refused.push_back(true);
    }
  }
  EXPECT_EQ(refused, (std::vector<bool>{false, true, false, false}));
  EXPECT_EQ(seed.at("rm_before_dt"), Value(true));
  // A new seed, so that the mark left on the other one has no part in these errors. A time or a
  // close of None is a TypeError, not a row refused as useless.
  Dict fresh;
  expect_error([&] { lb::_data_future_fix(Dict{{"trade_date", host::None}}, fresh); }, ErrorKind::TypeError);
  expect_error(
      [&] {
        lb::_data_future_fix(Dict{{"trade_date", Timestamp::of(2023, 1, 5, 10, 0)}, {"close", host::None}}, fresh);
      },
      ErrorKind::TypeError);
}

// The seed's settle of 0.25 is the base: 0.26 - 0.25 = 0.01, and 0.01 / 0.25 * 100 = 4. Tolerances
// are used where the result comes from a difference or a division.
TEST(LiveBridgeRepair, OptionRowsGetTheLiveFields) {
  Dict seed{{"settle", 0.25}, {"close", 0.24}, {"avg_price", 0.2}};
  Dict row{{"trade_date", Timestamp::of(2023, 1, 5, 9, 31)},
           {"close", 0.26},
           {"turnover", 5200.0},
           {"volume", 2.0},
           {"volume_num", 4.0}};
  Dict fixed = lb::_data_option_fix(row, seed, {});
  EXPECT_NEAR(number(fixed, "change"), 0.01, 1e-12);
  EXPECT_NEAR(number(fixed, "change1"), 0.01, 1e-12);
  EXPECT_NEAR(number(fixed, "quote"), 0.01, 1e-12);
  EXPECT_NEAR(number(fixed, "quote_rate"), 4.0, 1e-12);
  // The row has no settle of its own, so its close stands in; the seed's 0.25 must not be carried
  // over.
  EXPECT_EQ(number(fixed, "settle"), 0.26);
  EXPECT_NEAR(number(fixed, "avg_price"), 0.26, 1e-12);
  EXPECT_EQ(fixed.at("date"), Value(Timestamp::of(2023, 1, 5, 9, 31)));
  // A field that no input supplies is filled with 0, while volume_num, which the row has, is left
  // as it came.
  EXPECT_EQ(fixed.at("delta"), Value(0));
  EXPECT_EQ(fixed.at("volume_num"), Value(4.0));
  // Volume 0: the previous row's average price, else the seed's, else 1.
  Dict idle = row;
  idle.set("volume", 0.0);
  EXPECT_EQ(lb::_data_option_fix(idle, seed, Dict{{"avg_price", 0.3}}).at("avg_price"), Value(0.3));
  EXPECT_EQ(lb::_data_option_fix(idle, seed, {}).at("avg_price"), Value(0.2));
  EXPECT_EQ(lb::_data_option_fix(idle, {}, {}).at("avg_price"), Value(1));
  // Without a held settle the quote uses the held close.
  Dict by_close = lb::_data_option_fix(row, Dict{{"close", 0.2}}, {});
  // The two differences fall back differently: the quote is 0.26 - 0.2 = 0.06 against the held
  // close, but the change takes the missing settle as 0 and stays 0.26.
  EXPECT_NEAR(number(by_close, "quote"), 0.06, 1e-12);
  EXPECT_EQ(number(by_close, "change"), 0.26);
  // The 9:30 row is refused on both days with the same seed, unlike the futures mark, which is
  // refused once.
  for (int day : {5, 6})
    expect_error(
        [&] {
          lb::_data_option_fix(Dict{{"trade_date", Timestamp::of(2023, 1, day, 9, 30)}}, seed, {});
        },
        ErrorKind::ValueError, "useless value.");
  // Midnight is the stamp of a daily row and must pass, even in a row that holds nothing but its
  // time.
  EXPECT_NO_THROW(lb::_data_option_fix(Dict{{"trade_date", Timestamp::of(2023, 1, 5)}}, seed, {}));
}

// Limits are the held close of 12.34 moved by a rate and rounded to hundredths. 10% gives 13.574,
// so 13.57; the flag on a 600000 stock makes it 5%, 12.957, so 12.96. The 688001 and 300001 rows
// get 20% and the 830001 row 30%, and there the flag changes nothing. A held high_limit of 0, or
// none, means no limits: both come out as NaN. A held NaN still gives limits.
TEST(LiveBridgeRepair, StockLimitsFollowTheBoardAndTheFlag) {
  struct Case {
    const char* order_book_id;
    const char* ticker;
    Value is_st;
    Value high_limit;
    double high;
    double low;
  } cases[] = {
      {"600000.SH", "600000", 0, 13.0, 13.57, 11.11},     {"600000.SH", "600000", 1, 13.0, 12.96, 11.72},
      {"688001.SH", "688001", 0, 13.0, 14.81, 9.87},      {"830001.BJ", "830001", 1, 13.0, 16.04, 8.64},
      {"300001.SZ", "300001", 1, kNaN, 14.81, 9.87},      {"600000.SH", "600000", 0, 0.0, kNaN, kNaN},
      {"600000.SH", "600000", 0, host::None, kNaN, kNaN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.order_book_id);
    Dict seed{{"close", 12.34}, {"is_st", c.is_st}, {"order_book_id", c.order_book_id}};
    // None stands for a seed without the key, which differs from a key that holds a value.
    if (!c.high_limit.is_none()) seed.set("high_limit", c.high_limit);
    Dict fixed =
        lb::_data_fix(Dict{{"ticker", c.ticker}, {"trade_date", Timestamp::of(2023, 1, 5)}, {"volume", 1.0}}, seed, {});
    for (auto [key, expected] : {std::pair{"high_limit", c.high}, std::pair{"low_limit", c.low}}) {
      // NaN never equals NaN, so an expected NaN needs its own check.
      if (std::isnan(expected)) {
        EXPECT_TRUE(std::isnan(number(fixed, key))) << key;
      } else {
        EXPECT_EQ(number(fixed, key), expected) << key;
      }
    }
  }
}

// The rates have different bases. The quote rate uses the seed's close, (12.6 - 12) / 12 * 100 =
// 5, but the amplitude uses the previous row's close, (12.9 - 12.1) / 12.5 * 100 = 6.4. A change
// that gives both one base breaks one of them.
TEST(LiveBridgeRepair, StockRowsGetTheLiveFields) {
  Dict seed{{"order_book_id", "600000.SH"},
            {"close", 12.0},
            {"factor", 1.5},
            {"is_paused", 1},
            {"is_st", 0},
            {"volume", 1000.0},
            {"turnover_rate", 0.1}};
  Dict previous{{"close", 12.5}, {"volume", 1500.0}, {"turnover_rate", 0.2}, {"avg_price", 12.4}};
  Dict row{{"ticker", "600000"}, {"trade_date", Timestamp::of(2023, 1, 5, 9, 32)},
           {"close", 12.6},      {"high", 12.9},
           {"low", 12.1},        {"volume", 1500.0},
           {"turnover", 18900.0}};
  // A list with entries selects the minute mode and names the times to refuse; an empty list is
  // the day's mode.
  const std::vector<std::string> minutes{"0930"};
  Dict fixed = lb::_data_fix(row, seed, previous, minutes);
  EXPECT_NEAR(number(fixed, "avg_price"), 12.6, 1e-12);
  EXPECT_NEAR(number(fixed, "quote_rate"), 5.0, 1e-12);
  EXPECT_NEAR(number(fixed, "amp_rate"), 6.4, 1e-12);
  // Scaled from the previous row, 0.2 * 1500 / 1500. The seed's rate and volume would give 0.1 *
  // 1500 / 1000 = 0.15.
  EXPECT_NEAR(number(fixed, "turnover_rate"), 0.2, 1e-12);
  EXPECT_EQ(fixed.at("prev_close"), Value(12.5)) << "minutes: the close of the row kept before";
  EXPECT_EQ(fixed.at("factor"), Value(1.5));
  // The row has volume, so it counts as trading although the seed's flag is 1.
  EXPECT_EQ(fixed.at("is_paused"), Value(0.0));
  Dict busier = row;
  busier.set("volume", 3000.0);
  // Twice the previous volume gives twice its rate: 0.2 * 3000 / 1500 = 0.4.
  EXPECT_NEAR(number(lb::_data_fix(busier, seed, previous, minutes), "turnover_rate"), 0.4, 1e-12);
  // A row without volume after one without: the seed's flag, the previous rate and price.
  Dict idle = row;
  idle.set("volume", 0.0);
  Dict idle_before{{"close", 12.5}, {"volume", 0.0}, {"turnover_rate", 0.3}};
  Dict quiet = lb::_data_fix(idle, seed, idle_before, minutes);
  EXPECT_EQ(quiet.at("is_paused"), Value(1.0));
  EXPECT_EQ(quiet.at("turnover_rate"), Value(0.3));
  EXPECT_EQ(quiet.at("avg_price"), Value(1)) << "neither the previous row nor the seed has one";
  expect_error(
      [&] {
        lb::_data_fix(Dict{{"ticker", "600000"}, {"trade_date", Timestamp::of(2023, 1, 5, 9, 30)}}, seed, {}, minutes);
      },
      ErrorKind::ValueError, "useless value.");
  // The day's mode refuses nothing and takes the previous close through the function.
  Dict day = row;
  day.set("trade_date", Timestamp::of(2023, 1, 5, 9, 30));
  lb::PreFieldFn halve = [](const Value& close) { return Value(close.as_float() / 2); };
  // The function gets the seed's close, 12, and not the 12.5 of the previous row: 12 / 2 = 6.
  // Without a function the 12 is used as it is.
  EXPECT_EQ(lb::_data_fix(day, seed, previous, {}, halve).at("prev_close"), Value(6.0));
  EXPECT_EQ(lb::_data_fix(day, seed, previous).at("prev_close"), Value(12.0));
  Dict zero_close = seed;
  zero_close.set("close", 0.0);
  // 12.6 - 0 over 0 is an infinite rate by IEEE rules; the row is kept instead of raising an
  // error.
  EXPECT_TRUE(std::isinf(number(lb::_data_fix(row, zero_close, {}, minutes), "quote_rate"))) << "a zero divisor";
}

// What a repair makes of a row: the row in its key order, or the error refusing it.
std::string repaired_text(const std::function<Dict()>& repair) {
  // Text lets two outcomes of different sorts be compared: it shows the order of the keys as well
  // as the values, and NaN cells match as text though they are unequal as numbers. Errors outside
  // host::Error are not caught and fail the test.
  try {
    return Value(repair()).py_repr();
  } catch (const host::Error& error) {
    return fmt::format("{}: {}", static_cast<int>(error.kind()), error.what());
  }
}

// One prepared repair over a request's rows, whose places it keeps from row to row, repairs
// each as a repair made for that row alone: rows in one order, in another, with fields the
// repair writes already there, without cells it reads, and rows it refuses.
TEST(LiveBridgeRepair, APreparedStockRepairRepairsEachRowAsOneMadeForIt) {
  const Dict seed{
      {"trade_date", k20230104At1500}, {"close", 12.0}, {"high_limit", 13.2}, {"volume", 1000.0}, {"is_st", 0},
      {"order_book_id", "600000.SH"}};
  auto quote = [](int minute, double close, double volume) {
    return Dict{{"ticker", "600000"},  {"trade_date", Timestamp::of(2023, 1, 5, 9, minute)},
                {"open", close - 0.1}, {"high", close + 0.2},
                {"low", close - 0.3},  {"close", close},
                {"volume", volume},    {"turnover", volume * close}};
  };
  // The row is taken by value, so the caller's copy keeps its cells.
  auto with = [](Dict row, const char* key, Value value) {
    row.set(key, std::move(value));
    return row;
  };
  auto without = [](Dict row, const char* key) {
    row.erase(key);
    return row;
  };
  Dict reordered{{"trade_date", Timestamp::of(2023, 1, 5, 9, 35)},
                 {"ticker", "600000"},
                 {"volume", 900.0},
                 {"close", 12.2},
                 {"high", 12.4},
                 {"low", 12.0},
                 {"turnover", 10980.0},
                 {"open", 12.1}};
  // One key renamed in place: the same size and order of keys but one.
  Dict renamed = without(quote(36, 12.3, 800.0), "turnover");
  renamed.set("amount", 9840.0);
  // The rows build on each other, for a kept row is the previous one of the next. Troublesome rows
  // stand between plain ones, so that a place remembered from one layout, or state left by a
  // refused row, shows up in the row after it. The plain row at the end does this for those with a
  // missing or mistyped cell.
  const std::vector<Dict> rows{
      quote(31, 12.1, 1200.0),
      quote(32, 12.2, 1300.0),
      quote(30, 12.2, 1300.0),
      quote(33, 12.0, 0.0),
      quote(34, 11.9, 1100.0),
      reordered,
      renamed,
      with(with(quote(37, 12.4, 700.0), "factor", 2.0), "prev_close", 11.0),
      quote(38, 12.5, 600.0),
      without(quote(39, 12.5, 600.0), "volume"),
      without(quote(40, 12.6, 500.0), "trade_date"),
      without(quote(41, 12.6, 500.0), "ticker"),
      with(quote(42, 12.6, 500.0), "ticker", 600000),
      quote(43, 12.7, 400.0),
  };
  struct Mode {
    const char* name;
    std::vector<std::string> minutes;
    lb::PreFieldFn pre_field_fn;
  } modes[] = {
      {"minutes", {"0930"}, {}},
      {"days", {}, [](const Value& close) { return Value(close.as_float() / 2); }},
  };
  for (const Mode& mode : modes) {
    // One repair serves all rows of a mode. Making it inside the loop would leave nothing to test,
    // as each row would again get a repair of its own.
    lb::StockRepair repair(seed, mode.minutes, mode.pre_field_fn);
    Dict previous;
    for (size_t i = 0; i < rows.size(); ++i) {
      SCOPED_TRACE(fmt::format("{} row {}", mode.name, i));
      // Both repairs need the same previous row, so this result is taken before the one below
      // replaces it.
      const std::string alone =
          repaired_text([&] { return lb::_data_fix(rows[i], seed, previous, mode.minutes, mode.pre_field_fn); });
      std::optional<Dict> kept;
      // The assignment happens only if the repair returns, so kept stays empty for a refused row
      // and the text is then the error's.
      EXPECT_EQ(repaired_text([&] { return *(kept = repair(rows[i], previous)); }), alone);
      // A refused row never becomes the previous one; the next row follows the last row that was
      // kept.
      if (kept) previous = std::move(*kept);
    }
  }
}

// Traced by case: 10 - 0.5 = 9.5; (13 - 0.2) / (1 + 0.3) = 9.846, so 9.85; (20 + 8 * 0.3) / (1 +
// 0.3) = 17.231, so 17.23.
TEST(LiveBridgeFactors, ExRightsClosesInHundredths) {
  struct Case {
    std::vector<double> record;
    double close;
    double expected;
  } cases[] = {
      {{0, 0.5, 0, 1, 0, 0, 0, 0, 1}, 10.0, 9.5},
      {{0, 0.2, 0.3, 1, 0, 0, 0, 0, 1}, 13.0, 9.85},
      {{0, 0, 0, 1, 8.0, 0.3, 0, 0, 1}, 20.0, 17.23},
  };
  for (const Case& c : cases) EXPECT_EQ(lb::ex_rights_price(c.record)(c.close), Value(c.expected)) << c.expected;
  // With the last cell 0 and no other shares the divisor is 0, and the price is infinite rather
  // than an error.
  EXPECT_TRUE(std::isinf(lb::ex_rights_price({0, 0, 0, 1, 0, 0, 0, 0, 0})(10.0).as_float())) << "a zero divisor";
  // A record that is too short is refused when the function is made, before there is a close. A
  // close of None is refused only when the function is called.
  expect_error([] { lb::ex_rights_price({0, 1}); }, ErrorKind::ValueError);
  expect_error([] { lb::ex_rights_price({0, 0.5, 0, 1, 0, 0, 0, 0, 1})(host::None); }, ErrorKind::TypeError);
}

// Today's factors over a temporary settings root, the service behind the SQL result cache
// counting its calls.
class LiveBridgeFactorTest : public ::testing::Test {
 protected:
  // The setting looks names up through this function instead of the real environment: HOME is the
  // temporary folder and every other name is unset.
  LiveBridgeFactorTest()
      : setting_([this](const std::string& name) -> std::optional<std::string> {
          if (name == "HOME") return home_.path();
          return std::nullopt;
        }),
        in_force_(setting_) {
    // The cache outlives a test, so it is emptied both before and after; otherwise a day loaded by
    // one test would answer the next without a query.
    lb::real_factor_cache() = lb::RealFactorCache{};
    ztquant::set_log_sink(sink_);
  }
  ~LiveBridgeFactorTest() override {
    lb::real_factor_cache() = lb::RealFactorCache{};
    ztquant::reset_loggers();
  }

  // Stands in for the query: row i is the symbol numbered i with the factor 1 + i, so 000001.SH
  // has 2. The call is counted before it may fail, so failed loads count as well.
  std::optional<double> factor(const std::string& symbol) {
    return lb::_real_factor(symbol, [this](const std::string&) {
      ++calls;
      if (fail) throw host::APIException("service down");
      std::vector<host::TextCell> symbols;
      std::vector<double> factors;
      for (int i = 0; i < rows; ++i) {
        symbols.emplace_back(fmt::format("{:06d}.SH", i));
        factors.push_back(1.0 + i);
      }
      return host::Frame(host::Index::range(rows), {host::Column("symbol", symbols), host::Column("factor", factors)});
    });
  }

  // The order of these members matters. The setting's lookup reads home_, and each override is
  // given the object declared before it; members are destroyed in reverse, so an override ends
  // before that object does.
  test_support::TempFolder home_;
  corvanta::mod::zentro::Setting setting_;
  corvanta::mod::zentro::SettingOverride in_force_;
  host::ManualClock clock_{Timestamp::of(2024, 3, 8, 9, 30)};
  host::ClockOverride use_clock_{clock_};
  std::shared_ptr<ztquant::CapturingSink> sink_ = std::make_shared<ztquant::CapturingSink>();
  int calls = 0;
  int rows = 3;
  bool fail = false;
};

// One query fills the whole day's table, so a second stock, and even one the table lacks, costs no
// further call.
TEST_F(LiveBridgeFactorTest, OneQueryADayAndEntriesThatExpire) {
  // Starting at 0:10 makes the lifetime of about 20 hours end on the same date. From the fixture's
  // 9:30 it would end on the next one, where a new load is due anyway, and the expiry could not be
  // seen alone.
  host::ManualClock clock{Timestamp::of(2024, 3, 8, 0, 10)};
  host::ClockOverride use_clock{clock};
  EXPECT_EQ(factor("000001.SH"), 2.0);
  EXPECT_EQ(factor("000002.SH"), 3.0);
  EXPECT_EQ(factor("600000.SH"), std::nullopt) << "not in the day's table";
  EXPECT_EQ(calls, 1);
  clock.advance(71999);
  EXPECT_EQ(factor("000001.SH"), 2.0) << "still fresh";
  clock.advance(2);  // 20:10:01, past the lifetime: no value and no reload that day
  EXPECT_EQ(clock.now().strftime("%Y-%m-%d"), "2024-03-08");
  EXPECT_EQ(factor("000001.SH"), std::nullopt);
  EXPECT_EQ(calls, 1);
  // 20:10:01 plus four hours is 0:10:01 on the 9th.
  clock.advance(4 * 3600);  // the next date loads anew
  EXPECT_EQ(factor("000001.SH"), 2.0);
  EXPECT_EQ(calls, 2);
}

// The pause holds for the load, not for a stock: the second symbol gets no value without another
// call and without another log record.
TEST_F(LiveBridgeFactorTest, AFailedLoadIsLoggedAndTriedAgainAfterThePause) {
  fail = true;
  EXPECT_EQ(factor("000001.SH"), std::nullopt);
  EXPECT_EQ(factor("000002.SH"), std::nullopt);
  EXPECT_EQ(calls, 1) << "not asked again per stock";
  ASSERT_EQ(sink_->records().size(), 1u);
  EXPECT_EQ(sink_->records()[0].level, ztquant::LogLevel::WARNING);
  EXPECT_EQ(Value(sink_->records()[0].extra).py_repr(), "{'date': '2024-03-08', 'reason': 'service down'}");
  fail = false;
  // Moving on by exactly the pause is enough for the next call to load again.
  clock_.advance(lb::kFactorRetryPause);
  EXPECT_EQ(factor("000001.SH"), 2.0);
  EXPECT_EQ(calls, 2);
}

TEST_F(LiveBridgeFactorTest, TheCacheKeepsTheMostRecent) {
  // One row more than the cache's 10240 entries, so storing the last row pushes out the first.
  rows = 10241;
  EXPECT_EQ(factor("000000.SH"), std::nullopt) << "the earliest stored row was pushed out";
  // Row 10240 has the factor 1 + 10240. It is the entry stored last, which the limit must keep.
  EXPECT_EQ(factor("010240.SH"), 10241.0);
  EXPECT_EQ(lb::real_factor_cache().entries.size(), 10240u);
}

// The getters end to end over an in-process relay that serves the generated replies.
class LiveBridgeGetterTest : public ::testing::Test {
 protected:
  LiveBridgeGetterTest() { ztquant::set_log_sink(sink_); }
  ~LiveBridgeGetterTest() override { ztquant::reset_loggers(); }

  // Loads a stored reply for every later request, as text or as bytes, since the getters are given
  // both forms.
  void serve(const std::string& name, bool text) {
    std::string raw = read_fixture("livequote/" + name + ".payload");
    reply_ = text ? Value(raw) : Value(host::Bytes{raw});
  }

  Value reply_;
  std::vector<Dict> calls_;
  bool relay_down_ = false;
  // The request is recorded before the relay may fail, so calls_ also holds the attempts that got
  // no reply.
  lq::TessmarRequest relay_ = [this](const Dict& kwargs) {
    calls_.push_back(kwargs);
    if (relay_down_) throw host::APIException("relay down");
    return reply_;
  };
  lq::QuoteRelayOverride use_relay_{relay_};
  host::ManualClock clock_{Timestamp::of(2023, 1, 5, 9, 33)};
  host::ClockOverride use_clock_{clock_};
  std::shared_ptr<ztquant::CapturingSink> sink_ = std::make_shared<ztquant::CapturingSink>();
};

TEST_F(LiveBridgeGetterTest, FuturesMinutesJoinTheHeldBars) {
  auto instrument = std::make_shared<const lq::Instrument>(
      Dict{{"order_book_id", "IF2301.CCFX"}, {"type", "futures"}, {"market_hq", "UGFF"}, {"symbol_hq", "IF2301"}});
  serve("futures_ugff_minute", true);
  const lb::FieldList field{"trade_date", "open", "close", "change"};
  lb::BarArrayPtr held = bars({k20230104At1500, 3990.0, 4000.0, 0.0}, 4);
  // The start is text and the end a timestamp; the getter takes both forms in one call.
  lb::BarArrayPtr merged = lb::futures_minute_quotation_get(instrument, Value("2023-01-05 09:31:00"),
                                                            Value(Timestamp::of(2023, 1, 5)), field, held);
  ASSERT_EQ(merged->rows(), 3u) << "the row without a time is refused by the repair";
  // Four columns a row: index 4 is the first fetched row's time, 5 its open, 7 its change, and 8
  // starts the second fetched row.
  EXPECT_EQ(merged->values[4], k20230105At0931);
  EXPECT_EQ(merged->values[5], 4000.0);
  EXPECT_EQ(merged->values[7], 4005.0 - 0.0) << "change against a seed without settle";
  EXPECT_EQ(merged->values[8], k20230105At0932);
  EXPECT_TRUE(std::isnan(merged->values[9])) << "an unreadable open";
  EXPECT_EQ(field, (lb::FieldList{"trade_date", "open", "close", "change"}));
  EXPECT_EQ(calls_.at(0).at("data").at("datetime"), Value("12289(129051231-129052155)"));
  serve("futures_empty_table", true);
  // An empty table from the daily getter also hands back the held array itself, not a copy.
  EXPECT_EQ(lb::futures_daily_quotation_get(instrument, Value("20230105"), Value("20230105"), field, held), held);
}

TEST_F(LiveBridgeGetterTest, StockMinutesLeaveOutTheOpeningBarAndTakeTodaysFactor) {
  auto instrument = std::make_shared<const lq::Instrument>(
      Dict{{"order_book_id", "000001.SZ"}, {"type", "stock"}, {"market_hq", "SZ"}, {"symbol_hq", "000001"}});
  lb::real_factor_cache() = lb::RealFactorCache{};
  // Filled by hand for the clock's date, the cache needs no query. Entries are keyed by date and
  // symbol together, so both must match what the getter looks up.
  lb::real_factor_cache().date = "2023-01-05";
  lb::real_factor_cache().entries.set("2023-01-05-000001.SZ", 1.25);
  serve("stock_open_minutes", false);
  const lb::FieldList field{"trade_date", "close", "factor"};
  lb::BarArrayPtr held = bars({k20230104At1500, 12.0, 1.0}, 3);
  // The request begins at 9:30, so the opening bar is inside the range asked for and must be
  // dropped by the repair.
  lb::BarArrayPtr merged =
      lb::stock_minute_quotation_get(instrument, Value("20230105093000"), Value("20230105150000"), field, held);
  ASSERT_EQ(merged->rows(), 4u) << "09:31, 09:32 and 09:33 join; 09:30 never";
  EXPECT_EQ(merged->values[3], k20230105At0931);
  EXPECT_EQ(merged->values[4], 12.81);
  EXPECT_EQ(merged->values[5], 1.25);
  lb::real_factor_cache() = lb::RealFactorCache{};
  // The date says that today is loaded, so the missing entry sets off no query, and the 1.0 of the
  // last held bar is used.
  lb::real_factor_cache().date = "2023-01-05";  // a day loaded without the stock: the held factor
  EXPECT_EQ(lb::stock_minute_quotation_get(instrument, Value("20230105093000"), Value("20230105150000"), field, held)
                ->values[5],
            1.0);
  // This fixture does not clear the factor cache, so the test must do so for those that follow.
  lb::real_factor_cache() = lb::RealFactorCache{};
  EXPECT_EQ(field, (lb::FieldList{"trade_date", "close", "factor"}));
}

TEST_F(LiveBridgeGetterTest, OptionDaysAreStampedAtMidnight) {
  auto instrument = std::make_shared<const lq::Instrument>(
      Dict{{"order_book_id", "10004567.XSHG"}, {"type", "Option"}, {"market_hq", "SHO"}, {"symbol_hq", "10004567"}});
  serve("option_quotes", false);
  lb::BarArrayPtr held = bars({k20230104At1500, 0.25}, 2);
  // The time column is called date here and trade_date in the minute call below; the getters stamp
  // the column that goes with their kind.
  lb::BarArrayPtr daily =
      lb::option_daily_quotation_get(instrument, Value("20230105"), Value("20230105"), {"date", "close"}, held);
  ASSERT_EQ(daily->rows(), 3u) << "the row whose time does not read is refused";
  EXPECT_EQ(daily->values[2], k20230105);
  EXPECT_EQ(daily->values[4], k20230105) << "09:31 cut to midnight";
  lb::BarArrayPtr minute = lb::option_minute_quotation_get(instrument, Value("20230105093000"), Value("20230105150000"),
                                                           {"trade_date", "close"}, held);
  EXPECT_EQ(minute->values[4], k20230105At0931);
  // Numbers are no dates, and that is found first: the one-column field list, which does not fit
  // the held bars either, would be a ValueError.
  expect_error([&] { lb::option_minute_quotation_get(instrument, Value(1), Value(2), {"trade_date"}, held); },
               ErrorKind::TypeError);
}

// The stock days over the test store, whose 000001.SZ pays 0.2 in cash on 2020-01-08 and
// splits one share into two with 0.3 bonus shares on 2020-01-09.
class LiveBridgeStockDayTest : public LiveBridgeGetterTest {
 protected:
  // The store is written first and the feed's shared instance dropped after it, so the next use
  // cannot be served by an instance from an earlier test. The destructor drops it again for the
  // tests that follow.
  LiveBridgeStockDayTest() {
    test_support::write_backtest_store();
    corvanta::mod::stock::data::SwiftFeed::reset_instance();
    serve("stock_daily", false);
  }
  ~LiveBridgeStockDayTest() override { corvanta::mod::stock::data::SwiftFeed::reset_instance(); }

  std::shared_ptr<const lq::Instrument> instrument_ = std::make_shared<const lq::Instrument>(
      Dict{{"order_book_id", "000001.SZ"}, {"type", "stock"}, {"market_hq", "SZ"}, {"symbol_hq", "000001"}});
};

TEST_F(LiveBridgeStockDayTest, TheDaysPreviousCloseIsTheExRightsPriceOfTheHeldClose) {
  struct Case {
    int day;
    double prev_close;
  } cases[] = {
      {6, 13.0},  // no record: the held close
      {8, 12.8},  // 13.00 - 0.2
      {9, 5.65},  // 13.00 / (0.3 + 1 / 0.5) = 5.652...
  };
  const lb::FieldList field{"trade_date", "close", "prev_close"};
  lb::BarArrayPtr held = bars({k20230104At1500, 13.0, 12.5}, 3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.day);
    // The record is chosen by the clock's day. The dates asked for and the row that comes back
    // stay at 2023-01-05 in every case.
    host::ManualClock clock{test_support::at(c.day, 9, 31)};
    host::ClockOverride use_clock{clock};
    lb::BarArrayPtr merged =
        lb::stock_daily_quotation_get(instrument_, Value("20230105"), Value("20230105"), field, held);
    EXPECT_EQ(merged->values, (std::vector<double>{k20230104At1500, 13.0, 12.5, k20230105, 12.8, c.prev_close}));
  }
  EXPECT_EQ(calls_.back().at("data").at("datetime").as_str().substr(0, 6), "16384(") << "asked for days";
}

// The type of the instrument and the frequency choose the getter; the service and the start of the
// window sent to the relay show which one ran. Of the frequencies tried, only 1d asks for days: 5m
// and an empty one ask for minutes.
TEST_F(LiveBridgeStockDayTest, TheEntryPicksTheGetterAndNeverFails) {
  auto make = [](const char* code, const char* type, const char* market) {
    return std::make_shared<const lq::Instrument>(
        Dict{{"order_book_id", code}, {"type", type}, {"market_hq", market}, {"symbol_hq", "X"}});
  };
  struct Case {
    std::shared_ptr<const lq::Instrument> instrument;
    const char* fre;
    const char* reply;
    const char* service;
    const char* window;
  } cases[] = {
      {make("000001.SZ", "stock", "SZ"), "1d", "stock_daily", "quotation-level2.quota", "16384("},
      {make("000001.SZ", "stock", "SZ"), "1m", "stock_open_minutes", "quotation-level2.quota", "12289("},
      {make("IF2301.CCFX", "futures", "UGFF"), "5m", "futures_ugff_minute", "vrxhq-serv-ugf", "12289("},
      {make("10004567.XSHG", "Option", "SHO"), "", "option_quotes", "serv-shoptions.quota", "12289("},
      {make("10004567.XSHG", "Option", "SHO"), "1d", "option_quotes", "serv-shoptions.quota", "16384("},
  };
  const lb::FieldList field{"trade_date", "close"};
  lb::BarArrayPtr held = bars({k20230104At1500, 12.0}, 2);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.instrument->order_book_id()) + " " + c.fre);
    // A prefix test: the futures reply is served as text and the others as bytes.
    serve(c.reply, std::string(c.reply).rfind("futures", 0) == 0);
    // Without this the check for a single call would count those of the earlier cases.
    calls_.clear();
    lb::BarArrayPtr merged =
        lb::quotation_get_remote(c.instrument, Value("20230105093000"), Value("20230105150000"), held, c.fre, field);
    EXPECT_GT(merged->rows(), 1u);
    ASSERT_EQ(calls_.size(), 1u);
    EXPECT_EQ(calls_[0].at("service"), Value(c.service));
    EXPECT_EQ(calls_[0].at("data").at("datetime").as_str().substr(0, 6), c.window);
  }
  // The records checked at the end must come from the two calls below alone: an unknown kind and
  // an empty reply are ordinary outcomes, which log no error.
  sink_->clear();
  EXPECT_EQ(lb::quotation_get_remote(make("T2303", "BondFutures", "X"), Value("20230105093000"),
                                     Value("20230105150000"), held, "1m", field),
            held)
      << "a kind of none of the accounts";
  serve("stock_empty_result", false);
  EXPECT_EQ(lb::quotation_get_remote(cases[1].instrument, Value("20230105093000"), Value("20230105150000"), held, "1m",
                                     field),
            held)
      << "nothing came";
  const std::vector<ztquant::LogRecord> records = sink_->records();
  EXPECT_TRUE(std::none_of(records.begin(), records.end(),
                           [](const ztquant::LogRecord& record) { return record.level == ztquant::LogLevel::ERROR; }));
}

// The failures arise at different steps: seeding from no bar, merging a field the reply lacks, and
// asking the relay. Only the last is tried again, with three retry records before the failure; the
// entry still throws nothing and returns the very array it was given.
TEST_F(LiveBridgeStockDayTest, EachFailureIsOneRecordAndTheHeldBarsBack) {
  auto stock = instrument_;
  struct Case {
    const char* name;
    lb::BarArrayPtr held;
    lb::FieldList field;
    bool relay_down;
    const char* reason;
    size_t retries;
  } cases[] = {
      {"no held bar",
       bars({}, 2),
       {"trade_date", "close"},
       false,
       "index -1 is out of bounds for axis 0 with size 0",
       0},
      {"a field the reply lacks", bars({k20230104At1500, 12.0}, 2), {"trade_date", "settle"}, false, "'settle'", 0},
      {"the relay down", bars({k20230104At1500, 12.0}, 2), {"trade_date", "close"}, true, "relay down", 3},
  };
  serve("stock_open_minutes", false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case counts its own records, so those of the case before must go.
    sink_->clear();
    relay_down_ = c.relay_down;
    const lb::FieldList asked = c.field;
    EXPECT_EQ(lb::quotation_get_remote(stock, Value(Timestamp::of(2023, 1, 5, 9, 30)), Value("20230105150000"), c.held,
                                       "1m", c.field),
              c.held);
    EXPECT_EQ(c.field, asked);
    size_t retries = 0;
    std::vector<Dict> failures;
    for (const ztquant::LogRecord& record : sink_->records()) {
      if (record.message == Value("get_livequote_retry")) ++retries;
      if (record.message == Value("quotation_get_remote_fail")) failures.push_back(record.extra);
    }
    EXPECT_EQ(retries, c.retries);
    ASSERT_EQ(failures.size(), 1u);
    // The dates are logged as given: a timestamp in its printed form, text unchanged. Comparing
    // the printed dicts also fixes the order of the keys.
    EXPECT_EQ(Value(failures[0]).py_repr(), Value(Dict{{"symbol", "000001.SZ"},
                                                       {"start_date", "2023-01-05 09:30:00"},
                                                       {"end_date", "20230105150000"},
                                                       {"reason", c.reason}})
                                                .py_repr());
  }
}

}  // namespace

/*
 * Tests a calculator of performance measures for a series of dated portfolio values, some of them
 * against a benchmark. `load` fetches closes per index code, keeps trading days and derives daily
 * returns; the measures then read the data of the selected code. Results and intermediate lists go
 * into a `MeasureMemo`, which answers later calls without looking at the series. Failures come
 * back as results with `ok` false, and much of the checking is about which text, warning or memo
 * entry they leave. `batch_measure` runs the measures for each loaded code and rounds them, and
 * the closing tests compare both routes with stored oracle figures.
 */
#include "corvanta/mod/zentro/modules/vlcelery_utils/Yieldscope.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <set>

#include "host/clock.hpp"
#include "support/expect_error.hpp"
#include "support/fixtures.hpp"
#include "ztquant/logger.hpp"

namespace vu = corvanta::mod::zentro::modules::vlcelery_utils;
namespace research = corvanta::mod::stock::research;
using vu::MeasureMemo;
using vu::MeasureResult;
using vu::ValueSeries;

namespace {

// Trading days: the weekdays of 2024 from January 2nd on, as "%Y%m%d" texts.
std::vector<std::string> calendar() {
  std::vector<std::string> days;
  // Steps by 24 hours until the year changes. Weekday 0 is Monday, so values below 5 are Monday to
  // Friday; public holidays are not taken out.
  for (auto t = host::Timestamp::of(2024, 1, 2); t.year() == 2024; t = t + std::chrono::hours(24)) {
    if (t.weekday() < 5) days.push_back(t.strftime("%Y%m%d"));
  }
  return days;
}

// A series on consecutive trading days from the first.
ValueSeries series(const std::vector<double>& values, size_t first_day = 0) {
  const auto days = calendar();
  ValueSeries out;
  // The index is not checked, so `first_day` plus the length must stay within the calendar. A
  // `first_day` of 10 starts on 16 January: four days in the first week, five in the second, then
  // the 15th.
  for (size_t i = 0; i < values.size(); ++i) out.push_back({days[first_day + i], values[i]});
  return out;
}

// Each row is stamped 15:00, while the tests expect plain date texts, so the calculator has to
// drop the time of day. The single column is created before the loop so that `data[0]` exists even
// for an empty list.
research::PriceTable closes_table(const std::vector<std::pair<std::string, double>>& closes) {
  research::PriceTable table;
  table.columns = {"close"};
  table.data.resize(1);
  for (const auto& [date, close] : closes) {
    table.index.push_back(host::Timestamp::strptime(date, "%Y%m%d").with_time(15, 0));
    table.data[0].push_back(close);
  }
  return table;
}

// `std::get` throws when the result holds something else, such as a failure text, so a failed
// measure cannot pass for an empty list.
std::vector<double> detail_list(const MeasureResult& result) { return std::get<std::vector<double>>(result.value); }

// Asks for success as well: a failed measure does not count as NaN.
bool is_nan(const MeasureResult& result) { return result.ok && std::isnan(result.number()); }

// Holds one calculator whose clock, calendar, prices and log are under the test's control. Today
// is 1 June 2025, later than the other dates used here, so an ordinary load counts as a past
// period. Prices come from `prices_`, and each request is noted in `requests_`.
class YieldscopeTest : public ::testing::Test {
 protected:
  YieldscopeTest() : clock_(host::Timestamp::of(2025, 6, 1, 10, 0)), override_(clock_) {
    logger_.set_sink(sink_);
    calc_.set_logger(logger_);
    // Counts how often the calendar is fetched, which shows whether a day count was answered from
    // memory.
    calc_.set_trade_days([this] {
      ++calendar_calls_;
      return calendar();
    });
    // An unknown code gets an empty table and not an exception, which is the path by which a load
    // reports a wrong code.
    calc_.set_price_request([this](const std::string& code, const research::PriceRequest& request) {
      requests_.push_back({code, request});
      auto found = prices_.find(code);
      return found == prices_.end() ? research::PriceTable{} : found->second;
    });
  }

  // Loads benchmark closes on the first trading days for `code`.
  void load_closes(const std::string& code, const std::vector<double>& closes) {
    // Fills `prices_` and nothing more. The calculator sees these closes when a test calls
    // `calc_.load` afterwards.
    std::vector<std::pair<std::string, double>> rows;
    for (const auto& day : series(closes)) rows.emplace_back(day.date, day.value);
    prices_[code] = closes_table(rows);
  }

  std::vector<std::string> warnings() const {
    std::vector<std::string> texts;
    // Other levels are left out, so an information line cannot upset a comparison of warnings.
    for (const auto& record : sink_->records()) {
      if (record.level == ztquant::LogLevel::WARNING) texts.push_back(record.message.py_str());
    }
    return texts;
  }

  // The clock comes before the override that refers to it, so it is built first and destroyed
  // last.
  host::ManualClock clock_;
  host::ClockOverride override_;
  std::shared_ptr<ztquant::CapturingSink> sink_ = std::make_shared<ztquant::CapturingSink>();
  ztquant::Logger logger_{"measures"};
  std::map<std::string, research::PriceTable> prices_;
  std::vector<std::pair<std::string, research::PriceRequest>> requests_;
  int calendar_calls_ = 0;
  vu::Yieldscope calc_;
};

// ---- win, loss and drawdown; returns, volatility and Sharpe ----

TEST_F(YieldscopeTest, WorkedExampleOfTheDailyMeasures) {
  // The daily changes are +10, -11, 0 and +21, and the returns 0.1, -0.1, 0 and about 0.2121. The
  // cases below all follow from these two lists.
  const ValueSeries values = series({100, 110, 99, 99, 120});
  struct Case {
    const char* key;
    double expected;
  };
  // Gains of 31 against losses of 11 give the win-loss ratio. The average loss is (-0.1 + 0) / 2 =
  // -0.05, because the flat day is in the divisor. The small terms 0.001 and 0.000001 are part of
  // the formulas and keep a divisor from being zero.
  const Case cases[] = {
      {"win_times", 2},  // the unchanged day is a loss
      {"loss_times", 2},
      {"trade_times", 4},
      {"max_drawdown", 1 - 99.0 / 110},
      {"average_win_yield", (0.1 + 21.0 / 99) / 2},
      {"average_loss_yield", -0.05},
      {"win_loss_ratio", 31 / (11 + 0.001)},
      {"average_win_loss_ratio", ((0.1 + 21.0 / 99) / 2) / (0.05 + 0.000001)},
      {"top5Win_ratio", (21.0 / 99) * 100 / (0.1 + 21.0 / 99)},
      {"win_rate", 2 / (4 + 0.001)},
      {"max_volatility", (120.0 - 99) / 99},
  };
  for (const Case& c : cases) {
    // A new memo per case, so that no figure is answered from what an earlier measure stored.
    MeasureMemo memo;
    const MeasureResult result = calc_.run_measure(c.key, values, &memo);
    ASSERT_TRUE(result.ok) << c.key;
    EXPECT_NEAR(result.number(), c.expected, 1e-12) << c.key;
    EXPECT_TRUE(memo.contains(c.key)) << c.key;
  }
  // The best day's 0.2121 out of total gains of 0.3121.
  EXPECT_NEAR(calc_.top_share(values).number(), 67.96, 0.005);
  // A negative share looks at the losses: the worst day's -0.1 is the whole of the losses, hence
  // 100.
  const MeasureResult low = calc_.top_share(values, -0.05);
  EXPECT_DOUBLE_EQ(low.number(), 100.0);
}

TEST_F(YieldscopeTest, CountsAndAveragesOfShortAndFlatSeries) {
  struct Case {
    std::vector<double> values;
    int64_t wins, losses, trades;
    std::optional<double> drawdown;  // nullopt: fails
    double win_loss_ratio;
  };
  // The number of trades is the length minus one, so an empty series gives -1. Three equal values
  // give two losses. Two gains of 10 and 11 without a loss give 21 / (0 + 0.001) = 21000.
  const Case cases[] = {
      {{}, 0, 0, -1, std::nullopt, 0.0},
      {{100}, 0, 0, 0, 0.0, 0.0},
      {{50, 50, 50}, 0, 2, 2, 0.0, 0.0},
      {{100, 110, 121}, 2, 0, 2, 0.0, 21 / 0.001},
  };
  for (const Case& c : cases) {
    const ValueSeries values = series(c.values);
    EXPECT_EQ(std::get<int64_t>(calc_.win_times(values).value), c.wins);
    EXPECT_EQ(std::get<int64_t>(calc_.loss_times(values).value), c.losses);
    EXPECT_EQ(std::get<int64_t>(calc_.trade_times(values).value), c.trades);
    const MeasureResult drawdown = calc_.max_drawdown(values);
    EXPECT_EQ(drawdown.ok, c.drawdown.has_value());
    if (c.drawdown) {
      EXPECT_DOUBLE_EQ(drawdown.number(), *c.drawdown);
    }
    EXPECT_NEAR(calc_.win_loss_ratio(values).number(), c.win_loss_ratio, 1e-9);
    // Each of these series lacks a winning or a losing day. The average of the empty side is NaN,
    // and the ratio passes it on as a success.
    EXPECT_TRUE(is_nan(calc_.average_win_loss_ratio(values)));
  }
  // Flat days are losses of zero, so their average exists, while the winning side below is empty
  // and gives NaN.
  EXPECT_DOUBLE_EQ(calc_.average_loss_yield(series({50, 50, 50})).number(), 0.0);
  EXPECT_TRUE(is_nan(calc_.average_win_yield(series({50, 50, 50}))));
  EXPECT_DOUBLE_EQ(calc_.max_drawdown(series({100, 0})).number(), 1.0);
}

TEST_F(YieldscopeTest, AZeroValueFailsTheReturnsButNotTheDifferences) {
  // The third value's return divides by the second, which is zero. Counts and sums of differences
  // need no division and still succeed.
  const ValueSeries values = series({100, 0, 50});
  EXPECT_TRUE(calc_.win_times(values).ok);
  EXPECT_TRUE(calc_.win_loss_ratio(values).ok);
  const MeasureResult win = calc_.average_win_yield(values);
  EXPECT_FALSE(win.ok);
  EXPECT_EQ(win.text(), "getShouyiList error");
  EXPECT_EQ(calc_.average_win_loss_ratio(values).text(), "calculateAverageWinYield error");
  // The first text comes from the average win yield. The ratio then asks for that yield again,
  // which repeats the text, and adds a warning of its own.
  EXPECT_EQ(warnings(),
            (std::vector<std::string>{"getShouyiList error", "getShouyiList error", "calculateAverageWinYield error"}));
  const MeasureResult daily = calc_.daily_changes(values);
  EXPECT_FALSE(daily.ok);
  EXPECT_NE(daily.text().find("ZeroDivisionError: float division by zero"), std::string::npos);
  // The running peak is zero at the start, so the drawdown has nothing to divide by.
  EXPECT_FALSE(calc_.max_drawdown(series({0, 10})).ok);
}

TEST_F(YieldscopeTest, ReturnAndVolatilityMeasuresOfShortSeries) {
  struct Case {
    std::vector<double> values;
    const char* key;
    std::optional<double> expected;  // nullopt: fails
    const char* failure;             // the fixed text, when there is one
  };
  // For 100, 110, 99 the returns are 0.1 and -0.1. Their sample variance is 0.02, times 250 days
  // is 5, so the volatility is the root of 5. A single return has a volatility of 0, which
  // succeeds by itself and makes the Sharpe ratio fail. A lowest value of zero makes the range
  // infinite rather than a failure.
  const Case cases[] = {
      {{}, "yield", std::nullopt, nullptr},
      {{}, "annual_yield", 0.0, nullptr},
      {{}, "win_rate", std::nullopt, "no shouyi list"},
      {{}, "volatility", 0.0, nullptr},
      {{}, "max_volatility", std::nullopt, nullptr},
      {{}, "sharpe_ratio", std::nullopt, nullptr},
      {{100}, "yield", 0.0, nullptr},
      {{100}, "annual_yield", 0.0, nullptr},
      {{100}, "win_rate", std::nullopt, "no shouyi list"},
      {{100}, "max_volatility", 0.0, nullptr},
      {{0}, "yield", std::nullopt, nullptr},
      {{0, 5}, "annual_yield", std::nullopt, "getcalculateYield error"},
      {{0, 5}, "volatility", std::nullopt, "getShouyiList error"},
      {{100, 110}, "volatility", 0.0, nullptr},
      {{100, 110}, "sharpe_ratio", std::nullopt, nullptr},
      {{100, 110, 99}, "yield", -0.01, nullptr},
      {{100, 110, 99}, "win_rate", 1 / (2 + 0.001), nullptr},
      {{100, 110, 99}, "average_yield", 0.0, nullptr},
      {{100, 110, 99}, "volatility", std::sqrt(5.0), nullptr},
      {{100, 110, 99}, "max_volatility", 11.0 / 99, nullptr},
      {{100, 0, 10}, "max_volatility", INFINITY, nullptr},
      // numpy's max and min of a list holding a NaN are NaN, and so is their range.
      {{100, 110, NAN, 90, 120}, "max_volatility", NAN, nullptr},
      {{NAN, 110, 90}, "max_volatility", NAN, nullptr},
  };
  for (const Case& c : cases) {
    // Passing no memo must work as well: the measure then computes its inputs itself.
    const MeasureResult result = calc_.run_measure(c.key, series(c.values), nullptr);
    EXPECT_EQ(result.ok, c.expected.has_value()) << c.key << " of " << c.values.size();
    if (c.expected && result.ok) {
      // Plain equality comes first because two infinities have a NaN difference and would fail the
      // tolerance. NaN equals nothing, itself included, so it has a clause of its own.
      EXPECT_TRUE(result.number() == *c.expected || std::fabs(result.number() - *c.expected) < 1e-12 ||
                  (std::isnan(result.number()) && std::isnan(*c.expected)))
          << c.key << " gives " << result.number();
    }
    if (c.failure) {
      EXPECT_EQ(result.text(), c.failure) << c.key;
    }
  }
  EXPECT_TRUE(is_nan(calc_.average_yield(series({100}))));
}

TEST_F(YieldscopeTest, WhatTheMeasuresLeaveInTheMemo) {
  const ValueSeries values = series({100, 104, 101, 108});
  struct Case {
    const char* key;
    std::vector<std::string> memo_keys;
  };
  // The keys are listed in the order they are stored. Measures that hand the memo on leave their
  // inputs before their own result, as `calmar_ratio` does; the Sharpe ratio and the two scores
  // leave just themselves.
  const Case cases[] = {
      {"annual_yield", {"yield", "annual_yield"}},
      {"sharpe_ratio", {"sharpe_ratio"}},
      {"average_win_loss_ratio", {"RatioList", "average_win_yield", "average_loss_yield", "average_win_loss_ratio"}},
      {"stock_score", {"stock_score"}},
      {"futures_score", {"futures_score"}},
      {"calmar_ratio", {"yield", "annual_yield", "max_drawdown", "calmar_ratio"}},
  };
  // The stock score compares with the benchmark's return, so this test needs loaded closes.
  load_closes("000300.SH", {10, 11, 10.5, 12});
  ASSERT_TRUE(calc_.load("20240102", "20240105").ok);
  for (const Case& c : cases) {
    MeasureMemo memo;
    ASSERT_TRUE(calc_.run_measure(c.key, values, &memo).ok) << c.key;
    std::vector<std::string> keys;
    for (const auto& entry : memo.entries()) keys.push_back(entry.first);
    EXPECT_EQ(keys, c.memo_keys) << c.key;
  }
}

TEST_F(YieldscopeTest, AMemoHitIsReturnedUnchecked) {
  MeasureMemo memo;
  // A stored text under a counting measure comes back as it is, with neither its type nor the
  // series looked at.
  memo.set("win_times", std::string("not a count"));
  memo.set("RatioList", std::vector<double>{0.5});
  const MeasureResult hit = calc_.win_times(series({1, 2, 3}), &memo);
  EXPECT_TRUE(hit.ok);
  EXPECT_EQ(std::get<std::string>(hit.value), "not a count");
  EXPECT_EQ(calc_.daily_changes(series({1, 2, 3}), true, &memo).value, vu::MeasureValue(std::vector<double>{0.5}));
  // The series itself has returns of 1.0 and 0.5 and would average 0.75. The answer 0.5 shows that
  // the stored list was used.
  EXPECT_DOUBLE_EQ(calc_.average_yield(series({1, 2, 3}), &memo).number(), 0.5);
}

TEST_F(YieldscopeTest, CalmarKellyAndTopShare) {
  // Only rising: a drawdown of zero gives an infinite ratio, one value gives NaN.
  EXPECT_TRUE(std::isinf(calc_.calmar_ratio(series({100, 110, 120})).number()));
  // With one value both the annual return and the drawdown are zero, and 0 / 0 is NaN.
  EXPECT_TRUE(is_nan(calc_.calmar_ratio(series({100}))));
  // An empty series has an annual return of 0.0, so the drawdown is the first input to fail.
  EXPECT_EQ(calc_.calmar_ratio(series({})).text(), "calculateMaxDrawdown error");

  MeasureMemo memo;
  memo.set("win_rate", 0.75);
  memo.set("average_win_loss_ratio", 0.5);
  // 0.75 - (1 - 0.75) / 0.5 = 0.25, with both inputs taken from the memo.
  EXPECT_DOUBLE_EQ(calc_.kelly_score(series({1, 2}), &memo).number(), 0.25);
  // A ratio of zero cannot be divided by. The failure carries no value at all, where the next
  // failing case carries a text.
  MeasureMemo zero;
  zero.set("win_rate", 0.75);
  zero.set("average_win_loss_ratio", 0.0);
  const MeasureResult none = calc_.kelly_score(series({1, 2}), &zero);
  EXPECT_FALSE(none.ok);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(none.value));
  EXPECT_EQ(calc_.kelly_score(series({100})).text(), "calculateWinRate error");
  EXPECT_EQ(warnings().back(), "calculateWinRate error");

  // Only falling days: there is no gain to take a share of.
  EXPECT_EQ(calc_.top_share(series({100, 90, 80})).text(), "No Trade list");
  EXPECT_DOUBLE_EQ(calc_.top_share(series({100, 110, 99, 99, 120}), 1.0).number(), 100.0);
  MeasureMemo stored;
  stored.set("top5Win_ratio", 12.0);
  // The memo's 12.0 answers the positive share. The negative share has a key of its own, so the
  // same memo does not answer it and receives a second entry.
  EXPECT_DOUBLE_EQ(calc_.top_share(series({100, 110, 99, 99, 120}), 0.05, &stored).number(), 12.0);
  EXPECT_DOUBLE_EQ(calc_.top_share(series({100, 110, 99, 99, 120}), -0.05, &stored).number(), 100.0);
  EXPECT_TRUE(stored.contains("Low5WinRatio"));
}

TEST_F(YieldscopeTest, TopShareOfAHugeShareCountsEveryDayAndAnEndlessOneFails) {
  // Rises of 10%, 21.2% and 4.2%, whose sum is every gain: a share past the day count
  // counts them all, however large, while one without a whole number of days fails.
  const ValueSeries values = series({100, 110, 99, 99, 120, 125});
  // Multiplied by the number of days, the largest of these go beyond a 64-bit integer. The count
  // therefore has to be bounded by the list's length before it is turned into a whole number.
  for (double percent : {1.0, 1e18, 1e19, 1e30}) EXPECT_DOUBLE_EQ(calc_.top_share(values, percent).number(), 100.0);
  for (double percent : {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
    const MeasureResult share = calc_.top_share(values, percent);
    EXPECT_FALSE(share.ok);
    EXPECT_NE(share.text().find("cannot convert float"), std::string::npos) << share.text();
  }
}

TEST_F(YieldscopeTest, TopShareCountsKPlusOneDays) {
  // 30 rising days give k = 1: the two best count; 10 give k = 0: the best alone.
  std::vector<double> thirty{100};
  // Day `i` rises by `i` thousandths, so the returns grow from 0.001 to 0.030 and the best two are
  // the last two. The share is 0.059 / 0.465, about 12.69 per cent.
  for (int i = 1; i <= 30; ++i) thirty.push_back(thirty.back() * (1 + i / 1000.0));
  std::vector<double> returns;
  // The returns are worked out again from the values, so that they carry the same rounding as
  // those inside the calculator.
  for (size_t i = 1; i < thirty.size(); ++i) returns.push_back((thirty[i] - thirty[i - 1]) / thirty[i - 1]);
  double total = 0;
  for (double r : returns) total += r;
  const double best_two = returns[29] + returns[28];
  EXPECT_NEAR(calc_.top_share(series(thirty)).number(), best_two * 100 / total, 1e-12);
}

TEST_F(YieldscopeTest, IncomeShareOfABacktestRecord) {
  using host::Value;
  // The share is 500 * 100 / (100 * 10) = 50. A count of zero or an absent field gives no value
  // instead of an error.
  EXPECT_EQ(vu::Yieldscope::max_income_ratio(
                Value::dict({{"maxIncome", 500}, {"averageProfitYield", 100}, {"profitTimes", 10}})),
            50.0);
  EXPECT_EQ(vu::Yieldscope::max_income_ratio(
                Value::dict({{"maxIncome", 500}, {"averageProfitYield", 100}, {"profitTimes", 0}})),
            std::nullopt);
  EXPECT_EQ(vu::Yieldscope::max_income_ratio(Value::dict({{"maxIncome", 500}, {"averageProfitYield", 100}})),
            std::nullopt);
  // The losing side has two negative figures whose signs cancel: -30 * 100 / (-10 * 6) = 50.
  EXPECT_EQ(vu::Yieldscope::min_income_ratio(
                Value::dict({{"minIncome", -30}, {"averageLoseYield", -10}, {"lossesTimes", 6}})),
            50.0);
}

TEST_F(YieldscopeTest, ScoresAddEveryTermWithItsWeight) {
  load_closes("000300.SH", {10, 10.2, 10.1, 10.4, 10.3, 10.6});
  ASSERT_TRUE(calc_.load("20240102", "20240109").ok);
  const ValueSeries values = series({100, 103, 101, 106, 104, 109});
  // The parts are taken one by one without a memo, so the scores below are checked against
  // independent calls. The weights add up to 1 in both scores.
  const double s = calc_.sharpe_ratio(values).number();
  const double y = calc_.total_return(values).number();
  const double b = calc_.benchmark_return(values).number();
  const double v = calc_.volatility(values).number();
  const double d = calc_.max_drawdown(values).number();
  const double a = calc_.annual_return(values).number();
  // The volatility and the drawdown raise the scores.
  EXPECT_DOUBLE_EQ(calc_.stock_score(values).number(), s * 0.3 + (y - b) * 0.3 + v * 0.15 + d * 0.25);
  EXPECT_DOUBLE_EQ(calc_.futures_score(values).number(), s * 0.4 + a * 0.4 + d * 0.2);
  // Two values give one return and so a volatility of zero. The Sharpe ratio fails on it and is
  // reported ahead of the other terms.
  EXPECT_EQ(calc_.stock_score(series({100, 110})).text(), "calculateSharpeRatio error");
  EXPECT_EQ(calc_.futures_score(series({100})).text(), "calculateSharpeRatio error");
}

TEST_F(YieldscopeTest, StockScoreFailsWithoutBenchmarkCloses) {
  const ValueSeries values = series({100, 103, 101, 106});
  // No load has run, so there is no benchmark return for this score, while the futures score does
  // not use one.
  EXPECT_EQ(calc_.stock_score(values).text(), "calculateBenchYield error");
  EXPECT_TRUE(calc_.futures_score(values).ok);
}

// ---- value series, daily changes and the trading-day count ----

TEST_F(YieldscopeTest, ReadsTheValueSeriesOfABacktestRecord) {
  struct Case {
    const char* text;
    std::optional<ValueSeries> expected;
  };
  // Items are separated by commas and hold a date and a number with one semicolon between them.
  // Empty items are skipped and blanks around a number are accepted. An item with no semicolon,
  // with two, or with a text for a number fails the whole record.
  const Case cases[] = {
      {"", ValueSeries{}},
      {"20240102;100,20240103; 101.5 ,", ValueSeries{{"20240102", 100}, {"20240103", 101.5}}},
      {",,20240102;1", ValueSeries{{"20240102", 1}}},
      {"20240102", std::nullopt},
      {"20240102;1;2", std::nullopt},
      {"20240102;abc", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto [ok, payload] = calc_.value_list_from_backtest(host::Value::dict({{"everydayIncomeStr", c.text}}));
    EXPECT_EQ(ok, c.expected.has_value()) << c.text;
    if (c.expected && ok) {
      EXPECT_EQ(std::get<ValueSeries>(payload), *c.expected);
    }
  }
  // An absent field is a failure, although an empty text is a valid empty series.
  EXPECT_FALSE(calc_.value_list_from_backtest(host::Value::dict({})).first);
}

TEST_F(YieldscopeTest, DailyChangesAndTheirMemo) {
  MeasureMemo memo;
  const ValueSeries values = series({100, 110, 99});
  const auto ratios = detail_list(calc_.daily_changes(values, true, &memo));
  ASSERT_EQ(ratios.size(), 2U);
  EXPECT_DOUBLE_EQ(ratios[0], 0.1);
  EXPECT_DOUBLE_EQ(ratios[1], -0.1);
  // Ratios and differences are stored under two different keys, so one memo can hold both for the
  // same series.
  EXPECT_EQ(detail_list(calc_.daily_changes(values, false, &memo)), (std::vector<double>{10, -11}));
  EXPECT_TRUE(memo.contains("RatioList") && memo.contains("DetaList"));
  // The memo answers for any series.
  EXPECT_EQ(detail_list(calc_.daily_changes(series({5, 6}), true, &memo)).size(), 2U);
  MeasureMemo short_memo;
  // One value has no changes. The empty list is a success and is stored like any other.
  EXPECT_TRUE(detail_list(calc_.daily_changes(series({7}), true, &short_memo)).empty());
  EXPECT_TRUE(short_memo.contains("RatioList"));
}

TEST_F(YieldscopeTest, NormalisesDateTexts) {
  EXPECT_EQ(vu::Yieldscope::normalise_date("20240105"), "2024-01-05 00:00:00");
  // Characters after the eighth are ignored, and a shorter text leaves the month and day empty
  // instead of failing.
  EXPECT_EQ(vu::Yieldscope::normalise_date("20240105,rest"), "2024-01-05 00:00:00");
  EXPECT_EQ(vu::Yieldscope::normalise_date("2020"), "2020-- 00:00:00");
}

TEST_F(YieldscopeTest, CountsTradingDaysPerDatePair) {
  // 2024-01-02 .. 2024-01-05 are Tuesday to Friday; the 6th is a Saturday.
  struct Case {
    const char* start;
    const char* end;
    std::optional<int64_t> count;
  };
  // The start is counted and the end is not: from the 2nd to the 5th these are the 2nd, 3rd and
  // 4th. Equal or reversed dates leave nothing to count, which is a failure and not a zero.
  const Case cases[] = {
      {"20240102", "20240105", 3},
      {"20240106", "20240110", 3},  // a non-trading start counts, then the 8th and 9th
      {"20240105", "20240105", std::nullopt},
      {"20240109", "20240102", std::nullopt},
      {"20240102", "20240103", 1},
  };
  for (const Case& c : cases) {
    const MeasureResult result = calc_.count_trading_days(c.start, c.end);
    EXPECT_EQ(result.ok, c.count.has_value()) << c.start << "-" << c.end;
    if (c.count) {
      EXPECT_EQ(std::get<int64_t>(result.value), *c.count);
    } else {
      EXPECT_EQ(result.text(), "no trading days");
    }
  }
  // Each pair is fetched once; a known pair is answered without the calendar.
  const int calls = calendar_calls_;
  EXPECT_EQ(std::get<int64_t>(calc_.count_trading_days("20240102", "20240105").value), 3);
  EXPECT_EQ(calendar_calls_, calls);
}

TEST(DateTable, FindsEachTextWhateverItsLengthAndOrderOfEntry) {
  using namespace std::string_literals;
  // Texts that tie on their first eight bytes ("2024010", "2024010\0", "202401020"
  // against "20240102"...), an empty one, and dates entered out of order.
  const std::vector<std::string> dates{"20240105",  "20240102", "2024010",    "202401020",
                                       "20240102x", ""s,        "2024010\0"s, "20240103"};
  vu::DateTable table;
  // Each date's value is its position in the list, so a lookup that lands on a neighbour gives a
  // wrong number.
  for (size_t i = 0; i < dates.size(); ++i) table.set(dates[i], static_cast<double>(i));
  // Setting a date that is already there replaces its value, so the size does not grow.
  table.set("20240102", 10.0);
  ASSERT_EQ(table.size(), dates.size());
  auto expected = [&](const std::string& date) {
    if (date == "20240102") return 10.0;
    return static_cast<double>(std::find(dates.begin(), dates.end(), date) - dates.begin());
  };
  for (const std::string& date : dates) EXPECT_EQ(table.at(date), expected(date)) << date;
  // A walk in text order finds each date at its hinted place.
  std::vector<std::string> ascending = dates;
  std::sort(ascending.begin(), ascending.end());
  // The hint is where the next lookup starts. A hit moves it past the found entry, so a full walk
  // in order ends at the table's size.
  size_t hint = 0;
  for (const std::string& date : ascending) EXPECT_EQ(table.at(date, &hint), expected(date)) << date;
  EXPECT_EQ(hint, ascending.size());
  // The `s` suffix keeps the zero bytes inside the texts. The last two differ from a stored date
  // only after such a byte, so a comparison that stops there would find them.
  for (const std::string& absent : {"20240104"s, "2024"s, "202401020x"s, "2024010\0\0"s, "2024010\0x"s}) {
    EXPECT_FALSE(table.contains(absent));
    // A hint that points at some other entry must not turn a miss into a hit.
    size_t absent_hint = 1;
    test_support::expect_error([&] { table.at(absent, &absent_hint); }, host::ErrorKind::KeyError);
  }
  test_support::expect_error([&] { table.at("20240104"); }, host::ErrorKind::KeyError, "'20240104'");
}

TEST_F(YieldscopeTest, EachSeriesIsAnnualisedOverItsOwnDays) {
  const ValueSeries short_series = series({100, 101, 102});
  const ValueSeries long_series = series({100, 101, 102, 103, 104}, 10);
  const double short_first = calc_.annual_return(short_series).number();
  const double long_later = calc_.annual_return(long_series).number();
  // Three values span two trading days, so 2 per cent is raised to 250 / 2. The longer series
  // spans four days and uses 250 / 4, whatever was measured before it.
  EXPECT_DOUBLE_EQ(short_first, std::pow(1.02, 250.0 / 2) - 1);
  EXPECT_DOUBLE_EQ(long_later, std::pow(1.04, 250.0 / 4) - 1);
  vu::Yieldscope fresh;
  fresh.set_trade_days(calendar);
  // A new calculator gives the same figure, so the first series left nothing behind in the shared
  // one.
  EXPECT_DOUBLE_EQ(fresh.annual_return(long_series).number(), long_later);
}

// ---- benchmark loading and simulation ----

TEST_F(YieldscopeTest, LoadsTheDefaultCodeForAnEmptyCodeList) {
  load_closes("000300.SH", {10, 11});
  ASSERT_EQ(calc_.load("20240102", "20240103").text, "load ok");
  // An empty list of codes is replaced by the default one, and the request is made for it.
  EXPECT_EQ(calc_.index_codes(), std::vector<std::string>{"000300.SH"});
  ASSERT_EQ(requests_.size(), 1U);
  EXPECT_EQ(requests_[0].first, "000300.SH");
  EXPECT_EQ(requests_[0].second.start_date, "20240102");
  EXPECT_EQ(requests_[0].second.end_date, "20240103");
  EXPECT_EQ(requests_[0].second.fields, std::vector<std::string>{"close"});
  EXPECT_EQ(requests_[0].second.fq, "post");
  // The ratio list starts at the second date, since the first has no previous close: (11 - 10) /
  // 10.
  EXPECT_EQ(calc_.benchmark_ratio_list(), (ValueSeries{{"20240103", 0.1 * 10 / 10}}));
}

TEST_F(YieldscopeTest, LoadKeepsTradingDaysOnly) {
  // The Saturday close is dropped and the Monday ratio is taken against Friday.
  prices_["X"] = closes_table({{"20240105", 10}, {"20240106", 99}, {"20240108", 12}});
  ASSERT_TRUE(calc_.load("20240105", "20240108", {"X"}).ok);
  EXPECT_EQ(calc_.benchmark_dates(), (std::vector<std::string>{"20240105", "20240108"}));
  ASSERT_EQ(calc_.benchmark_ratio_list().size(), 1U);
  // 12 / 10 - 1; against the Saturday close of 99 it would be a large loss.
  EXPECT_DOUBLE_EQ(calc_.benchmark_ratio_list()[0].value, 0.2);
}

TEST_F(YieldscopeTest, LoadOfTwoCodesAndOfACodeWithoutData) {
  load_closes("A", {10, 11, 12});
  load_closes("B", {20, 19});
  ASSERT_TRUE(calc_.load("20240102", "20240104", {"A", "B"}).ok);
  EXPECT_EQ(calc_.benchmark_price_list().size(), 2U);  // the current data is B's
  EXPECT_TRUE(calc_.select_benchmark("A"));
  EXPECT_EQ(calc_.benchmark_price_list().size(), 3U);

  // The load stops at the first code without data: `A` is registered and `B`, after it, is not
  // reached. `B` from the previous load is gone too, so a load starts by dropping the earlier
  // codes.
  const vu::TextOutcome missing = calc_.load("20240102", "20240104", {"A", "C", "B"});
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.text, "getTargetIndexDateData wrong code:C");
  EXPECT_TRUE(calc_.select_benchmark("A"));
  EXPECT_FALSE(calc_.select_benchmark("B"));
  // A wrong code is reported through the return value alone.
  EXPECT_TRUE(warnings().empty());
}

TEST_F(YieldscopeTest, APeriodReachingTodayReadsUnadjustedPricesForThatLoadOnly) {
  load_closes("000300.SH", {10, 11});
  // The end is the test clock's today, so the request carries no adjustment. The next load ends in
  // the past and asks for `post` again, so the setting itself was not changed.
  ASSERT_TRUE(calc_.load("20240102", "20250601").ok);
  ASSERT_TRUE(calc_.load("20240102", "20240103").ok);
  ASSERT_EQ(requests_.size(), 2U);
  EXPECT_EQ(requests_[0].second.fq, std::nullopt);
  EXPECT_EQ(requests_[1].second.fq, "post");
  EXPECT_EQ(calc_.fq(), "post");
}

TEST_F(YieldscopeTest, APriceTableWithFewerClosesThanDatesFailsTheLoad) {
  research::PriceTable table = closes_table({{"20240102", 1.0}, {"20240103", 2.0}, {"20240104", 3.0}});
  // Leaves three dates with two closes. Walking both by the number of dates would read past the
  // end of the closes.
  table.data[0].pop_back();
  calc_.set_price_request([table](const std::string&, const research::PriceRequest&) { return table; });
  const vu::TextOutcome outcome = calc_.load("20240102", "20240104");
  EXPECT_FALSE(outcome.ok);
  EXPECT_NE(outcome.text.find("the price table has 3 dates but 2 closes"), std::string::npos) << outcome.text;
}

TEST_F(YieldscopeTest, AFailingPriceRequestIsLoggedAndReturned) {
  // `load` catches the exception and returns its text, and the very same text is logged as a
  // warning.
  calc_.set_price_request([](const std::string&, const research::PriceRequest&) -> research::PriceTable {
    throw host::RuntimeError("source down");
  });
  const vu::TextOutcome outcome = calc_.load("20240102", "20240103");
  EXPECT_FALSE(outcome.ok);
  EXPECT_NE(outcome.text.find("RuntimeError: source down"), std::string::npos);
  EXPECT_EQ(warnings(), std::vector<std::string>{outcome.text});
}

TEST_F(YieldscopeTest, RawLoadSharesOneSetOfContainersUntilTheNextLoad) {
  ASSERT_TRUE(calc_.raw_load({"A", "B", "C"}).ok);
  // In this mode there is no benchmark to align with, so a series passes through
  // `align_with_benchmark` unchanged.
  EXPECT_TRUE(calc_.no_benchmark_mode());
  for (const char* code : {"A", "B", "C"}) EXPECT_TRUE(calc_.select_benchmark(code));
  const ValueSeries values = series({1, 2, 3});
  EXPECT_EQ(calc_.align_with_benchmark(values), values);
  load_closes("A", {10, 11});
  ASSERT_TRUE(calc_.load("20240102", "20240103", {"A"}).ok);
  EXPECT_FALSE(calc_.no_benchmark_mode());
  // The two arguments are not even dates, and the rate still comes back as 0.0325.
  EXPECT_DOUBLE_EQ(calc_.risk_free_rate_for("x", "y").second, 0.0325);
}

TEST_F(YieldscopeTest, SimulatesBuyAndHoldWithCommissions) {
  // The first value is the untouched cash of 100000. A fee of 0.1 per cent is then taken for
  // buying: 100000 * 0.999 * 1.01 = 100899. The last day also bears the fee for selling: 100899 *
  // 0.98 * 0.999, about 98782.1.
  prices_["X"] = closes_table({{"20240102", 100}, {"20240103", 101}, {"20240104", 98.98}});
  ASSERT_TRUE(calc_.load("20240102", "20240104", {"X"}).ok);
  const auto simulation = calc_.simulate_benchmark();
  ASSERT_TRUE(simulation.ok);
  const ValueSeries& values = *simulation.value_lists->at("X");
  ASSERT_EQ(values.size(), 3U);
  EXPECT_DOUBLE_EQ(values[0].value, 100000.0);
  EXPECT_NEAR(values[1].value, 100899.0, 1e-6);
  EXPECT_NEAR(values[2].value, 98782.1, 0.05);
  EXPECT_NEAR(values[2].value, 100899.0 * 0.98 * 0.999, 1e-6);
}

TEST_F(YieldscopeTest, SimulationStartsEveryCodeFromTheSameCash) {
  load_closes("A", {10, 20});
  load_closes("B", {10});
  ASSERT_TRUE(calc_.load("20240102", "20240103", {"A", "B"}).ok);
  // Without fees 1000 doubles with the close of `A`. `B` starts from the same 1000 and not from
  // what `A` ended with.
  const auto simulation = calc_.simulate_benchmark(1000, 0, 0);
  ASSERT_TRUE(simulation.ok);
  EXPECT_DOUBLE_EQ(simulation.value_lists->at("A")->back().value, 2000);
  ASSERT_EQ(simulation.value_lists->at("B")->size(), 1U);
  EXPECT_DOUBLE_EQ(simulation.value_lists->at("B")->front().value, 1000);
  // With one close, the first day is also the last and just one fee is taken.
  EXPECT_DOUBLE_EQ(calc_.simulate_benchmark().value_lists->at("B")->front().value, 100000 * 0.999);

  vu::Yieldscope raw;
  raw.set_logger(logger_);
  ASSERT_TRUE(raw.raw_load().ok);
  EXPECT_FALSE(raw.simulate_benchmark().ok);  // no first date
}

TEST_F(YieldscopeTest, EachCodeSelectsItsOwnSimulatedValues) {
  load_closes("A", {10, 20});
  load_closes("B", {10, 5});
  ASSERT_TRUE(calc_.load("20240102", "20240103", {"A", "B"}).ok);
  ASSERT_TRUE(calc_.simulate_benchmark(1000, 0, 0).ok);
  ASSERT_TRUE(calc_.select_benchmark("A"));
  // Selecting a code also switches the simulated values: 10 to 20 doubles the cash, and for `B` 10
  // to 5 halves it.
  EXPECT_DOUBLE_EQ(calc_.benchmark_value_list().back().value, 2000);
  ASSERT_TRUE(calc_.select_benchmark("B"));
  EXPECT_DOUBLE_EQ(calc_.benchmark_value_list().back().value, 500);
}

// ---- the batch ----

TEST_F(YieldscopeTest, BatchWithoutCodesIsEmpty) {
  // Nothing was loaded, so there is no code to measure for. That is a success with no entries.
  const vu::BatchOutcome outcome = calc_.batch_measure(series({1, 2}));
  EXPECT_TRUE(outcome.ok);
  EXPECT_EQ(outcome.result.size(), 0U);
}

TEST_F(YieldscopeTest, BatchComputesEveryKeyPerCodeAndAliasesTheLast) {
  load_closes("A", {10, 10.5, 10.2, 10.8});
  load_closes("B", {20, 19, 19.5, 21});
  ASSERT_TRUE(calc_.load("20240102", "20240105", {"A", "B"}).ok);
  const vu::BatchOutcome outcome = calc_.batch_measure(series({100, 104, 101, 108}));
  ASSERT_TRUE(outcome.ok) << outcome.failure;
  // Besides the two codes there is an entry without a name. It is put in after the first code and
  // then pointed at the item of the latest one, which is why it stands between `A` and `B` yet
  // equals `B`.
  ASSERT_EQ(outcome.result.size(), 3U);
  EXPECT_EQ(outcome.result.entries()[0].first, "A");
  EXPECT_EQ(outcome.result.entries()[1].first, std::nullopt);
  EXPECT_EQ(outcome.result.entries()[2].first, "B");
  EXPECT_EQ(outcome.result.find(std::nullopt), outcome.result.find("B"));
  const auto item = outcome.result.find("A");
  std::vector<std::string> keys;
  for (const auto& [key, value] : *item) keys.push_back(key);
  // Memo order: the standard deviation first, then what each measure stored.
  EXPECT_EQ(keys.front(), "standard");
  EXPECT_EQ(keys.size(), 38U);
  for (const auto& [key, value] : *item) {
    if (value) {
      // Rounding a value to four decimals once more changes nothing, so it was already rounded.
      // Measures without a finite value are held as `nullopt` and skipped.
      EXPECT_DOUBLE_EQ(*value, std::strtod(fmt::format("{:.4f}", *value).c_str(), nullptr)) << key;
    }
  }
}

TEST_F(YieldscopeTest, BatchWhiteAndBlackLists) {
  load_closes("A", {10, 10.5, 10.2});
  ASSERT_TRUE(calc_.load("20240102", "20240104", {"A"}).ok);
  const ValueSeries values = series({100, 104, 101});
  // The unknown key gives one warning and is dropped, and the repeated key gives one entry.
  const auto only = calc_.batch_measure(values, {"yield", "nope", "yield"});
  ASSERT_TRUE(only.ok);
  const auto item = only.result.find("A");
  ASSERT_EQ(item->size(), 1U);
  EXPECT_EQ((*item)[0].first, "yield");
  EXPECT_EQ(warnings(), std::vector<std::string>{"unknown function for measure:nope"});

  // "yield" is stored by the annual return, but a black-listed key stays out.
  const auto without = calc_.batch_measure(values, {}, {"yield"});
  for (const auto& [key, value] : *without.result.find("A")) EXPECT_NE(key, "yield");
  // The 38 known keys less the one on the black list.
  EXPECT_EQ(calc_.wanted_keys({}, {"yield"}).size(), 37U);
}

TEST_F(YieldscopeTest, BatchConvertsTheSuppliedMemoAndLeavesItAlone) {
  load_closes("A", {10, 10.5, 10.2});
  load_closes("B", {10, 10.5, 10.2});
  ASSERT_TRUE(calc_.load("20240102", "20240104", {"A", "B"}).ok);
  MeasureMemo supplied;
  supplied.set("yield", 0.123456);
  supplied.set("win_times", int64_t{12});
  supplied.set("max_drawdown", std::nan(""));
  supplied.set("volatility", INFINITY);
  supplied.set("average_yield", -0.00004);
  supplied.set("beta", std::monostate{});
  // Only the first two entries are kept for comparison, because the third is NaN and would not
  // equal itself.
  const std::vector<MeasureMemo::Entry> before(supplied.entries().begin(), supplied.entries().begin() + 2);
  const auto outcome =
      calc_.batch_measure(series({100, 104, 101}),
                          {"yield", "win_times", "max_drawdown", "volatility", "average_yield", "beta"}, {}, &supplied);
  ASSERT_TRUE(outcome.ok);
  for (const char* code : {"A", "B"}) {
    // Each value is rounded to four decimals: 0.123456 becomes 0.1235 and the count 12 becomes
    // 12.0. NaN and infinity become `nullopt`, and so does an entry without a value, which also
    // gives a warning.
    const vu::BatchItem expected{
        {"yield", 0.1235},       {"win_times", 12.0},   {"max_drawdown", std::nullopt}, {"volatility", std::nullopt},
        {"average_yield", -0.0}, {"beta", std::nullopt}};
    EXPECT_EQ(*outcome.result.find(code), expected);
    // Negative zero compares equal to zero, so the sign that rounding -0.00004 leaves behind needs
    // its own check.
    EXPECT_TRUE(std::signbit(*(*outcome.result.find(code))[4].second));
  }
  ASSERT_EQ(supplied.size(), 6U);
  EXPECT_EQ(std::vector<MeasureMemo::Entry>(supplied.entries().begin(), supplied.entries().begin() + 2), before);
  // The supplied memo is converted afresh for each of the two codes, so the same warning appears
  // twice.
  EXPECT_EQ(warnings(),
            (std::vector<std::string>{"convert measure beta fail-warn: must be real number, not NoneType.",
                                      "convert measure beta fail-warn: must be real number, not NoneType."}));
}

TEST_F(YieldscopeTest, BatchWarnsForMissingCodesAndFailedMeasures) {
  load_closes("A", {10, 10.5});
  ASSERT_TRUE(calc_.load("20240102", "20240103", {"A"}).ok);
  ASSERT_TRUE(calc_.raw_load({"A", "B"}).ok);  // registers the current containers under both
  // Loading again leaves `A` as the one code, so the result below has no item for `B`.
  ASSERT_TRUE(calc_.load("20240102", "20240103", {"A"}).ok);
  // One value has no returns, so the win rate fails: it is left out of the item and warned about.
  // The yield of 0.0 is a proper result and stays.
  const auto outcome = calc_.batch_measure(series({100}), {"win_rate", "yield"});
  ASSERT_TRUE(outcome.ok);
  EXPECT_EQ(*outcome.result.find("A"), (vu::BatchItem{{"yield", 0.0}}));
  EXPECT_EQ(warnings(), std::vector<std::string>{"calculate measure win_rate fail-warn"});
}

TEST_F(YieldscopeTest, BatchAlignsTheSeriesWithTheBenchmarkDates) {
  load_closes("A", {10, 11, 12});
  ASSERT_TRUE(calc_.load("20240102", "20240104", {"A"}).ok);
  ASSERT_TRUE(calc_.select_benchmark("A"));
  const ValueSeries same = series({1, 2, 3});
  EXPECT_EQ(calc_.align_with_benchmark(same), same);
  EXPECT_EQ(calc_.benchmark_dates().size(), 3U);
  ValueSeries extra = series({1, 2, 3});
  // A date the benchmark does not have is dropped from the series, and the benchmark keeps its
  // three dates.
  extra.insert(extra.begin(), {"20231229", 0.5});
  const ValueSeries aligned = calc_.align_with_benchmark(extra);
  EXPECT_EQ(aligned, same);
  ValueSeries fewer = series({1, 3});
  // The series now lacks 3 January, so here the benchmark is cut down to the dates both have, its
  // prices along with its dates.
  fewer[1].date = "20240104";
  EXPECT_EQ(calc_.align_with_benchmark(fewer).size(), 2U);
  EXPECT_EQ(calc_.benchmark_dates(), (std::vector<std::string>{"20240102", "20240104"}));
  EXPECT_EQ(calc_.benchmark_price_list().size(), 2U);
  // The loaded data stays whole for the next selection.
  ASSERT_TRUE(calc_.select_benchmark("A"));
  EXPECT_EQ(calc_.benchmark_price_list().size(), 3U);
}

TEST_F(YieldscopeTest, RegistryAndKeyList) {
  EXPECT_EQ(calc_.all_measure_keys().size(), 38U);
  EXPECT_EQ(calc_.all_measure_keys().front(), "standard");
  EXPECT_EQ(calc_.all_measure_keys().back(), "futures_score");
  EXPECT_EQ(calc_.measure_function("nope"), nullptr);
  // One function computes both halves of a dual measure, so both keys lead to it.
  EXPECT_EQ(calc_.measure_function("beta+"), calc_.measure_function("beta-"));
  // The list comes back by reference: shortening it here changes what the calculator later takes
  // as its default keys.
  calc_.all_measure_keys().resize(1);
  EXPECT_EQ(calc_.wanted_keys(), std::vector<std::string>{"standard"});
}

// ---- measures against the benchmark ----

TEST_F(YieldscopeTest, ExcessReturnsWorkedExample) {
  load_closes("000300.SH", {100, 105, 84});  // benchmark returns 0.05 and -0.2
  ASSERT_TRUE(calc_.load("20240102", "20240104").ok);
  // The returns are 0.25 and -0.2, so the excess over the benchmark is 0.2 and then 0.
  const ValueSeries values = series({100, 125, 100});
  MeasureMemo memo;
  const auto excess = detail_list(calc_.excess_returns(values, &memo));
  ASSERT_EQ(excess.size(), 2U);
  EXPECT_NEAR(excess[0], 0.2, 1e-12);
  EXPECT_NEAR(excess[1], 0.0, 1e-12);
  EXPECT_NEAR(calc_.excess_deviation(values).number(), 0.1, 1e-12);  // divisor 2
  EXPECT_NEAR(calc_.average_excess_return(values).number(), 0.1, 1e-12);
  // A day that merely equals the benchmark is not a win, so one day out of two counts.
  EXPECT_DOUBLE_EQ(calc_.benchmark_win_rate(values).number(), 0.5);
  const auto curve = std::get<ValueSeries>(calc_.excess_value_curve(values).value);
  ASSERT_EQ(curve.size(), 3U);
  EXPECT_DOUBLE_EQ(curve[0].value, 100);
  // The curve starts at the series' first value and grows by the excess alone: 100 * 1.2, and then
  // unchanged.
  EXPECT_NEAR(curve[1].value, 120, 1e-9);
  EXPECT_NEAR(curve[2].value, 120, 1e-9);
}

TEST_F(YieldscopeTest, ExcessReturnsNeedListsOfOneLength) {
  load_closes("000300.SH", {100, 101, 102, 103});
  ASSERT_TRUE(calc_.load("20240102", "20240105").ok);
  struct Case {
    std::vector<double> values;  // against three benchmark returns
  };
  // One strategy return is not spread over three benchmark days, nor two over three.
  for (const Case& c : {Case{{100, 101}}, Case{{100, 101, 102}}}) {
    MeasureMemo memo;
    const MeasureResult excess = calc_.excess_returns(series(c.values), &memo);
    EXPECT_FALSE(excess.ok);
    EXPECT_NE(excess.text().find("ValueError: the series has"), std::string::npos);
    // The strategy's own returns were computed and stored before the lengths were compared, so
    // they stay. The excess list is not stored.
    EXPECT_FALSE(memo.contains("DeltaShouyiList"));
    EXPECT_TRUE(memo.contains("RatioList"));
    EXPECT_EQ(calc_.excess_deviation(series(c.values)).text(), "get getDeltaShouyiList error");
    EXPECT_EQ(calc_.benchmark_win_rate(series(c.values)).text(), "getDeltaShouyiList error");
  }
}

TEST_F(YieldscopeTest, BetaAndDualBetaEdgeCases) {
  load_closes("000300.SH", {100, 100, 100, 100});
  ASSERT_TRUE(calc_.load("20240102", "20240105").ok);
  MeasureMemo memo;
  // Returns of a flat benchmark have no variance: NaN, a success.
  EXPECT_TRUE(is_nan(calc_.beta(series({1, 2, 3, 5}), &memo)));
  EXPECT_TRUE(memo.contains("beta"));
  const MeasureResult dual = calc_.dual_beta(series({1, 2, 3, 5}), &memo);
  ASSERT_TRUE(dual.ok);
  EXPECT_TRUE(std::isnan(std::get<std::pair<double, double>>(dual.value).first));
  // Two values give a single return, and one point has no variance either.
  EXPECT_TRUE(is_nan(calc_.beta(series({1, 2}))));
  // A zero previous value and a date without a benchmark return give no value.
  for (const ValueSeries& bad : {series({1, 0, 3}), series({1, 2, 3}, 10)}) {
    const MeasureResult beta = calc_.beta(bad);
    EXPECT_FALSE(beta.ok);
    // Beta reports such a failure without a text and, as the last check shows, without a warning.
    EXPECT_TRUE(std::holds_alternative<std::monostate>(beta.value));
    EXPECT_FALSE(calc_.dual_beta(bad).ok);
  }
  EXPECT_TRUE(warnings().empty());
}

TEST_F(YieldscopeTest, DualMeasuresAnswerFromAMemoHoldingCounts) {
  MeasureMemo memo;
  // Counts are stored as integers here, while the pair holds floating-point numbers, so they have
  // to be converted.
  for (const char* key : {"beta+", "alpha+"}) memo.set(key, int64_t{1});
  for (const char* key : {"beta-", "alpha-"}) memo.set(key, int64_t{2});
  for (const MeasureResult& dual : {calc_.dual_beta(series({1, 2}), &memo), calc_.dual_alpha(series({1, 2}), &memo)}) {
    ASSERT_TRUE(dual.ok);
    const auto [plus, minus] = std::get<std::pair<double, double>>(dual.value);
    EXPECT_EQ(plus, 1.0);
    EXPECT_EQ(minus, 2.0);
  }
}

TEST_F(YieldscopeTest, BetaOfAScaledSeries) {
  load_closes("000300.SH", {100, 102, 101, 104, 103});
  ASSERT_TRUE(calc_.load("20240102", "20240108").ok);
  // A series whose returns are twice the benchmark's has beta 2.
  std::vector<double> values{50};
  const auto& ratios = calc_.benchmark_ratio_list();
  // Each step applies twice the benchmark's return of that day to the previous value.
  for (const auto& ratio : ratios) values.push_back(values.back() * (1 + 2 * ratio.value));
  EXPECT_NEAR(calc_.beta(series(values)).number(), 2.0, 1e-12);
  MeasureMemo memo;
  // One half in the memo is not enough for an answer: both halves are computed and the stored 9.0
  // is replaced.
  memo.set("beta+", 9.0);
  const auto dual = std::get<std::pair<double, double>>(calc_.dual_beta(series(values), &memo).value);
  EXPECT_NEAR(dual.first, 2.0, 1e-12);
  EXPECT_NEAR(std::get<double>(*memo.find("beta+")), 2.0, 1e-12);
  EXPECT_NEAR(calc_.treynor_ratio(series(values)).number(),
              (calc_.annual_return(series(values)).number() - 0.0325) / 2.0, 1e-9);
}

TEST_F(YieldscopeTest, AlphaAndTreynorFailureTexts) {
  load_closes("000300.SH", {100, 102, 101});
  ASSERT_TRUE(calc_.load("20240102", "20240104").ok);
  // The series starts on the eleventh trading day, where the benchmark has no returns, so beta
  // fails.
  EXPECT_EQ(calc_.alpha(series({100, 101, 102}, 10)).text(), "calculateBeta error");
  const MeasureResult treynor = calc_.treynor_ratio(series({100, 101, 102}, 10));
  EXPECT_FALSE(treynor.ok);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(treynor.value));
  // A first value of zero fails the annual return, and that failure is the one reported.
  EXPECT_EQ(calc_.alpha(series({0, 1, 2})).text(), "calculateAnnualizedReturns error");
  MeasureMemo memo;
  memo.set("alpha", 0.5);
  memo.set("treynor_ratio", 0.25);
  // Both values come from the memo, so the empty series is not looked at.
  EXPECT_DOUBLE_EQ(calc_.alpha(series({}), nullptr, &memo).number(), 0.5);
  EXPECT_DOUBLE_EQ(calc_.treynor_ratio(series({}), &memo).number(), 0.25);
}

TEST_F(YieldscopeTest, DualAlphaLeavesTheWholeSeriesValuesAlone) {
  load_closes("000300.SH", {100, 102, 101, 104, 103, 105});
  ASSERT_TRUE(calc_.load("20240102", "20240109").ok);
  const ValueSeries values = series({100, 103, 101, 106, 104, 107});
  MeasureMemo memo;
  ASSERT_TRUE(calc_.alpha(values, nullptr, &memo).ok);
  // A copy is needed because the next call writes into the memo.
  const MeasureMemo before = memo;
  const MeasureResult dual = calc_.dual_alpha(values, &memo);
  ASSERT_TRUE(dual.ok);
  // The two halves are the only new entries. Beta and annual return computed for each half must
  // not replace those of the whole series.
  EXPECT_EQ(memo.size(), before.size() + 2);
  EXPECT_EQ(*memo.find("alpha"), *before.find("alpha"));
  EXPECT_EQ(calc_.dual_alpha(series({100, 101, 102}, 10)).ok, false);
}

TEST_F(YieldscopeTest, DualAlphaWithAFailingHalfHasNoValue) {
  // Benchmark returns 0.1, -0.0909, 0.2 and -0.1667 about a mean of 0.0106: the second
  // and fourth values fall on up days, the third and fifth on down days. A zero first
  // value of a half fails its total return.
  load_closes("000300.SH", {100, 110, 100, 120, 100});
  ASSERT_TRUE(calc_.load("20240102", "20240108").ok);
  struct Case {
    std::vector<double> values;
    const char* half_failure;
  };
  // In the first case the zero is the second value, the first of the up half. In the second it is
  // the third value, the first of the down half.
  const Case cases[] = {
      {{100, 0, 50, 60, 70}, "calculateAlpha plus error"},
      {{100, 50, 0, 60, 70}, "calculateAlpha minus error"},
  };
  for (const Case& c : cases) {
    // The log is shared by both cases, so the first case's warnings have to go before the second
    // is checked.
    sink_->clear();
    MeasureMemo memo;
    const MeasureResult dual = calc_.dual_alpha(series(c.values), &memo);
    EXPECT_FALSE(dual.ok);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(dual.value));
    EXPECT_EQ(memo.size(), 0U);
    // One warning per level as the failure rises: the yield, then the annual return, then the
    // half.
    EXPECT_EQ(warnings(), (std::vector<std::string>{"getcalculateYield error", "calculateAnnualizedReturns error",
                                                    c.half_failure}));
  }
}

TEST_F(YieldscopeTest, DualMeasuresFailOnAMemoHalfThatIsNoNumber) {
  MeasureMemo memo;
  // The memo has both halves, but the plus half is a text. That is a failure, not a reason to
  // compute the pair again.
  for (const char* key : {"beta+", "alpha+"}) memo.set(key, std::string("text"));
  for (const char* key : {"beta-", "alpha-"}) memo.set(key, 1.0);
  const MeasureResult beta = calc_.dual_beta(series({1, 2}), &memo);
  EXPECT_FALSE(beta.ok);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(beta.value));
  const MeasureResult alpha = calc_.dual_alpha(series({1, 2}), &memo);
  EXPECT_FALSE(alpha.ok);
  EXPECT_NE(alpha.text().find("in Yieldscope.calculateDualAlpha\nTypeError: must be real number, not str"),
            std::string::npos)
      << alpha.text();
}

TEST_F(YieldscopeTest, AnnualMeasuresOfOneValueKeepOnlyTheirZero) {
  load_closes("000300.SH", {100});
  ASSERT_TRUE(calc_.load("20240102", "20240102").ok);
  // With one value each of these is zero at once and is stored without the total return it is
  // otherwise derived from.
  for (const char* key : {"annual_yield", "benchmark_annual_yield", "exceed_annual_yield"}) {
    MeasureMemo memo;
    ASSERT_TRUE(calc_.run_measure(key, series({100}), &memo).ok) << key;
    ASSERT_EQ(memo.size(), 1U) << key;
    EXPECT_EQ(memo.entries()[0], (MeasureMemo::Entry{key, 0.0})) << key;
  }
}

TEST_F(YieldscopeTest, TrackingErrorInformationRatioAndDownsideRisk) {
  // Benchmark returns 0.005, 0.0 and 0.01 after the first day.
  prices_["000300.SH"] = closes_table({{"20240102", 200}, {"20240103", 201}, {"20240104", 201}, {"20240105", 203.01}});
  ASSERT_TRUE(calc_.load("20240102", "20240105").ok);
  // The returns are 0.01, about -0.0099 and 0.02, which gives an excess of 0.005, about -0.0099
  // and 0.01.
  const ValueSeries values = series({100.0, 101.0, 100.0, 102.0});
  // The root of the mean squared deviation, with divisor 3, is about 0.008453; times the root of
  // 250 that is 0.1337.
  EXPECT_NEAR(calc_.tracking_error(values).number(), 0.133655, 1e-6);
  // The average excess of about 0.0017 times 250 days, divided by the tracking error.
  EXPECT_NEAR(calc_.information_ratio(values).number(), 3.17922, 1e-5);
  // Only the second day lies below the benchmark. Its square is still divided by all three days
  // before the root is taken and scaled by the root of 250.
  EXPECT_NEAR(calc_.downside_risk(values).number(), 0.0903833, 1e-7);
  MeasureMemo memo;
  memo.set("annual_yield", 0.12);
  memo.set("downside_risk", 0.0875);
  // (0.12 - 0.0325) / 0.0875 = 1, with both inputs taken from the memo.
  EXPECT_NEAR(calc_.sortino(values, &memo).number(), 1.0, 1e-12);

  EXPECT_FALSE(calc_.tracking_error(series({})).ok);
  EXPECT_EQ(calc_.tracking_error(series({100})).text(), "no trading days");
  EXPECT_FALSE(calc_.downside_risk(series({100})).ok);
  EXPECT_EQ(calc_.sortino(series({100})).text(), "getdownside_risk error");
  // Never below the benchmark: no downside, so the Sortino ratio divides by zero.
  MeasureMemo rising;
  EXPECT_DOUBLE_EQ(calc_.downside_risk(series({100, 110, 121, 140}), &rising).number(), 0.0);
  EXPECT_FALSE(calc_.sortino(series({100, 110, 121, 140}), &rising).ok);
  // The inputs succeeded and stay in the memo; the failed ratio leaves no entry.
  EXPECT_TRUE(rising.contains("annual_yield") && rising.contains("downside_risk") && !rising.contains("sortino"));
}

TEST_F(YieldscopeTest, BenchmarkReturnsAndVolatility) {
  // Nothing is loaded yet, so the total return has no closes to work on. The annual one gives 0.0
  // for an empty series before it needs them.
  EXPECT_FALSE(calc_.benchmark_return(series({})).ok);
  EXPECT_DOUBLE_EQ(calc_.benchmark_annual_return(series({})).number(), 0.0);
  EXPECT_EQ(calc_.excess_annual_return(series({100, 101})).text(), "getBenchYield error");
  load_closes("000300.SH", {100, 110});
  ASSERT_TRUE(calc_.load("20240102", "20240103").ok);
  // The benchmark's return comes from the loaded closes alone, so an empty series does not matter.
  EXPECT_NEAR(calc_.benchmark_return(series({})).number(), 0.1, 1e-12);
  prices_["000300.SH"] = closes_table({{"20240102", 100}});
  ASSERT_TRUE(calc_.load("20240102", "20240103").ok);
  MeasureMemo memo;
  EXPECT_DOUBLE_EQ(calc_.benchmark_return(series({}), &memo).number(), 0.0);
  EXPECT_DOUBLE_EQ(calc_.benchmark_annual_return(series({}), &memo).number(), 0.0);
  EXPECT_DOUBLE_EQ(calc_.benchmark_volatility(series({})).number(), 0.0);
  // Daily returns 0.02, 0.0 and 0.01: a sample deviation of 0.01.
  prices_["000300.SH"] = closes_table({{"20240102", 100}, {"20240103", 102}, {"20240104", 102}, {"20240105", 103.02}});
  ASSERT_TRUE(calc_.load("20240102", "20240105").ok);
  EXPECT_NEAR(calc_.benchmark_volatility(series({})).number(), 0.01 * 15.811388300841896, 1e-12);
  EXPECT_DOUBLE_EQ(calc_.excess_annual_return(series({100})).number(), 0.0);
  MeasureMemo excess;
  ASSERT_TRUE(calc_.excess_annual_return(series({100, 101, 102, 103}), &excess).ok);
  EXPECT_TRUE(excess.contains("yield") && excess.contains("benchmark_yield"));
  ValueSeries same_day = series({100, 101});
  // Two values on one date have no trading day between them, so there is no period to annualise
  // over.
  same_day[1].date = same_day[0].date;
  EXPECT_EQ(calc_.excess_annual_return(same_day).text(), "getTradeDays error");
}

// ---- display tables ----

TEST_F(YieldscopeTest, DisplayTablesCoverEveryKey) {
  const auto& names = calc_.measure_names();
  const auto& descriptions = calc_.measure_descriptions();
  ASSERT_EQ(names.size(), 38U);
  ASSERT_EQ(descriptions.size(), 38U);
  std::set<std::string> name_keys, description_keys;
  for (const auto& [key, text] : names) name_keys.insert(key);
  for (const auto& [key, text] : descriptions) description_keys.insert(key);
  // Compared as sets, so the order of the tables is free. Together with the sizes checked above,
  // equality also rules out a repeated key.
  const std::set<std::string> registry(vu::kMeasureKeys.begin(), vu::kMeasureKeys.end());
  EXPECT_EQ(name_keys, registry);
  EXPECT_EQ(description_keys, registry);
  // The tables are ordered pairs, searched from the front; a key that is not there gives an empty
  // text.
  auto text_of = [](const auto& table, const std::string& key) {
    for (const auto& [k, text] : table) {
      if (k == key) return text;
    }
    return std::string();
  };
  EXPECT_EQ(text_of(names, "max_drawdown"), "历史最大回撤");
  EXPECT_EQ(text_of(descriptions, "max_drawdown"), "最大回撤");
  // These texts use the typographic minus sign and, for the last one, an en dash, which an ASCII
  // hyphen would not match.
  EXPECT_NE(text_of(descriptions, "treynor_ratio").find("\u2212"), std::string::npos);
  EXPECT_NE(text_of(descriptions, "information_ratio").find("\u2212"), std::string::npos);
  EXPECT_NE(text_of(descriptions, "kelly_score").find("\u2013"), std::string::npos);
  EXPECT_EQ(calc_.percent_keys(),
            (std::vector<std::string>{"win_rate", "benchmark_win_rate", "annual_yield", "max_drawdown", "alpha"}));
}

}  // namespace

// ---- agreement with the numpy/pandas oracle (scripts/fixtures/measures_oracle.py) ----

namespace {

// Loads the benchmark of one oracle case into `calc`, runs every measure with one memo
// and the batch over the case's series, and compares both with the oracle's figures.
void expect_case_agrees(vu::Yieldscope& calc, const nlohmann::json& c) {
  const auto dates = c["dates"].get<std::vector<std::string>>();
  const auto values = c["values"].get<std::vector<double>>();
  const auto closes = c["closes"].get<std::vector<double>>();
  std::vector<std::pair<std::string, double>> rows;
  ValueSeries value_list;
  for (size_t i = 0; i < dates.size(); ++i) {
    rows.emplace_back(dates[i], closes[i]);
    value_list.push_back({dates[i], values[i]});
  }
  const research::PriceTable table = closes_table(rows);
  calc.set_price_request([table](const std::string&, const research::PriceRequest&) { return table; });
  // A failed assertion leaves this helper but not its caller, which goes on with the next case.
  ASSERT_TRUE(calc.load(dates.front(), dates.back(), {"IDX"}).ok);
  ASSERT_TRUE(calc.select_benchmark("IDX"));
  const ValueSeries aligned = calc.align_with_benchmark(value_list);
  MeasureMemo memo;
  for (const std::string& key : vu::kMeasureKeys) {
    // A measure may already have stored other keys on the way, so those are not run again.
    if (!memo.contains(key)) calc.run_measure(key, aligned, &memo);
  }
  // The batch gets the series before alignment, because it aligns the series itself.
  const auto batch = calc.batch_measure(value_list);
  ASSERT_TRUE(batch.ok);
  const auto item = batch.result.find("IDX");
  for (const auto& [key, expected] : c["measures"].items()) {
    const vu::MeasureValue* found = memo.find(key);
    ASSERT_NE(found, nullptr) << key;
    // Wrapping the stored value in a result lets `number` read counts and floating-point values
    // alike.
    const double got = MeasureResult::success(*found).number();
    std::optional<double> reported;
    for (const auto& [batch_key, value] : *item) {
      if (batch_key == key) reported = value;
    }
    // The oracle has null for a figure that is not finite. The measure itself then gives NaN or an
    // infinity, and the batch reports no value.
    if (expected.is_null()) {
      EXPECT_FALSE(std::isfinite(got)) << key << " seed " << c["seed"];
      EXPECT_EQ(reported, std::nullopt) << key;
      continue;
    }
    const double want = expected.get<double>();
    // The tolerance is relative to the expected figure. For figures below 0.001 it stays at 1e-15,
    // since it would otherwise shrink to nothing near zero.
    EXPECT_LE(std::fabs(got - want), 1e-12 * std::max(std::fabs(want), 1e-3)) << key << " seed " << c["seed"];
    // Compared exactly: both sides went through the same rounding to four decimals.
    EXPECT_EQ(reported, std::strtod(fmt::format("{:.4f}", want).c_str(), nullptr)) << key << " seed " << c["seed"];
  }
}

TEST(YieldscopeOracle, EveryMeasureAgreesWithTheOracle) {
  const auto fixture = nlohmann::json::parse(test_support::read_fixture("measures/oracle.json"));
  const auto days = fixture["calendar"].get<std::vector<std::string>>();
  for (const auto& c : fixture["cases"]) {
    // A new calculator per case, so a disagreement cannot stem from state left by an earlier case.
    vu::Yieldscope calc;
    ztquant::Logger quiet("oracle");
    quiet.set_sink(std::make_shared<ztquant::CapturingSink>());
    calc.set_logger(quiet);
    calc.set_trade_days([&] { return days; });
    expect_case_agrees(calc, c);
  }
}

// One calculator measures every case in turn. The first case keeps the figures of a
// calculator that counted its trading days once, the up-day and down-day alphas
// included (annualised over the whole series, not over each day set's first and last
// day); each later case, of other dates, is annualised over its own trading days.
TEST(YieldscopeOracle, OneCalculatorAnnualisesEachSeriesOverItsOwnDays) {
  const auto fixture = nlohmann::json::parse(test_support::read_fixture("measures/oracle.json"));
  const auto days = fixture["calendar"].get<std::vector<std::string>>();
  // With a single case nothing could be carried over, and the test would pass without showing
  // anything.
  ASSERT_GE(fixture["cases"].size(), 2U);
  vu::Yieldscope calc;
  ztquant::Logger quiet("oracle");
  quiet.set_sink(std::make_shared<ztquant::CapturingSink>());
  calc.set_logger(quiet);
  calc.set_trade_days([&] { return days; });
  for (const auto& c : fixture["cases"]) {
    // Adds the seed to failures inside the helper, some of which name just the measure.
    SCOPED_TRACE(testing::Message() << "seed " << c["seed"]);
    expect_case_agrees(calc, c);
  }
}

}  // namespace

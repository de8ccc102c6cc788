/*
 * Tests a market bar that answers from its stored record, the run's data proxy or the data source,
 * and a map that resolves a key to an instrument and caches its bar for the current time. FakeEnv
 * plays the run: its proxy and source hold prepared answers and record their calls, so a test
 * checks both the value and how many questions it cost. Bars get no frequency or run type, so the
 * bar tests restart the run to change them. The map tests set a time with update_dt, look keys up,
 * then move the time to see what is kept. The last group uses a proxy that hands out routes to
 * bars.
 */
#include "corvanta/mod/stock/bar.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/error.hpp"
#include "host/recycling_allocator.hpp"
#include "support/expect_error.hpp"
#include "support/fake_env.hpp"
#include "ztquant/exception.hpp"
#include "ztquant/execution_context.hpp"
#include "ztquant/logger.hpp"

namespace {

using corvanta::mod::stock::BarMap;
using corvanta::mod::stock::BarObject;
using corvanta::mod::stock::NANDict;
using test_support::expect_error;
using test_support::FakeEnv;
using test_support::InstrumentPtr;
using test_support::make_instrument;
using test_support::make_record;
using test_support::market_data_run;
using ztquant::BAR_STATUS;

// NaN is unequal to itself, so an expected NaN has to go through expect_same_number or std::isnan;
// a plain EXPECT_EQ against it would fail even when the bar is right.
const double kNaN = std::nan("");

// The instruments are shared objects and the tests compare them by pointer. PAYH is the symbol of
// this one: symbol_alias() returns it, and the map tests use it as a second key beside the code.
const InstrumentPtr kStock = make_instrument("000001.SZ", "CS", "PAYH");
// The basis spread test depends on the difference between the two futures: IF leads to a question
// for the bar of 000300.XSHG, while RB leads to no question and a NaN basis.
const InstrumentPtr kIndexFuture = make_instrument("IF2001", "futures", "IF2001", "IF");
const InstrumentPtr kCommodityFuture = make_instrument("RB2001", "futures", "RB2001", "RB");
const InstrumentPtr kOption = make_instrument("10002000.SH", "Option", "50ETF-C");

// The base record that most cases change by one or two fields. The close of 10.5 lies between the
// limits 9.0 and 11.0, so its status is NORMAL, and the average price is 10400.0 / 1000 = 10.4.
// Volume and flags are integers and prices are floats, which shows in the text form: volume prints
// as 1000, high_limit as 11.0.
host::Dict stock_day() {
  return {{"trade_date", host::Timestamp::of(2020, 1, 3)},
          {"open", 10.0},
          {"high", 10.8},
          {"low", 9.9},
          {"close", 10.5},
          {"volume", 1000},
          {"is_paused", 0},
          {"high_limit", 11.0},
          {"low_limit", 9.0},
          {"prev_close", 10.0},
          {"turnover", 10400.0},
          {"is_st", 0}};
}

// Works on its own record and returns it, so calls can be nested to change several fields. The
// dict passed in stays as it was: the basis spread test goes on using future_day after adding a
// basis to it here.
host::Dict with(host::Dict record, const std::string& key, host::Value value) {
  record.set(key, std::move(value));
  return record;
}

// A missing field is a different case from one stored as zero or None. For a limit in a minute
// run, missing asks the daily bar, zero reads as NaN, and None reads as no value.
host::Dict without(host::Dict record, const std::string& key) {
  record.erase(key);
  return record;
}

// Without a dt the bar takes its date-time from the record, while its stored _dt stays none. With
// a dt, that one wins over the record's trade_date.
std::shared_ptr<const BarObject> bar_of(const InstrumentPtr& instrument, const host::Dict& record,
                                        std::optional<ztquant::BarTime> dt = std::nullopt) {
  return std::make_shared<const BarObject>(instrument, make_record(record), std::move(dt));
}

// A null record makes the bar read from the shared NANDict instead of a record of its own; tests
// recognise such a bar by the address of its data.
std::shared_ptr<const BarObject> nan_bar(const InstrumentPtr& instrument) {
  return std::make_shared<const BarObject>(instrument, nullptr);
}

// The fatal assertion comes first because reading an empty optional is undefined. It leaves this
// helper but not the calling test, which goes on with its next line.
void expect_same_number(std::optional<double> actual, double expected) {
  ASSERT_TRUE(actual.has_value());
  if (std::isnan(expected)) {
    EXPECT_TRUE(std::isnan(*actual)) << *actual;
  } else {
    EXPECT_EQ(*actual, expected);
  }
}

// Holds the one run that the bars under test consult. Bars are built without a reference to it, so
// a test must call start before it makes the bars that belong to another frequency or run type.
class BarObjectTest : public ::testing::Test {
 protected:
  void start(const std::string& frequency, const std::string& run_type = "b") {
    // The old run is destroyed before the new one is built. Assignment alone would construct the
    // new FakeEnv while the old one is alive and then run the old destructor last.
    run.reset();
    run = std::make_unique<FakeEnv>(market_data_run(frequency, run_type));
    // A new run has a new proxy, so the instruments are added again. The text form depends on
    // this: repr fails for a bar whose symbol the proxy does not know.
    for (const auto& instrument : {kStock, kIndexFuture, kCommodityFuture, kOption})
      run->proxy->add_instrument(instrument);
  }
  // Tests that do not call start themselves therefore run at daily frequency with run type b.
  void SetUp() override { start("1d"); }

  std::unique_ptr<FakeEnv> run;
};

// The NaN record answers these reads by itself, so neither a daily bar nor a previous settlement
// is asked for, not even in a minute run, where a missing limit would otherwise cost a question.
TEST_F(BarObjectTest, NanBarReadsNanWithoutAskingForFields) {
  for (const char* frequency : {"1d", "1m"}) {
    SCOPED_TRACE(frequency);
    start(frequency);
    auto bar = nan_bar(kIndexFuture);
    // Compares addresses, not contents: the bar has to refer to the one shared NaN record.
    EXPECT_EQ(&bar->data(), NANDict.get());
    for (auto read : {&BarObject::open, &BarObject::close, &BarObject::low, &BarObject::high, &BarObject::volume,
                      &BarObject::turnover, &BarObject::discount_rate, &BarObject::acc_net_value,
                      &BarObject::unit_net_value, &BarObject::settle, &BarObject::open_interest,
                      &BarObject::basis_spread, &BarObject::high_limit, &BarObject::low_limit}) {
      EXPECT_TRUE(std::isnan(((*bar).*read)().value()));
    }
    EXPECT_TRUE(std::isnan(*bar->prev_settle()));
    // Trading means a volume above zero, and a comparison with NaN is false.
    EXPECT_FALSE(bar->is_trading());
    EXPECT_TRUE(std::isnan(bar->avg_price().as_float()));
    EXPECT_TRUE(run->proxy->bar_calls.empty());
    EXPECT_TRUE(run->proxy->prev_settlement_calls.empty());
  }
}

// The previous close is the exception among the fields of a NaN bar: it is fetched from the proxy,
// and the answer is then kept.
TEST_F(BarObjectTest, NanStockBarStatusFlagsAndPreviousClose) {
  for (const char* frequency : {"1d", "1m"}) {
    SCOPED_TRACE(frequency);
    start(frequency);
    run->proxy->prev_close = 9.5;
    auto bar = nan_bar(kStock);
    // A bar without a usable high limit has the status ERROR, and here the limit is NaN.
    EXPECT_EQ(bar->bar_status(), BAR_STATUS::ERROR);
    EXPECT_FALSE(bar->is_paused());
    // A NaN bar has no trade time to ask the data source about: not flagged.
    EXPECT_FALSE(bar->is_st());
    EXPECT_TRUE(run->source->is_st_calls.empty());
    EXPECT_EQ(bar->prev_close(), 9.5);
    EXPECT_EQ(bar->prev_close(), 9.5);
    // Two reads cost one question, so the second was answered from what the bar kept. The question
    // carries the run's own frequency.
    EXPECT_EQ(run->proxy->prev_close_calls.size(), 1u);
    EXPECT_EQ(run->proxy->prev_close_calls[0].frequency, frequency);
  }
}

// A bar moved to another row reads that row at its new time, and asks again what it had
// asked and kept for its old day.
TEST_F(BarObjectTest, ABarMovedToAnotherRowReadsItAsANewBar) {
  // The order of the names fixes the order of the columns in the number table below.
  auto schema = std::make_shared<const ztquant::RecordSchema>(std::vector<std::string>{"open", "close"});
  // Two columns of two rows each: the opens, then the closes.
  auto numbers = std::make_shared<const std::vector<double>>(std::vector<double>{10.0, 11.0, 10.5, 11.5});
  // With a stride of 2, a field's value lies at the row pointer plus 2 times its column number.
  // From the first row, close is at index 2 (10.5); from the second row it is at index 1 + 2 = 3
  // (11.5).
  const double* first = numbers->data();
  run->proxy->prev_close = 9.5;
  auto bar = std::make_shared<BarObject>(kStock, ztquant::Record(schema, numbers, first, 2),
                                         ztquant::BarTime(host::Timestamp::of(2020, 1, 2)));
  // This read fills the kept previous close; without it the move would have nothing to forget and
  // the check after it would prove nothing.
  EXPECT_EQ(bar->prev_close(), 9.5);
  bar->move_to_row(first + 1, ztquant::BarTime(host::Timestamp::of(2020, 1, 3)));
  EXPECT_EQ(bar->open(), 11.0);
  EXPECT_EQ(bar->close(), 11.5);
  EXPECT_EQ(bar->datetime(), ztquant::BarTime(host::Timestamp::of(2020, 1, 3)));
  // The proxy's answer changes only now, so reading 10.5 shows that the 9.5 kept for the old day
  // was dropped. The two recorded calls confirm it.
  run->proxy->prev_close = 10.5;
  EXPECT_EQ(bar->prev_close(), 10.5);
  EXPECT_EQ(run->proxy->prev_close_calls.size(), 2u);

  // A bar over shared data, NANDict among them, holds no row to move.
  auto shared = std::make_shared<BarObject>(kStock, nullptr);
  // A move changes the row a record points at, which is possible for a record that reads a table.
  // The bar must refuse with a ValueError instead of altering data it shares.
  expect_error([&] { shared->move_to_row(first, ztquant::BarTime(host::Timestamp::of(2020, 1, 3))); },
               host::ErrorKind::ValueError);
}

// A limit stored in the record decides, even when it is zero or NaN. When the field is missing, a
// daily run answers NaN at once, while a minute run asks the proxy for the daily bar of the run's
// time.
TEST_F(BarObjectTest, PriceLimits) {
  struct Case {
    const char* name;
    const char* frequency;
    host::Dict record;
    // None means the proxy has no daily bar. An empty dict means it has one that lacks the limit.
    // Both end in NaN after one question.
    std::optional<host::Dict> daily;
    double high_limit;
    // How many times the proxy may be asked for a bar. It separates cases with the same NaN
    // result, such as a stored zero (0 calls) and a limit missing in the daily bar too (1 call).
    size_t daily_calls;
  };
  const Case cases[] = {
      {"stored", "1m", stock_day(), std::nullopt, 11.0, 0},
      {"stored zero", "1d", with(stock_day(), "high_limit", 0), std::nullopt, kNaN, 0},
      // A stored zero is no limit, not a missing one: the daily bar is not asked.
      {"stored zero as a float", "1m", with(stock_day(), "high_limit", 0.0), host::Dict{{"high_limit", 12.0}}, kNaN,
       0},
      {"stored negative zero", "1m", with(stock_day(), "high_limit", -0.0), host::Dict{{"high_limit", 12.0}}, kNaN,
       0},
      {"stored as an int", "1d", with(stock_day(), "high_limit", 12), std::nullopt, 12.0, 0},
      {"stored NaN", "1d", with(stock_day(), "high_limit", kNaN), std::nullopt, kNaN, 0},
      {"missing in a daily run", "1d", without(stock_day(), "high_limit"), host::Dict{{"high_limit", 12.0}}, kNaN, 0},
      {"missing in a minute run", "1m", without(stock_day(), "high_limit"), host::Dict{{"high_limit", 12.0}}, 12.0, 1},
      {"missing in the daily bar too", "1m", without(stock_day(), "high_limit"), host::Dict{}, kNaN, 1},
      {"zero in the daily bar", "1m", without(stock_day(), "high_limit"), host::Dict{{"high_limit", 0}}, kNaN, 1},
      {"no daily bar", "1m", without(stock_day(), "high_limit"), std::nullopt, kNaN, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new run per case also starts with an empty call log and without the daily bar of the case
    // before.
    start(c.frequency);
    if (c.daily) run->proxy->set_bar(kStock->order_book_id(), "1d", bar_of(kStock, *c.daily));
    auto bar = bar_of(kStock, c.record);
    expect_same_number(bar->high_limit(), c.high_limit);
    // The low limit is stored in each of these records, so this read gives 9.0 and must not add to
    // the number of calls checked next.
    EXPECT_EQ(bar->low_limit(), 9.0);
    EXPECT_EQ(run->proxy->bar_calls.size(), c.daily_calls);
    // The question is for the daily bar although the run is at minute frequency, and it carries
    // the run's calendar time, not the time of the bar's record.
    for (const auto& call : run->proxy->bar_calls) {
      EXPECT_EQ(call.frequency, "1d");
      EXPECT_EQ(call.dt, ztquant::BarTime(run->env.calendar_dt));
    }
  }
}

// A bar of a minute run without limits of its own reads its day's daily bar once for both,
// at every minute of the day, and again once the run's day is another; a day without a
// daily bar, or whose daily bar lacks a limit, is asked again at the next read.
TEST_F(BarObjectTest, AMinuteBarReadsItsDaysLimitsOncePerDay) {
  start("1m");
  // Both limits are removed so that one daily bar has to serve two different reads.
  auto bar = bar_of(kStock, without(without(stock_day(), "high_limit"), "low_limit"));
  // No daily bar exists yet: the read costs the first call, gives NaN, and this failure is not
  // kept for the day.
  expect_same_number(bar->high_limit(), kNaN);
  EXPECT_EQ(run->proxy->bar_calls.size(), 1u);
  run->proxy->set_bar(kStock->order_book_id(), "1d", bar_of(kStock, stock_day()));
  // The second call comes here and finds the daily bar. It brings both limits, so the reads at
  // 14:59 are answered without the proxy and the count stays at 2.
  run->env.calendar_dt = host::Timestamp::of(2020, 1, 3, 10, 1);
  EXPECT_EQ(bar->high_limit(), 11.0);
  run->env.calendar_dt = host::Timestamp::of(2020, 1, 3, 14, 59);
  EXPECT_EQ(bar->low_limit(), 9.0);
  EXPECT_EQ(bar->high_limit(), 11.0);
  EXPECT_EQ(run->proxy->bar_calls.size(), 2u);
  // The next day's daily bar has a high limit but a low limit of 0, which counts as lacking.
  run->proxy->set_bar(kStock->order_book_id(), "1d",
                      bar_of(kStock, with(with(stock_day(), "high_limit", 12.0), "low_limit", 0)));
  run->env.calendar_dt = host::Timestamp::of(2020, 1, 6, 9, 31);
  EXPECT_EQ(bar->high_limit(), 12.0);
  expect_same_number(bar->low_limit(), kNaN);
  // Calls 1 and 2 belong to the 3rd. On the 6th the high limit costs call 3, and the low limit,
  // which that daily bar lacks, costs call 4.
  ASSERT_EQ(run->proxy->bar_calls.size(), 4u);
  EXPECT_EQ(run->proxy->bar_calls[2].dt, ztquant::BarTime(host::Timestamp::of(2020, 1, 6, 9, 31)));
}

// A store's bars hold their limits as floats in rows of numbers: a zero stands for none.
TEST_F(BarObjectTest, PriceLimitsOfABarOverAStoresRow) {
  start("1m");
  // A daily bar with the limits 11.0 and 9.0 stands ready, so a wrong fallback for a zero would
  // show both as a number in place of NaN and as a recorded call.
  run->proxy->set_bar(kStock->order_book_id(), "1d", bar_of(kStock, stock_day()));
  auto schema = std::make_shared<const ztquant::RecordSchema>(std::vector<std::string>{"high_limit", "low_limit"});
  // The high limits of two rows, then their low limits.
  auto numbers = std::make_shared<const std::vector<double>>(std::vector<double>{0.0, 11.0, 9.0, 0.0});
  // The first row reads indexes 0 and 2, so high 0.0 and low 9.0. The second row reads indexes 1
  // and 3, so high 11.0 and low 0.0. Each row thus has one real limit and one zero, in opposite
  // fields.
  const double* first = numbers->data();
  auto bar = std::make_shared<BarObject>(kStock, ztquant::Record(schema, numbers, first, 2),
                                         ztquant::BarTime(host::Timestamp::of(2020, 1, 2)));
  expect_same_number(bar->high_limit(), kNaN);
  EXPECT_EQ(bar->low_limit(), 9.0);
  bar->move_to_row(first + 1, ztquant::BarTime(host::Timestamp::of(2020, 1, 3)));
  EXPECT_EQ(bar->high_limit(), 11.0);
  expect_same_number(bar->low_limit(), kNaN);
  EXPECT_TRUE(run->proxy->bar_calls.empty());
}

// The kind of error depends on how the record was built: an array record reports a missing field
// as a ValueError, a mapping as a KeyError whose text is the quoted key.
TEST_F(BarObjectTest, MissingFieldErrorsFollowTheRecordForm) {
  auto schema = std::make_shared<ztquant::RecordSchema>(std::vector<std::string>{"trade_date", "close"});
  auto array_record = std::make_shared<const ztquant::Record>(schema, std::vector<host::Value>{0, 10.0},
                                                              ztquant::RecordForm::ARRAY_RECORD);
  BarObject record_bar(kStock, array_record);
  expect_error([&] { record_bar.open(); }, host::ErrorKind::ValueError, "no field of name open");
  // A missing limit is not an error even in an array record; in this daily run it reads as NaN.
  expect_same_number(record_bar.high_limit(), kNaN);
  auto mapping_bar = bar_of(kStock, without(stock_day(), "open"));
  expect_error([&] { mapping_bar->open(); }, host::ErrorKind::KeyError, "'open'");
}

// The last price depends on the run: a stock bar gives its open (10.0) in a daily run and its
// close (10.5) in a minute run. An option gives 10.0 in both.
TEST_F(BarObjectTest, DailyBarAndLastPrice) {
  auto daily_stock = bar_of(kStock, stock_day());
  // In a daily run the bar is its own daily bar, so the proxy is not asked.
  EXPECT_EQ(daily_stock->daily_bar().get(), daily_stock.get());
  EXPECT_EQ(daily_stock->last(), 10.0);
  EXPECT_EQ(bar_of(kOption, stock_day())->last(), 10.0);
  EXPECT_TRUE(run->proxy->bar_calls.empty());

  start("1m");
  auto minute_stock = bar_of(kStock, stock_day());
  // In a minute run the proxy is asked for the daily bar. It has none here, and the answer is a
  // null pointer, not a NaN bar.
  EXPECT_EQ(minute_stock->daily_bar(), nullptr);
  EXPECT_EQ(run->proxy->bar_calls.size(), 1u);
  EXPECT_EQ(minute_stock->last(), 10.5);
  EXPECT_EQ(bar_of(kOption, stock_day())->last(), 10.0);
}

TEST_F(BarObjectTest, DailyBarOfADailyRunIsTheBarHoweverItIsHeld) {
  // This bar lives on the stack with no shared pointer behind it. It can still name itself as its
  // daily bar, but the returned pointer cannot keep it alive past the end of the test.
  BarObject by_value(kStock, make_record(stock_day()));
  EXPECT_EQ(by_value.daily_bar().get(), &by_value);
  auto shared = bar_of(kStock, stock_day());
  // Counted before the call, so that the one extra share below can be put down to the returned
  // pointer.
  long shares = shared.use_count();
  // A bar held by a shared pointer hands out a share in itself.
  ztquant::BarPtr daily = shared->daily_bar();
  EXPECT_EQ(daily.get(), shared.get());
  EXPECT_EQ(daily.use_count(), shares + 1);
}

// The status compares the close with the limits, the high limit first. Special treatment or the
// lack of a high limit gives ERROR before the close matters.
TEST_F(BarObjectTest, BarStatus) {
  struct Case {
    const char* name;
    host::Dict record;
    BAR_STATUS status;
  };
  // With both limits and the close at 11.0 the high limit wins. A comparison with NaN is false, so
  // a NaN close is NORMAL, and a close of 1.0 is NORMAL too when the low limit is NaN.
  const Case cases[] = {
      {"normal", stock_day(), BAR_STATUS::NORMAL},
      {"close at the high limit", with(stock_day(), "close", 11.0), BAR_STATUS::LIMIT_UP},
      {"close at the low limit", with(stock_day(), "close", 9.0), BAR_STATUS::LIMIT_DOWN},
      {"both limits equal the close", with(with(stock_day(), "low_limit", 11.0), "close", 11.0), BAR_STATUS::LIMIT_UP},
      {"special treatment", with(with(stock_day(), "close", 11.0), "is_st", 1), BAR_STATUS::ERROR},
      {"no high limit", with(stock_day(), "high_limit", 0), BAR_STATUS::ERROR},
      {"NaN close", with(stock_day(), "close", kNaN), BAR_STATUS::NORMAL},
      {"NaN low limit", with(with(stock_day(), "low_limit", kNaN), "close", 1.0), BAR_STATUS::NORMAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(bar_of(kStock, c.record)->bar_status(), c.status);
  }
}

TEST_F(BarObjectTest, AveragePriceAndTrading) {
  auto quiet = bar_of(kStock, with(stock_day(), "volume", 0));
  // With a volume of 0 there is nothing to divide by and the answer is the integer 0. The type is
  // checked on its own because the text form prints it as 0 and not as 0.0.
  EXPECT_TRUE(quiet->avg_price().is_int());
  EXPECT_EQ(quiet->avg_price(), host::Value(0));
  EXPECT_FALSE(quiet->is_trading());
  auto busy = bar_of(kStock, stock_day());
  // Turnover divided by volume: 10400.0 / 1000 = 10.4.
  EXPECT_EQ(busy->avg_price(), host::Value(10.4));
  EXPECT_TRUE(busy->is_trading());
}

// Flags are cut to whole numbers before they are judged. For is_st, 1.7 becomes 1 and counts,
// while 2 and 1e300 do not. For is_paused, 1.999 becomes 1 and counts, while -0.5 becomes 0 and
// does not. Missing flags read as false.
TEST_F(BarObjectTest, FlagsOfADailyRun) {
  struct Case {
    InstrumentPtr instrument;
    host::Dict record;
    bool is_st;
    bool is_paused;
  };
  const Case cases[] = {
      {kStock, stock_day(), false, false},
      {kStock, with(with(stock_day(), "is_st", 1), "is_paused", 1.0), true, true},
      {kStock, with(stock_day(), "is_st", 1.7), true, false},
      {kStock, with(stock_day(), "is_st", 2), false, false},
      {kStock, with(with(stock_day(), "is_st", 1e300), "is_paused", 1.999), false, true},
      {kStock, with(with(stock_day(), "is_st", true), "is_paused", -0.5), true, false},
      {kStock, without(without(stock_day(), "is_st"), "is_paused"), false, false},
      {kIndexFuture, host::Dict{}, false, false},
  };
  for (const Case& c : cases) {
    auto bar = bar_of(c.instrument, c.record);
    // The cases have no names, so the record itself is printed when a check fails.
    EXPECT_EQ(bar->is_st(), c.is_st) << host::Value(c.record).py_repr();
    EXPECT_EQ(bar->is_paused(), c.is_paused) << host::Value(c.record).py_repr();
  }
}

TEST_F(BarObjectTest, SpecialTreatmentOfAMinuteRunComesFromTheDataSource) {
  start("1m");
  // The trade date is a nanosecond count held as a float. At this size doubles are 256 apart; the
  // number ends in eleven zeros, so it is a multiple of 2048 and survives exactly. That is why the
  // time asked for below can be compared for equality.
  host::Dict minute{{"trade_date", 1578014100000000000.0}, {"close", 10.0}, {"is_paused", 1}};
  auto bar = bar_of(kStock, minute);
  // In a minute run the record has no say on special treatment: the source is asked with the code
  // and the bar's time. The pause flag still comes from the record.
  run->source->st_flag = 1;
  EXPECT_TRUE(bar->is_st());
  EXPECT_TRUE(bar->is_paused());
  ASSERT_EQ(run->source->is_st_calls.size(), 1u);
  EXPECT_EQ(run->source->is_st_calls[0].first, "000001.SZ");
  EXPECT_EQ(run->source->is_st_calls[0].second, host::Timestamp::from_ns(1578014100000000000));
  // None from the source reads as not flagged. The flag is not kept between reads, so this read is
  // the second question.
  run->source->st_flag = host::None;
  EXPECT_FALSE(bar->is_st());
  EXPECT_EQ(run->source->is_st_calls.size(), 2u);
  // A future has no special treatment to ask about, so the count stays at 2.
  EXPECT_FALSE(bar_of(kIndexFuture, minute)->is_st());
  EXPECT_EQ(run->source->is_st_calls.size(), 2u);
}

// The basis is a stored field except in a run of type p, where a future without one has it worked
// out. A stock is refused in both kinds of run.
TEST_F(BarObjectTest, BasisSpread) {
  auto future_day = host::Dict{{"close", 4100.0}};
  for (const char* run_type : {"b", "p"}) {
    start("1m", run_type);
    expect_error([&] { bar_of(kStock, future_day)->basis_spread(); }, host::ErrorKind::KeyError, "'basis_spread'");
  }
  // In a run of type b nothing is computed: a missing field is a KeyError and a stored one is
  // returned as it is.
  start("1m", "b");
  expect_error([&] { bar_of(kIndexFuture, future_day)->basis_spread(); }, host::ErrorKind::KeyError, "'basis_spread'");
  EXPECT_EQ(bar_of(kIndexFuture, with(future_day, "basis_spread", 3.5))->basis_spread(), 3.5);

  start("1m", "p");
  auto commodity = bar_of(kCommodityFuture, future_day);
  // For this commodity future the basis is unknown, and that is settled without asking for a bar.
  EXPECT_TRUE(std::isnan(commodity->basis_spread().value()));
  EXPECT_TRUE(run->proxy->bar_calls.empty());

  auto index_future = bar_of(kIndexFuture, future_day);
  // Without the index's bar the basis is unknown, and asked again at the next read.
  EXPECT_TRUE(std::isnan(index_future->basis_spread().value()));
  run->proxy->set_bar("000300.XSHG", "1m", bar_of(kStock, {{"close", 4080.0}}));
  // The future's close less the index's close: 4100.0 - 4080.0 = 20.0. The second read comes from
  // the kept value.
  EXPECT_EQ(index_future->basis_spread(), 20.0);
  EXPECT_EQ(index_future->basis_spread(), 20.0);
  // Three reads, two calls: the first found no index bar and kept nothing, the second found it,
  // the third did not ask. The index bar is asked for without a time, at the run's frequency.
  ASSERT_EQ(run->proxy->bar_calls.size(), 2u);
  EXPECT_EQ(run->proxy->bar_calls[1].order_book_id, "000300.XSHG");
  EXPECT_EQ(run->proxy->bar_calls[1].dt, std::nullopt);
  EXPECT_EQ(run->proxy->bar_calls[1].frequency, "1m");
}

// A value the proxy gives is kept, the absence of one is not, and a value stored in the record
// makes the question unnecessary.
TEST_F(BarObjectTest, CachedPreviousCloseAndSettlement) {
  auto stored = bar_of(kStock, stock_day());
  EXPECT_EQ(stored->prev_close(), 10.0);
  EXPECT_TRUE(run->proxy->prev_close_calls.empty());

  auto asking = bar_of(kStock, without(stock_day(), "prev_close"));
  // The proxy has no previous close here. Nothing is kept, so both reads ask and the count becomes
  // 2.
  EXPECT_EQ(asking->prev_close(), std::nullopt);
  EXPECT_EQ(asking->prev_close(), std::nullopt);
  EXPECT_EQ(run->proxy->prev_close_calls.size(), 2u);
  run->proxy->prev_close = kNaN;
  // NaN is an answer, unlike none: the first read keeps it, the second does not ask, and the count
  // goes from 2 to 3.
  EXPECT_TRUE(std::isnan(*asking->prev_close()));
  EXPECT_TRUE(std::isnan(*asking->prev_close()));
  EXPECT_EQ(run->proxy->prev_close_calls.size(), 3u);
  EXPECT_EQ(run->proxy->prev_close_calls[0].dt, run->env.calendar_dt);

  run->proxy->prev_settlement = 4000.0;
  auto future = bar_of(kIndexFuture, {{"close", 4100.0}});
  // The previous settlement follows the same rule: two reads cost one question.
  EXPECT_EQ(future->prev_settle(), 4000.0);
  EXPECT_EQ(future->prev_settle(), 4000.0);
  ASSERT_EQ(run->proxy->prev_settlement_calls.size(), 1u);
  EXPECT_EQ(run->proxy->prev_settlement_calls[0].order_book_id, "IF2001");
  // The stored 3990.0 wins over the 4000.0 the proxy would give, and the count below stays at 1.
  EXPECT_EQ(bar_of(kIndexFuture, {{"prev_settle", 3990.0}})->prev_settle(), 3990.0);
  EXPECT_EQ(run->proxy->prev_settlement_calls.size(), 1u);
}

// A field the record holds as None reads as none, as the host hands it out: the NaN
// rules (a zero limit) do not turn it into NaN, and no source is asked in its place.
TEST_F(BarObjectTest, StoredNoneReadsAsNone) {
  using Read = std::optional<double> (BarObject::*)() const;
  // Pairs a field's name, used to store None in the record, with the method that reads it. The
  // reads are made on a future, as basis_spread refuses a stock.
  const std::pair<const char*, Read> cases[] = {
      {"open", &BarObject::open},
      {"close", &BarObject::close},
      {"low", &BarObject::low},
      {"high", &BarObject::high},
      {"volume", &BarObject::volume},
      {"turnover", &BarObject::turnover},
      {"discount_rate", &BarObject::discount_rate},
      {"acc_net_value", &BarObject::acc_net_value},
      {"unit_net_value", &BarObject::unit_net_value},
      {"settle", &BarObject::settle},
      {"open_interest", &BarObject::open_interest},
      {"basis_spread", &BarObject::basis_spread},
      {"high_limit", &BarObject::high_limit},
      {"low_limit", &BarObject::low_limit},
      {"prev_close", &BarObject::prev_close},
      {"prev_settle", &BarObject::prev_settle},
  };
  for (const char* frequency : {"1d", "1m"}) {
    // Run type p is the harder one for this rule, since there a missing basis would be computed. A
    // stored None must stop that too.
    start(frequency, "p");
    for (const auto& [field, read] : cases) {
      SCOPED_TRACE(std::string(frequency) + " " + field);
      auto bar = bar_of(kIndexFuture, with(stock_day(), field, host::None));
      EXPECT_EQ(((*bar).*read)(), std::nullopt);
    }
    // The last price of a stock comes from the open in a daily run and from the close in a minute
    // run, so None is put in the field that the run really reads.
    EXPECT_EQ(bar_of(kStock, with(stock_day(), std::string(frequency) == "1d" ? "open" : "close", host::None))->last(),
              std::nullopt);
    // Stored None is different from a missing field: none of the fallbacks for limits, previous
    // close or previous settlement may start.
    EXPECT_TRUE(run->proxy->bar_calls.empty());
    EXPECT_TRUE(run->proxy->prev_close_calls.empty());
    EXPECT_TRUE(run->proxy->prev_settlement_calls.empty());
  }
}

// Where the host computes with a field held as None, it refuses with a TypeError.
TEST_F(BarObjectTest, ComputingWithAStoredNoneIsRefused) {
  struct Case {
    const char* field;
    std::function<void(const BarObject&)> call;
    const char* message;
  };
  // The messages show which step fails. With no volume the average price gets as far as 10400.0 /
  // None; with no turnover the conversion to a float fails before that. In the status, a missing
  // high limit fails ahead of any comparison, a missing close at the comparison itself.
  const Case cases[] = {
      {"volume", [](const BarObject& bar) { bar.is_trading(); },
       "'>' not supported between instances of 'NoneType' and 'int'"},
      {"volume", [](const BarObject& bar) { bar.avg_price(); },
       "unsupported operand type(s) for /: 'float' and 'NoneType'"},
      {"turnover", [](const BarObject& bar) { bar.avg_price(); },
       "float() argument must be a string or a real number, not 'NoneType'"},
      {"close", [](const BarObject& bar) { bar.bar_status(); },
       "'>=' not supported between instances of 'NoneType' and 'float'"},
      {"high_limit", [](const BarObject& bar) { bar.bar_status(); }, "must be real number, not NoneType"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    auto bar = bar_of(kStock, with(stock_day(), c.field, host::None));
    expect_error([&] { c.call(*bar); }, host::ErrorKind::TypeError, c.message);
  }
}

// The data frames' "not a time" marker is no time: the bar has no date-time, shows NaT,
// and a minute run does not ask the data source about a date it does not have.
TEST_F(BarObjectTest, NotATimeReadsAsNoTime) {
  // The marker can arrive in three forms: as the bare number, as a timestamp built from that
  // number, or as NaN. The bar must treat them alike.
  const host::Value markers[] = {ztquant::kNotATime, host::Timestamp::from_ns(ztquant::kNotATime), kNaN};
  for (const char* frequency : {"1d", "1m"}) {
    start(frequency);
    for (const host::Value& marker : markers) {
      SCOPED_TRACE(std::string(frequency) + " " + marker.py_repr());
      auto bar = bar_of(kStock, with(stock_day(), "trade_date", marker));
      EXPECT_EQ(bar->datetime(), std::nullopt);
      EXPECT_NE(bar->repr().find(", datetime: NaT, high_limit: 11.0, "), std::string::npos) << bar->repr();
      // In the daily run the stored is_st of 0 gives false. In the minute run the bar has no time
      // to ask the source with, so it is false without a question.
      EXPECT_FALSE(bar->is_st());
    }
    EXPECT_TRUE(run->source->is_st_calls.empty());
  }
}

TEST_F(BarObjectTest, DatetimeAndNames) {
  auto stamped = ztquant::BarTime::named(host::Timestamp::of(2020, 1, 3, 9, 25), "open_auction");
  // The record's trade date is midnight of the 3rd; the given time of 09:25 wins and brings its
  // bar name along. A time read from a record has no bar name.
  auto bar = bar_of(kStock, stock_day(), stamped);
  EXPECT_EQ(bar->datetime()->bar_name(), "open_auction");
  EXPECT_TRUE(bar->datetime()->has_bar_name());
  EXPECT_EQ(bar_of(kStock, stock_day())->datetime(), ztquant::BarTime(host::Timestamp::of(2020, 1, 3)));
  EXPECT_FALSE(bar_of(kStock, stock_day())->datetime()->has_bar_name());

  // The two dates differ so that the test can tell which one an option bar reads: date (the 2nd)
  // in a daily run, trade_date (the 3rd) in a minute run.
  host::Dict option_day{{"date", host::Timestamp::of(2020, 1, 2)}, {"trade_date", host::Timestamp::of(2020, 1, 3)}};
  EXPECT_EQ(bar_of(kOption, option_day)->datetime()->timestamp(), host::Timestamp::of(2020, 1, 2));
  start("1m");
  EXPECT_EQ(bar_of(kOption, option_day)->datetime()->timestamp(), host::Timestamp::of(2020, 1, 3));

  // symbol() gives the instrument's order book id; the instrument's own symbol is found under
  // symbol_alias().
  EXPECT_EQ(bar->symbol(), "000001.SZ");
  EXPECT_EQ(bar->symbol_alias(), "PAYH");
}

// Checks what a window asks the proxy for. It ends at the previous trading date before trading and
// for a daily window inside a minute run; in the other cases it ends at the run's calendar time.
TEST_F(BarObjectTest, MovingAverageWindows) {
  struct Case {
    const char* name;
    const char* run_frequency;
    bool before_trading;
    const char* frequency;
    // What the proxy must be asked for after day and minute have been turned into 1d and 1m. Other
    // text, such as 5m, goes through unchanged.
    const char* asked_frequency;
    bool previous_date;
  };
  const Case cases[] = {
      {"daily window of a minute run", "1m", false, "1d", "1d", true},
      {"minute window of a minute run", "1m", false, "1m", "1m", false},
      {"day stands for 1d", "1m", false, "day", "1d", true},
      {"minute stands for 1m", "1m", false, "minute", "1m", false},
      {"other text passes", "1d", false, "5m", "5m", false},
      {"daily run", "1d", false, "1d", "1d", false},
      {"before trading, daily run", "1d", true, "1d", "1d", true},
      {"before trading, minute window", "1m", true, "1m", "1m", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start(c.run_frequency);
    // The mean of the closes is 33 / 3 = 11.0. Weighted by volume it is (10 × 100 + 11 × 0 + 12 ×
    // 300) / 400 = 4600 / 400 = 11.5, so the two methods cannot be mistaken for each other.
    run->proxy->history = {{"close", {10.0, 11.0, 12.0}}, {"volume", {100, 0, 300}}};
    auto bar = bar_of(kStock, stock_day());
    // The optional keeps the phase context alive across both window reads and destroys it at the
    // end of the case, before the next start replaces the run.
    std::optional<ztquant::ExecutionContext> phase;
    if (c.before_trading) phase.emplace(ztquant::EXECUTION_PHASE::BEFORE_TRADING);
    EXPECT_EQ(bar->mavg(3, c.frequency), 11.0);
    EXPECT_EQ(bar->vwap(3, c.frequency), host::Value(11.5));
    // One call per method in the order made above: index 0 is the plain average, which needs the
    // close alone, and index 1 is the weighted one, which needs the volume too.
    ASSERT_EQ(run->proxy->history_calls.size(), 2u);
    const auto& average = run->proxy->history_calls[0];
    EXPECT_EQ(average.order_book_id, "000001.SZ");
    EXPECT_EQ(average.intervals, 3);
    EXPECT_EQ(average.frequency, c.asked_frequency);
    EXPECT_EQ(average.fields, std::vector<std::string>{"close"});
    EXPECT_EQ(average.end, c.previous_date ? run->proxy->previous_trading_date : run->env.calendar_dt);
    EXPECT_EQ(run->proxy->history_calls[1].fields, (std::vector<std::string>{"close", "volume"}));
    if (c.previous_date) {
      EXPECT_EQ(run->proxy->previous_date_calls.at(0), host::Timestamp::of(2020, 1, 3));
    }
  }
}

TEST_F(BarObjectTest, MovingAverageSumsAsTheHostsArraysDo) {
  // Expected means are the host's array mean of the closes 10.00, 10.01, ...; a plain
  // running sum gives 10.095 and 10.994999999999994.
  const struct {
    int count;
    double mean;
  } cases[] = {{20, 10.094999999999999}, {200, 10.995}};
  for (const auto& c : cases) {
    std::vector<double> closes;
    // Each close is one division of whole numbers. Adding 0.01 again and again would build up
    // rounding errors in the input and spoil a comparison that is exact to the last digit.
    for (int i = 0; i < c.count; ++i) closes.push_back((1000 + i) / 100.0);
    run->proxy->history = {{"close", closes}};
    // Compared for equality on purpose: for 20 closes the expected mean differs from 10.095 in the
    // last place, so a tolerance would let a plain running sum pass.
    EXPECT_EQ(bar_of(kStock, stock_day())->mavg(c.count), c.mean) << c.count;
  }
}

// No history is set at first. An empty window has a NaN mean, but its weighted average is the
// integer 0.
TEST_F(BarObjectTest, EmptyAndSilentWindows) {
  auto bar = bar_of(kStock, stock_day());
  EXPECT_TRUE(std::isnan(bar->mavg(5)));
  EXPECT_EQ(bar->vwap(5), host::Value(0));
  EXPECT_TRUE(bar->vwap(5).is_int());
  // The window has closes, yet its volumes add up to 0. The division is avoided and the result is
  // again the integer 0.
  run->proxy->history = {{"close", {10.0, 11.0}}, {"volume", {0, 0}}};
  EXPECT_TRUE(bar->vwap(2).is_int());
}

TEST_F(BarObjectTest, TextFormOfAStockBar) {
  auto bar = bar_of(kStock, stock_day());
  // The pause flag, the limits, the previous close and the special treatment flag appear twice,
  // once in the common first part and once among the stock's fields. High and low do not appear.
  EXPECT_EQ(bar->repr(),
            "Bar(symbol: '000001.SZ', datetime: datetime.datetime(2020, 1, 3, 0, 0), high_limit: 11.0, "
            "low_limit: 9.0, prev_close: 10.0, avg_price: 10.4, is_st: False, is_paused: False, "
            "open: 10.0, close: 10.5, volume: 1000, is_paused: False, high_limit: 11.0, low_limit: 9.0, "
            "prev_close: 10.0, turnover: 10400.0, is_st: False)");
}

TEST_F(BarObjectTest, TextFormOfASpecialTreatmentBar) {
  auto bar = bar_of(kStock, with(stock_day(), "is_st", 1));
  // The common part is printed as usual. The stock's fields are replaced by the error text, in
  // line with the status ERROR that such a bar has.
  EXPECT_EQ(bar->repr(),
            "Bar(symbol: '000001.SZ', datetime: datetime.datetime(2020, 1, 3, 0, 0), high_limit: 11.0, "
            "low_limit: 9.0, prev_close: 10.0, avg_price: 10.4, is_st: True, is_paused: False, "
            "error: 'DATA UNAVAILABLE' NaN BAR)");
}

TEST_F(BarObjectTest, TextFormOfFuturesAndNanBars) {
  // The record has no prev_settle, so the 4000.0 in the text has to come from the proxy.
  run->proxy->prev_settlement = 4000.0;
  host::Dict future_day{{"trade_date", host::Timestamp::of(2020, 1, 3)},
                        {"close", 4100.0},
                        {"settle", 4090.0},
                        {"high_limit", 4400.0},
                        {"low_limit", 3700.0},
                        {"prev_close", 4000.0},
                        {"volume", 0},
                        {"turnover", 0.0}};
  std::string daily = bar_of(kIndexFuture, future_day)->repr();
  // The average price is the integer 0 because the volume is 0. In a daily run the settlement
  // figures follow it directly.
  EXPECT_NE(daily.find("avg_price: 0, settle: 4090.0, prev_settle: 4000.0, close: 4100.0, "), std::string::npos)
      << daily;
  start("1m");
  std::string minute = bar_of(kIndexFuture, future_day)->repr();
  // Looking for settle also covers prev_settle, so neither figure may appear in a minute run.
  EXPECT_EQ(minute.find("settle"), std::string::npos) << minute;

  start("1d");
  run->proxy->prev_close = 9.5;
  auto stamped = ztquant::BarTime::named(host::Timestamp::of(2020, 1, 3, 9, 25), "open_auction");
  auto nan = std::make_shared<const BarObject>(kStock, nullptr, stamped);
  // The previous close of 9.5 is fetched from the proxy, the other numbers are NaN. The time shows
  // up twice in different forms: as DateTime(...) near the start and as plain text at the end.
  EXPECT_EQ(nan->repr(),
            "Bar(symbol: '000001.SZ', datetime: DateTime(2020, 1, 3, 9, 25), high_limit: nan, low_limit: nan, "
            "prev_close: 9.5, avg_price: nan, is_st: False, is_paused: False, open: nan, close: nan, "
            "high_limit: nan, low_limit: nan, volume: nan, turnover: nan, datetime: 2020-01-03 09:25:00)");
}

TEST_F(BarObjectTest, TextFormNeedsTheInstrumentOfTheSymbol) {
  // This instrument is given to the bar but not to the proxy. The text form looks the symbol up in
  // the run and does not use the bar's own instrument, so it finds none.
  auto unknown = bar_of(make_instrument("600000.SH", "CS", "PFYH"), stock_day());
  expect_error([&] { unknown->repr(); }, host::ErrorKind::AttributeError,
               "'NoneType' object has no attribute 'enum_type'");
}

// Items are the bar's stored members under their underscored names, returned as a variant. Values
// reached through methods, such as close, are no items and give a KeyError.
TEST_F(BarObjectTest, ItemLookupReadsStoredFieldsOnly) {
  auto stamped = ztquant::BarTime::named(host::Timestamp::of(2020, 1, 3, 9, 25), "open_auction");
  auto bar = bar_of(kStock, stock_day(), stamped);
  EXPECT_EQ(std::get<InstrumentPtr>(bar->stored_field("_instrument")), kStock);
  EXPECT_EQ(std::get<std::optional<ztquant::BarTime>>(bar->stored_field("_dt"))->bar_name(), "open_auction");
  // datetime() would work a time out from the record here, but the stored member is still none
  // because no time was given.
  EXPECT_EQ(std::get<std::optional<ztquant::BarTime>>(bar_of(kStock, stock_day())->stored_field("_dt")), std::nullopt);
  EXPECT_EQ(&std::get<std::shared_ptr<const ztquant::Record>>(bar->stored_field("_data"))->schema(),
            &bar->data().schema());
  // The slot for a limit fetched from elsewhere is empty on a bar whose limits have not been read.
  EXPECT_TRUE(std::get<host::Value>(bar->stored_field("_BarObject__internal_limit_up")).is_none());
  expect_error([&] { bar->stored_field("close"); }, host::ErrorKind::KeyError, "'close'");
}

// Two bars' numbers by column, as a store's table holds them; the record of a bar reads
// its row at a stride of two.
struct HeldRecord {
  std::shared_ptr<const ztquant::RecordSchema> schema =
      std::make_shared<const ztquant::RecordSchema>(std::vector<std::string>{"trade_date", "open", "close", "volume"});
  // Four columns of two values each, in the order of the schema. The second row is made of indexes
  // 1, 3, 5 and 7: 1.6e18, 10.5, 10.75 and 1000.
  std::shared_ptr<const std::vector<double>> numbers = std::make_shared<const std::vector<double>>(
      std::vector<double>{1.5e18, 1.6e18, 10.0, 10.5, 10.25, 10.75, 900, 1000});
  // The pointer starts one number into the table and steps by 2. The record also gets the shared
  // pointer to the numbers, which lets it outlive the numbers member here.
  ztquant::Record second_row() const { return ztquant::Record(schema, numbers, numbers->data() + 1, 2); }
};

// Numbers in a table are doubles, so the volume is compared with 1000.0 and not with an integer.
void expect_second_row(const ztquant::Record& record) {
  EXPECT_EQ(record.at("trade_date"), host::Value(1.6e18));
  EXPECT_EQ(record.at("open"), host::Value(10.5));
  EXPECT_EQ(record.at("close"), host::Value(10.75));
  EXPECT_EQ(record.at("volume"), host::Value(1000.0));
}

// Follows ownership: the lent record points into the bar, so it must keep the whole bar alive, and
// the bar must keep the number table alive.
TEST_F(BarObjectTest, ARecordHeldInPlaceIsLentWithItsBar) {
  HeldRecord held;
  // Made as the data source makes its bars.
  std::shared_ptr<const BarObject> bar =
      std::allocate_shared<BarObject>(host::RecyclingAllocator<BarObject>(), kStock, held.second_row(),
                                      ztquant::BarTime(host::Timestamp::of(2020, 1, 3)));
  EXPECT_EQ(bar->close(), 10.75);
  EXPECT_EQ(bar->volume(), 1000.0);
  auto data = std::get<std::shared_ptr<const ztquant::Record>>(bar->stored_field("_data"));
  EXPECT_EQ(data.get(), &bar->data()) << "the record in the bar, not a copy";
  // Weak pointers watch the bar and the table without becoming owners, so they can tell when each
  // is really freed.
  std::weak_ptr<const BarObject> watch = bar;
  std::weak_ptr<const std::vector<double>> numbers = held.numbers;
  // The test gives up its own shares of the table and the bar. From here on the lent record is
  // what keeps both of them.
  held.numbers.reset();
  bar.reset();
  ASSERT_FALSE(watch.expired()) << "the lent record keeps its bar";
  expect_second_row(*data);
  // With the last owner gone the bar must be freed, and the table with it; a share left over
  // anywhere would show here.
  data.reset();
  EXPECT_TRUE(watch.expired());
  EXPECT_TRUE(numbers.expired());
}

TEST_F(BarObjectTest, ARecordHeldInPlaceOfABarWithoutOwnerIsLentAsACopy) {
  HeldRecord held;
  std::shared_ptr<const ztquant::Record> data;
  {
    // A bar on the stack has no shared owner that a lent record could keep alive, so the record
    // has to be copied. The schema is not copied: both refer to the same one.
    const BarObject bar(kStock, held.second_row());
    data = std::get<std::shared_ptr<const ztquant::Record>>(bar.stored_field("_data"));
    EXPECT_NE(data.get(), &bar.data());
    EXPECT_EQ(&data->schema(), &bar.data().schema());
    EXPECT_EQ(bar.open(), 10.5);
  }
  // The bar is gone with its block and the test's share of the table is dropped, so the values can
  // be read only if the copy holds a share of its own.
  held.numbers.reset();
  expect_second_row(*data);
}

// A minute run with two known instruments, of which the stock has a bar and IF2001 has none. The
// missing bar is what gives the tests their NaN bars.
class BarMapTest : public ::testing::Test {
 protected:
  // The map refers to the run's proxy. Members are built in the order of their declaration, so run
  // must stay declared ahead of map.
  BarMapTest() : map(*run.proxy, "1m") {
    run.proxy->add_instrument(kStock);
    run.proxy->add_instrument(kIndexFuture);
    run.proxy->set_bar("000001.SZ", "1m", bar_of(kStock, stock_day()));
    run.env.update_universe({"000001.SZ", "IF2001"});
    ztquant::set_log_sink(log);
  }
  // The log sink was set for the whole logging system. Without the reset, later tests would write
  // into this test's sink.
  ~BarMapTest() override { ztquant::reset_loggers(); }

  // Checks kind and exact text. An exception that is not a UserError is not caught here and fails
  // the test, so an internal error reaching the user unconverted is noticed.
  void expect_user_error(const std::function<void()>& call, host::ErrorKind kind, const std::string& message) {
    try {
      call();
      ADD_FAILURE() << "no error, expected " << message;
    } catch (const ztquant::UserError& error) {
      EXPECT_EQ(error.kind(), kind);
      EXPECT_EQ(std::string(error.what()), message);
    }
  }

  FakeEnv run{market_data_run("1m")};
  BarMap map;
  std::shared_ptr<ztquant::CapturingSink> log = std::make_shared<ztquant::CapturingSink>();
};

// Before update_dt the map has no time. It can still be used: the proxy is asked without one, and
// a NaN bar made then has no stored time.
TEST_F(BarMapTest, BeforeTheFirstTime) {
  EXPECT_EQ(map.dt(), std::nullopt);
  map["000001.SZ"];
  ASSERT_EQ(run.proxy->bar_calls.size(), 1u);
  EXPECT_EQ(run.proxy->bar_calls[0].dt, std::nullopt);
  EXPECT_EQ(run.proxy->bar_calls[0].frequency, "1m");
  auto nan = std::dynamic_pointer_cast<const BarObject>(map["IF2001"]);
  ASSERT_NE(nan, nullptr);
  EXPECT_EQ(std::get<std::optional<ztquant::BarTime>>(nan->stored_field("_dt")), std::nullopt);
}

// The cache belongs to the instrument's code, whichever key was used to reach it. The proxy is
// asked with the code, not with the symbol.
TEST_F(BarMapTest, SymbolAndCodeShareOneCachedBar) {
  auto stamped = ztquant::BarTime::named(host::Timestamp::of(2020, 1, 3, 9, 25), "open_auction");
  map.update_dt(stamped);
  EXPECT_EQ(map.dt()->bar_name(), "open_auction");
  auto by_symbol = map["PAYH"];
  auto by_code = map["000001.SZ"];
  EXPECT_EQ(by_symbol, by_code);
  ASSERT_EQ(run.proxy->bar_calls.size(), 1u);
  EXPECT_EQ(run.proxy->bar_calls[0].order_book_id, "000001.SZ");
  EXPECT_EQ(run.proxy->bar_calls[0].dt->bar_name(), "open_auction");

  // Setting the same time again still drops the cached bar, so the next lookup is a second load.
  map.update_dt(stamped);
  map["000001.SZ"];
  EXPECT_EQ(run.proxy->bar_calls.size(), 2u);
}

TEST_F(BarMapTest, ManyInstrumentsEachLoadOncePerTime) {
  std::vector<std::string> ids;
  for (int i = 0; i < 100; ++i) {
    ids.push_back(std::to_string(600000 + i) + ".SH");
    auto instrument = make_instrument(ids.back(), "CS", "S" + ids.back());
    run.proxy->add_instrument(instrument);
    run.proxy->set_bar(ids.back(), "1m", bar_of(instrument, stock_day()));
  }
  map.update_dt(host::Timestamp::of(2020, 1, 3, 10, 0));
  std::vector<ztquant::BarPtr> first;
  for (const auto& id : ids) first.push_back(map[id]);
  // The symbols are tried after all the codes are loaded. If a symbol loaded a bar of its own, the
  // pointers would differ and the count below would exceed 100.
  for (size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(map["S" + ids[i]], first[i]);
  EXPECT_EQ(run.proxy->bar_calls.size(), ids.size());
  map.update_dt(host::Timestamp::of(2020, 1, 3, 10, 1));
  for (const auto& id : ids) map[id];
  EXPECT_EQ(run.proxy->bar_calls.size(), 2 * ids.size());
}

// Counts the two costs of a lookup apart from each other: finding the instrument for a key, and
// loading the bar of its code.
TEST_F(BarMapTest, EachKeyTextIsResolvedOncePerTime) {
  map.update_dt(host::Timestamp::of(2020, 1, 3, 10, 0));
  for (int round = 0; round < 3; ++round) {
    map["PAYH"];
    map["000001.SZ"];
  }
  // The symbol is resolved once; its code then names a bar already built.
  EXPECT_EQ(run.proxy->instruments_calls, 1);
  EXPECT_EQ(run.proxy->bar_calls.size(), 1u);
  // This proxy names no instrument list, so at a new time both the instrument and the bar are
  // asked for again, once each.
  map.update_dt(host::Timestamp::of(2020, 1, 3, 10, 1));
  map["PAYH"];
  EXPECT_EQ(run.proxy->instruments_calls, 2);
  EXPECT_EQ(run.proxy->bar_calls.size(), 2u);
}

// The data proxy's bar of an instrument it gave: unless a proxy knows better, the bar of
// its order_book_id.
TEST_F(BarMapTest, InstrumentBarIsTheBarOfTheInstrumentsCode) {
  auto stamped = ztquant::BarTime(host::Timestamp::of(2020, 1, 3, 10, 0));
  // Called through the base class, so that what is tested is the interface the map works with.
  const corvanta::mod::stock::data::DataProxy& proxy = *run.proxy;
  ztquant::BarPtr bar = proxy.instrument_bar(kStock, stamped, "1m");
  EXPECT_EQ(bar, run.proxy->bars.at({"000001.SZ", "1m"}));
  ASSERT_EQ(run.proxy->bar_calls.size(), 1u);
  EXPECT_EQ(run.proxy->bar_calls[0].order_book_id, "000001.SZ");
  EXPECT_EQ(run.proxy->bar_calls[0].dt, stamped);
  EXPECT_EQ(run.proxy->bar_calls[0].frequency, "1m");
  // No bar is passed on as a null pointer. Turning it into a NaN bar is the work of the map.
  EXPECT_EQ(proxy.instrument_bar(kIndexFuture, std::nullopt, "1d"), nullptr);
  EXPECT_EQ(run.proxy->bar_calls.back().order_book_id, "IF2001");
}

// A proxy that finds the bar from the instrument is asked with the instrument the key
// named, once per code and time.
TEST_F(BarMapTest, LookupsAskForTheBarOfTheInstrument) {
  // Notes the instrument it is asked with and then lets the base class answer, so both levels of
  // the question can be counted.
  struct InstrumentProxy : test_support::FakeDataProxy {
    ztquant::BarPtr instrument_bar(const InstrumentPtr& instrument, const std::optional<ztquant::BarTime>& dt,
                                   const std::string& frequency) const override {
      asked.push_back(instrument);
      return FakeDataProxy::instrument_bar(instrument, dt, frequency);
    }
    // Mutable because the overridden method is const and yet has to record its calls.
    mutable std::vector<InstrumentPtr> asked;
  };
  InstrumentProxy proxy;
  proxy.add_instrument(kStock);
  proxy.set_bar("000001.SZ", "1m", bar_of(kStock, stock_day()));
  BarMap own(proxy, "1m");
  own.update_dt(host::Timestamp::of(2020, 1, 3, 10, 0));
  ztquant::BarPtr by_symbol = own["PAYH"];
  EXPECT_EQ(own["000001.SZ"], by_symbol);
  EXPECT_EQ(&*own.borrow("PAYH"), by_symbol.get());
  // Three lookups by symbol, code and loan cost a single question. It carries the very instrument
  // object the key was resolved to.
  ASSERT_EQ(proxy.asked.size(), 1u);
  EXPECT_EQ(proxy.asked[0], kStock);
  EXPECT_EQ(proxy.bar_calls.size(), 1u) << "the default answer is get_bar's";
  EXPECT_EQ(proxy.bar_calls[0].order_book_id, "000001.SZ");
}

TEST_F(BarMapTest, BorrowLendsTheCachedBarAndHoldsANanBar) {
  map.update_dt(host::Timestamp::of(2020, 1, 3, 10, 0));
  ztquant::BarPtr shared = map["000001.SZ"];
  EXPECT_EQ(&*map.borrow("PAYH"), shared.get());
  // The baseline is taken while the map and this test hold the bar. The count must not move while
  // a loan is out, so a loan of a cached bar adds no owner and relies on the map's share.
  long shares = shared.use_count();
  for (const char* key : {"000001.SZ", "PAYH"}) {
    ztquant::BarRef lent = map.borrow(key);
    EXPECT_EQ(&*lent, shared.get());
    EXPECT_EQ(shared.use_count(), shares);
  }
  const ztquant::BarMap& engine_view = map;
  // IF2001 has no bar and NaN bars are not cached. The loan must therefore own this one itself,
  // which is tested by moving the map to another time and reading it afterwards.
  ztquant::BarRef nan = engine_view.borrow("IF2001");
  map.update_dt(host::Timestamp::of(2020, 1, 3, 10, 1));
  EXPECT_EQ(&nan->data(), NANDict.get());
  EXPECT_EQ(nan->datetime(), ztquant::BarTime(host::Timestamp::of(2020, 1, 3, 10, 0)));
  // One question for the stock and one for IF2001. The repeated loans of the stock cost nothing.
  EXPECT_EQ(run.proxy->bar_calls.size(), 2u);
  expect_user_error([&] { map.borrow("600000.SH"); }, host::ErrorKind::ValueError,
                    "invalid order book id or symbol: 600000.SH");
}

// A missing bar is not remembered: each lookup asks the proxy again and builds another NaN bar
// stamped with the map's time.
TEST_F(BarMapTest, InstrumentWithoutABarGetsANewNanBarEachTime) {
  map.update_dt(host::Timestamp::of(2020, 1, 3, 10, 0));
  auto first = map["IF2001"];
  auto second = map["IF2001"];
  EXPECT_NE(first, second);
  EXPECT_EQ(&first->data(), NANDict.get());
  EXPECT_EQ(first->datetime(), ztquant::BarTime(host::Timestamp::of(2020, 1, 3, 10, 0)));
  EXPECT_EQ(run.proxy->bar_calls.size(), 2u);
}

TEST_F(BarMapTest, KeysThatAreNoTextAreRefused) {
  const host::Value keys[] = {0, host::None, host::Value::list({1, 2})};
  for (const host::Value& key : keys) {
    // The message shows the key in the host's text form, so None and a list appear as the user
    // would write them.
    expect_user_error([&] { map[key]; }, host::ErrorKind::ValueError,
                      "invalid key " + key.py_str() + " (use order_book_id please)");
  }
  // A number written as the key, as a strategy iterating the map itself asks for 0.
  const std::pair<std::function<void()>, const char*> numbers[] = {
      {[&] { map[0]; }, "invalid key 0 (use order_book_id please)"},
      {[&] { map[int64_t{7}]; }, "invalid key 7 (use order_book_id please)"},
      {[&] { map[1.5]; }, "invalid key 1.5 (use order_book_id please)"},
      {[&] { map[true]; }, "invalid key True (use order_book_id please)"},
  };
  // Plain C++ numbers must be refused just like host values. The literal 0 is also a null pointer
  // constant in C++, so it must not be taken for text.
  for (const auto& [call, message] : numbers) expect_user_error(call, host::ErrorKind::ValueError, message);
  // The type of a key is checked ahead of any lookup, so the proxy saw none of them. A host value
  // that holds text is still accepted, as the next line shows.
  EXPECT_EQ(run.proxy->instruments_calls, 0);
  EXPECT_NE(map[host::Value("000001.SZ")], nullptr);
}

// An unknown key is the user's mistake: it is refused before a bar is asked for, and nothing is
// logged.
TEST_F(BarMapTest, UnknownInstrumentIsRefusedWithoutLogging) {
  expect_user_error([&] { map["600000.SH"]; }, host::ErrorKind::ValueError,
                    "invalid order book id or symbol: 600000.SH");
  EXPECT_TRUE(log->records().empty());
  EXPECT_TRUE(run.proxy->bar_calls.empty());
}

TEST_F(BarMapTest, FailedBarLoadNamesTheKeyAndIsLogged) {
  run.proxy->bar_error = host::Error(host::ErrorKind::OSError, "store unreadable");
  // Tried twice at the same time because a failure must not be cached: each attempt asks again and
  // writes a log record of its own.
  for (int attempt = 0; attempt < 2; ++attempt) {
    expect_user_error([&] { map["PAYH"]; }, host::ErrorKind::KeyError, "'合约 PAYH 不存在'");
  }
  auto records = log->records();
  ASSERT_EQ(records.size(), 2u);
  // The user sees a KeyError naming the key as it was written, while the cause, with its kind and
  // text, goes to the system log.
  EXPECT_EQ(records[0].logger, "system_log");
  EXPECT_EQ(records[0].level, ztquant::LogLevel::ERROR);
  EXPECT_EQ(records[0].message, host::Value("OSError: store unreadable"));
  // Once the proxy works again the same key succeeds without a new time.
  run.proxy->bar_error.reset();
  EXPECT_NE(map["PAYH"], nullptr);
}

// Membership and length come from the universe, which holds codes. Lookup has a wider reach: it
// accepts symbols and instruments outside the universe.
TEST_F(BarMapTest, MembershipAndLengthFollowTheUniverse) {
  EXPECT_TRUE(map.contains("000001.SZ"));
  EXPECT_FALSE(map.contains("PAYH"));
  run.proxy->add_instrument(make_instrument("600000.SH", "CS", "PFYH"));
  EXPECT_FALSE(map.contains("600000.SH"));
  EXPECT_NE(map["600000.SH"], nullptr);
  EXPECT_EQ(map.size(), 2u);
  // The one call belongs to the lookup just above; the membership tests and the length did not
  // load bars.
  EXPECT_EQ(run.proxy->bar_calls.size(), 1u);
}

TEST_F(BarMapTest, SequencesReadTheUniverseWhenIterated) {
  // The sequence is taken before the universe changes and must show the new content, so it may not
  // copy the codes.
  auto keys = map.keys();
  run.env.update_universe({"000001.SZ", "IF2001", "T2003"});
  std::vector<std::string> seen;
  for (const std::string& id : keys) seen.push_back(id);
  EXPECT_EQ(seen, (std::vector<std::string>{"000001.SZ", "IF2001", "T2003"}));

  std::vector<std::string> handed_out;
  try {
    // T2003 is in the universe but the proxy does not know it. The bars are looked up one by one,
    // so the two entries before it are handed out and the error comes when it is reached.
    for (const auto& [id, bar] : map.items()) {
      EXPECT_NE(bar, nullptr);
      handed_out.push_back(id);
    }
    ADD_FAILURE() << "the unknown entry was not refused";
  } catch (const host::Error& error) {
    EXPECT_EQ(std::string(error.what()), "invalid order book id or symbol: T2003");
  }
  EXPECT_EQ(handed_out, (std::vector<std::string>{"000001.SZ", "IF2001"}));
  size_t values = 0;
  EXPECT_THROW(
      for (const auto& bar
           : map.values()) {
        EXPECT_NE(bar, nullptr);
        ++values;
      },
      host::Error);
  EXPECT_EQ(values, 2u);
}

TEST_F(BarMapTest, TextForm) {
  struct Case {
    size_t entries;
    std::string text;
  };
  auto ids = [](size_t count) {
    std::set<std::string> universe;
    // Numbers from 10 upwards have two digits here, so the set's text order is the same as the
    // numeric order.
    for (size_t i = 0; i < count; ++i) universe.insert("S" + std::to_string(i + 10));
    return universe;
  };
  const Case cases[] = {
      {0, "BarMap()"},
      {2, "BarMap(S10, S11)"},
      {10, "BarMap(S10, S11, S12, S13, S14, S15, S16, S17, S18, S19)"},
      {11, "BarMap(S10, S11, S12, S13, S14, S15, S16, S17, S18, S19 ...)"},
  };
  // At most ten codes are shown. With ten there are no dots; with eleven, S20 is left out and the
  // dots stand for it.
  for (const Case& c : cases) {
    run.env.update_universe(ids(c.entries));
    EXPECT_EQ(map.repr(), c.text);
  }
}

// A data proxy that hands out routes to its bars and records what each route is asked.
class RoutingProxy : public test_support::FakeDataProxy {
 public:
  // One question put to a route. It holds the previous bar by shared pointer, so a recorded bar
  // stays alive and its address cannot be reused by a later one.
  struct RouteCall {
    InstrumentPtr instrument;  // the one the route was made for
    std::optional<ztquant::BarTime> dt;
    ztquant::BarPtr previous;
  };
  using Answer = std::function<ztquant::BarPtr(const RouteCall&)>;

  std::shared_ptr<const corvanta::mod::stock::data::BarRoute> bar_route(const InstrumentPtr& instrument,
                                                                        const std::string& frequency) const override {
    // Recorded before a possible throw, so failed requests for a route are counted too.
    route_asks.emplace_back(instrument, frequency);
    if (route_error) throw *route_error;
    return std::make_shared<Route>(*this, instrument);
  }

  std::shared_ptr<const void> instruments_stamp() const override { return stamp; }

  // The span a route names for its bars; none unless a test says otherwise.
  std::function<corvanta::mod::stock::data::BarSpan(const ztquant::BarPtr&)> span;

  // The instrument list the proxy names; none unless a test sets one.
  std::shared_ptr<const void> stamp;
  // A new bar of the route's instrument at each call unless a test says otherwise.
  Answer answer = [](const RouteCall& call) { return bar_of(call.instrument, stock_day(), call.dt); };
  std::optional<host::Error> route_error;
  mutable std::vector<std::pair<InstrumentPtr, std::string>> route_asks;
  mutable std::vector<RouteCall> route_calls;

 private:
  // Reports each question to the proxy that made it and returns the proxy's prepared answer. It
  // holds the proxy by reference, so the proxy must outlive its routes.
  class Route final : public corvanta::mod::stock::data::BarRoute {
   public:
    Route(const RoutingProxy& proxy, InstrumentPtr instrument) : proxy_(proxy), instrument_(std::move(instrument)) {}
    ztquant::BarPtr bar_at(const std::optional<ztquant::BarTime>& dt, const ztquant::BarPtr& previous) const override {
      // Recorded first, then answered from the recorded entry, so the answer function sees exactly
      // what the test will check later.
      proxy_.route_calls.push_back({instrument_, dt, previous});
      return proxy_.answer(proxy_.route_calls.back());
    }
    corvanta::mod::stock::data::BarSpan span_of(const ztquant::BarPtr& bar) const override {
      // A default span makes the map ask the route again at the next time. Tests that want a bar
      // to be kept name a span themselves.
      return proxy_.span ? proxy_.span(bar) : corvanta::mod::stock::data::BarSpan{};
    }

   private:
    const RoutingProxy& proxy_;
    InstrumentPtr instrument_;
  };
};

// Adds a second map over a routing proxy and keeps the log sink and error check of the base. The
// proxy is declared before the map, so it is built first and destroyed last.
class BarMapRouteTest : public BarMapTest {
 protected:
  BarMapRouteTest() {
    proxy.add_instrument(kStock);
    proxy.add_instrument(kIndexFuture);
  }

  // The calls the route of `order_book_id` was given, in order.
  std::vector<RoutingProxy::RouteCall> calls_of(const std::string& order_book_id) const {
    std::vector<RoutingProxy::RouteCall> calls;
    for (const auto& call : proxy.route_calls) {
      if (call.instrument->order_book_id() == order_book_id) calls.push_back(call);
    }
    return calls;
  }

  RoutingProxy proxy;
  BarMap routed{proxy, "1m"};
};

ztquant::BarTime minute_of(int minute) { return ztquant::BarTime(host::Timestamp::of(2020, 1, 3, 10, minute)); }

// The route is found once per instrument and then reused, while bars are read from it at each new
// time with the last loaded bar handed along.
TEST_F(BarMapRouteTest, EachInstrumentsRouteIsAskedOnceAndGivenTheBarOfTheLastLoad) {
  std::vector<ztquant::BarPtr> answered;
  for (int minute = 0; minute < 3; ++minute) {
    SCOPED_TRACE(minute);
    routed.update_dt(minute_of(minute));
    answered.push_back(routed["PAYH"]);
    EXPECT_EQ(routed["000001.SZ"], answered.back());
    EXPECT_NE(routed["IF2001"], nullptr);
    // Read again after the future, to show that looking up another instrument does not disturb the
    // stock's cached bar.
    EXPECT_EQ(routed["PAYH"], answered.back());
    // Asked anew at each time: the symbol (which resolves its code too) and the future.
    EXPECT_EQ(proxy.instruments_calls, 2 * (minute + 1));
  }
  ASSERT_EQ(proxy.route_asks.size(), 2u);
  EXPECT_EQ(proxy.route_asks[0], std::make_pair(kStock, std::string("1m")));
  EXPECT_EQ(proxy.route_asks[1], std::make_pair(kIndexFuture, std::string("1m")));

  std::vector<RoutingProxy::RouteCall> stock = calls_of("000001.SZ");
  ASSERT_EQ(stock.size(), 3u);
  for (size_t i = 0; i < stock.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(stock[i].dt, minute_of(static_cast<int>(i)));
    // The first question has no earlier bar. After that the route gets the bar it gave one minute
    // before.
    EXPECT_EQ(stock[i].previous, i == 0 ? nullptr : answered[i - 1]);
    EXPECT_NE(answered[i], i == 0 ? nullptr : answered[i - 1]);
  }
  EXPECT_EQ(calls_of("IF2001").size(), 3u);
  EXPECT_TRUE(proxy.bar_calls.empty()) << "a proxy with routes is not asked for single bars";
}

// Without a time the map asks the proxy for its bar as it always has, and needs no route:
// a kind with no store at the frequency still gets its NaN bar.
TEST_F(BarMapRouteTest, WithoutATimeNoRouteIsAsked) {
  // A request for a route would now throw, so the lookups below can succeed only if none is made.
  proxy.route_error = host::Error(host::ErrorKind::NotImplementedError, "");
  for (const char* key : {"000001.SZ", "IF2001"}) {
    auto bar = std::dynamic_pointer_cast<const BarObject>(routed[key]);
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(&bar->data(), NANDict.get());
  }
  EXPECT_TRUE(proxy.route_asks.empty());
  ASSERT_EQ(proxy.bar_calls.size(), 2u);
  EXPECT_EQ(proxy.bar_calls[0].dt, std::nullopt);
  EXPECT_TRUE(log->records().empty());
}

TEST_F(BarMapRouteTest, ABarTheRouteGivesAgainIsTheAnswerAtTheNewTime) {
  // Gives the previous bar back whenever there is one, as a route might when nothing has changed
  // between two times.
  proxy.answer = [](const RoutingProxy::RouteCall& call) -> ztquant::BarPtr {
    if (call.previous) return call.previous;
    return bar_of(call.instrument, stock_day());
  };
  routed.update_dt(minute_of(0));
  ztquant::BarPtr first = routed["000001.SZ"];
  for (int minute = 1; minute < 3; ++minute) {
    routed.update_dt(minute_of(minute));
    EXPECT_EQ(routed["PAYH"], first);
    EXPECT_EQ(&*routed.borrow("000001.SZ"), first.get());
  }
  std::vector<RoutingProxy::RouteCall> calls = calls_of("000001.SZ");
  ASSERT_EQ(calls.size(), 3u) << "the route is asked at every time, even when it gives the same bar";
  EXPECT_EQ(calls[2].previous, first);
}

TEST_F(BarMapRouteTest, ANewInstrumentObjectForTheCodeGetsANewRoute) {
  routed.update_dt(minute_of(0));
  routed["PAYH"];
  // Same code and symbol but another object. The route is tied to the instrument object, so it has
  // to be replaced although the texts are equal.
  const InstrumentPtr renewed = make_instrument("000001.SZ", "CS", "PAYH");
  proxy.add_instrument(renewed);
  for (int minute = 1; minute < 3; ++minute) {
    routed.update_dt(minute_of(minute));
    auto bar = std::dynamic_pointer_cast<const BarObject>(routed["000001.SZ"]);
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->instrument(), renewed);
  }
  // Two in three minutes: one for the old object and one for the new, which minute 2 then uses
  // again.
  ASSERT_EQ(proxy.route_asks.size(), 2u);
  EXPECT_EQ(proxy.route_asks[0].first, kStock);
  EXPECT_EQ(proxy.route_asks[1].first, renewed);
  std::vector<RoutingProxy::RouteCall> calls = calls_of("000001.SZ");
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[1].instrument, renewed);
  EXPECT_EQ(calls[2].instrument, renewed);
}

TEST_F(BarMapRouteTest, ASymbolThatNamesAnotherCodeFollowsIt) {
  const InstrumentPtr other = make_instrument("000002.SZ", "CS", "WKA");
  proxy.add_instrument(other);
  routed.update_dt(minute_of(0));
  ztquant::BarPtr before = routed["PAYH"];
  // The symbol passes to another code; the old code keeps its own bars.
  proxy.instruments_by_key["PAYH"] = other;
  routed.update_dt(minute_of(1));
  auto moved = std::dynamic_pointer_cast<const BarObject>(routed["PAYH"]);
  ASSERT_NE(moved, nullptr);
  EXPECT_EQ(moved->instrument(), other);
  EXPECT_EQ(routed["000002.SZ"], moved);
  auto kept = std::dynamic_pointer_cast<const BarObject>(routed["000001.SZ"]);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->instrument(), kStock);
  EXPECT_NE(kept, moved);
  // One route per code: the first from minute 0, the second for 000002.SZ. The old code keeps its
  // route and still gets its last bar as the previous one.
  ASSERT_EQ(proxy.route_asks.size(), 2u);
  EXPECT_EQ(proxy.route_asks[1].first, other);
  std::vector<RoutingProxy::RouteCall> calls = calls_of("000001.SZ");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].previous, before);
  ASSERT_EQ(calls_of("000002.SZ").size(), 1u);
  EXPECT_EQ(calls_of("000002.SZ")[0].previous, nullptr) << "a route is never given another instrument's bar";
}

TEST_F(BarMapRouteTest, AFailedRouteIsTheUsersKeyErrorAndIsAskedForAgain) {
  routed.update_dt(minute_of(0));
  ztquant::BarPtr before = routed["PAYH"];
  // The proxy reads its instruments anew and then fails to find the bars of the new one.
  const InstrumentPtr renewed = make_instrument("000001.SZ", "CS", "PAYH");
  proxy.add_instrument(renewed);
  proxy.route_error = host::Error(host::ErrorKind::OSError, "store unreadable");
  routed.update_dt(minute_of(1));
  // Both keys fail, and each message repeats the key as it was asked, not the code behind it.
  for (const char* key : {"000001.SZ", "PAYH"}) {
    expect_user_error([&] { routed[key]; }, host::ErrorKind::KeyError, std::string("'合约 ") + key + " 不存在'");
  }
  auto records = log->records();
  ASSERT_EQ(records.size(), 2u);
  for (const auto& record : records) {
    EXPECT_EQ(record.logger, "system_log");
    EXPECT_EQ(record.level, ztquant::LogLevel::ERROR);
    EXPECT_EQ(record.message, host::Value("OSError: store unreadable"));
  }
  // One success at minute 0 and two failures at minute 1. The old route must not fill the gap,
  // since it belongs to the replaced instrument.
  EXPECT_EQ(proxy.route_asks.size(), 3u);
  ASSERT_EQ(calls_of("000001.SZ").size(), 1u) << "no bar is read without the new instrument's route";

  proxy.route_error.reset();
  // The same time as the failures: the fourth request succeeds at once and the answer is for the
  // new instrument.
  auto bar = std::dynamic_pointer_cast<const BarObject>(routed["PAYH"]);
  ASSERT_NE(bar, nullptr);
  EXPECT_NE(bar, before);
  EXPECT_EQ(bar->instrument(), renewed);
  ASSERT_EQ(proxy.route_asks.size(), 4u);
  EXPECT_EQ(proxy.route_asks[3].first, renewed);
  std::vector<RoutingProxy::RouteCall> calls = calls_of("000001.SZ");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].dt, minute_of(1));
  EXPECT_TRUE(proxy.bar_calls.empty());
}

TEST_F(BarMapRouteTest, AFirstRouteThatFailsIsAskedForAgain) {
  proxy.route_error = host::Error(host::ErrorKind::OSError, "store unreadable");
  routed.update_dt(minute_of(0));
  expect_user_error([&] { routed["PAYH"]; }, host::ErrorKind::KeyError, "'合约 PAYH 不存在'");
  EXPECT_EQ(log->records().size(), 1u);
  proxy.route_error.reset();
  EXPECT_NE(routed["PAYH"], nullptr);
  // The failed request and the successful one. The failure was not taken as a lasting answer that
  // no route exists.
  EXPECT_EQ(proxy.route_asks.size(), 2u);
  ASSERT_EQ(proxy.route_calls.size(), 1u);
  EXPECT_EQ(proxy.route_calls[0].previous, nullptr);
  EXPECT_TRUE(proxy.bar_calls.empty()) << "a failed route is no proxy without routes";
}

TEST_F(BarMapRouteTest, NoBarFromTheRouteIsANewNanBarEachTime) {
  ztquant::BarPtr stored = bar_of(kStock, stock_day());
  // A bar at 10:00 only.
  proxy.answer = [&](const RoutingProxy::RouteCall& call) -> ztquant::BarPtr {
    return call.dt->timestamp().minute() == 0 ? stored : nullptr;
  };
  routed.update_dt(minute_of(0));
  EXPECT_EQ(routed["PAYH"], stored);
  for (int minute = 1; minute < 3; ++minute) {
    SCOPED_TRACE(minute);
    routed.update_dt(minute_of(minute));
    ztquant::BarPtr first = routed["PAYH"];
    ztquant::BarPtr second = routed["000001.SZ"];
    // At this minute the route returned nothing. The earlier bar remains useful as the previous
    // one, but it must not be shown as the current bar.
    EXPECT_NE(first, stored) << "the bar of an earlier time is not the answer";
    EXPECT_NE(first, second);
    for (const ztquant::BarPtr& nan : {first, second}) {
      EXPECT_EQ(&nan->data(), NANDict.get());
      EXPECT_EQ(nan->datetime(), minute_of(minute));
    }
  }
  // Two reads at each time without a bar, each given the last bar loaded.
  std::vector<RoutingProxy::RouteCall> calls = calls_of("000001.SZ");
  // One call at minute 0 and two at each of the next two minutes, as a NaN bar is not cached: 1 +
  // 2 + 2 = 5.
  ASSERT_EQ(calls.size(), 5u);
  for (size_t i = 1; i < calls.size(); ++i) EXPECT_EQ(calls[i].previous, stored);
  EXPECT_EQ(proxy.route_asks.size(), 1u);
}

// While the proxy names the same instrument list, a key keeps the instrument it resolved
// to; a new list, or none, has every key asked again.
TEST_F(BarMapRouteTest, InstrumentsAreAskedAgainOnlyForANewList) {
  routed["PAYH"];
  proxy.stamp = std::make_shared<int>(1);
  routed.update_dt(minute_of(0));
  routed["PAYH"];
  // One call for the lookup without a time and one at minute 0, although the key is the same.
  EXPECT_EQ(proxy.instruments_calls, 2) << "a key resolved without a time keeps nothing";
  for (int minute = 1; minute < 4; ++minute) {
    routed.update_dt(minute_of(minute));
    routed["PAYH"];
    routed["000001.SZ"];
    EXPECT_NE(routed["IF2001"], nullptr);
  }
  // After the two calls so far, the future at minute 1 is the single new one. The stock's symbol
  // and code add none in three minutes.
  EXPECT_EQ(proxy.instruments_calls, 3) << "the symbol once, which resolves its code too, and the future once";
  EXPECT_EQ(calls_of("000001.SZ").size(), 4u) << "bars are still read at every time";

  const InstrumentPtr renewed = make_instrument("000001.SZ", "CS", "PAYH");
  proxy.add_instrument(renewed);
  // The map receives the stamp as a pointer to void and cannot read the number in it. It is the
  // new object that marks a new list, and the code is asked for a fourth time.
  proxy.stamp = std::make_shared<int>(2);
  routed.update_dt(minute_of(4));
  auto bar = std::dynamic_pointer_cast<const BarObject>(routed["000001.SZ"]);
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->instrument(), renewed);
  EXPECT_EQ(proxy.instruments_calls, 4);

  // With no list named nothing may be kept from one time to the next: two times, two more calls, 6
  // in all.
  proxy.stamp.reset();
  for (int minute = 5; minute < 7; ++minute) {
    routed.update_dt(minute_of(minute));
    routed["000001.SZ"];
  }
  EXPECT_EQ(proxy.instruments_calls, 6);
}

// Within the span its route names for a bar, the map gives that bar again without asking
// the route; past it the route is asked, given the bar as the previous one.
TEST_F(BarMapRouteTest, WithinABarsSpanTheRouteIsNotAskedAgain) {
  // Gives the same bar up to minute 3 and a new one from minute 4, so the test can tell a bar kept
  // by the map from one the route gave again.
  proxy.answer = [](const RoutingProxy::RouteCall& call) -> ztquant::BarPtr {
    if (call.previous && call.dt->timestamp() < minute_of(4).timestamp()) return call.previous;
    return bar_of(call.instrument, stock_day());
  };
  proxy.span = [](const ztquant::BarPtr&) {
    // The span is in nanoseconds and includes its end: at minute 2 the route is still not asked.
    return corvanta::mod::stock::data::BarSpan{minute_of(0).timestamp().ns(), minute_of(2).timestamp().ns()};
  };
  routed.update_dt(minute_of(0));
  ztquant::BarPtr first = routed["PAYH"];
  for (int minute = 1; minute <= 2; ++minute) {
    routed.update_dt(minute_of(minute));
    EXPECT_EQ(routed["000001.SZ"], first);
  }
  EXPECT_EQ(calls_of("000001.SZ").size(), 1u);
  routed.update_dt(minute_of(3));
  EXPECT_EQ(routed["000001.SZ"], first);
  routed.update_dt(minute_of(4));
  EXPECT_NE(routed["000001.SZ"], first);
  std::vector<RoutingProxy::RouteCall> calls = calls_of("000001.SZ");
  // The calls come at minutes 0, 3 and 4. At minute 3 the route gives the same bar again; its span
  // still ends at minute 2, so minute 4 asks once more.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[1].dt, minute_of(3));
  EXPECT_EQ(calls[1].previous, first);
}

// A bar the proxy gave without a time is no routed bar: the span of the routed bar before
// it does not make it the answer at a later time.
TEST_F(BarMapRouteTest, ABarGivenWithoutATimeIsNotKeptBySpan) {
  proxy.span = [](const ztquant::BarPtr&) {
    return corvanta::mod::stock::data::BarSpan{minute_of(0).timestamp().ns(), minute_of(2).timestamp().ns()};
  };
  ztquant::BarPtr no_time = bar_of(kStock, stock_day());
  proxy.set_bar("000001.SZ", "1m", no_time);
  routed.update_dt(minute_of(0));
  routed["000001.SZ"];
  // Clearing the time leads to a single-bar question to the proxy, which answers no_time. The
  // code's last bar is then one that no route gave.
  routed.update_dt(std::nullopt);
  EXPECT_EQ(routed["000001.SZ"], no_time);
  routed.update_dt(minute_of(1));
  // Minute 1 lies in the span of the bar from minute 0. If only the time were checked, no_time
  // would come back here; instead the route is asked a second time.
  EXPECT_NE(routed["000001.SZ"], no_time);
  EXPECT_EQ(calls_of("000001.SZ").size(), 2u);
}

// Under one instrument list, a key keeps the instrument the proxy gave that key, not
// whatever its code's slot holds later; and the code a symbol names is asked for itself.
TEST_F(BarMapRouteTest, AKeptInstrumentIsTheOneGivenForTheKey) {
  // Two instruments with one code, so both share the place the map keeps for that code while their
  // keys differ.
  const InstrumentPtr other = make_instrument("000001.SZ", "CS", "OTHER");
  proxy.add_instrument(other);  // the code and "OTHER" name `other`; "PAYH" still names kStock
  proxy.instruments_by_key["PAYH"] = kStock;
  proxy.stamp = std::make_shared<int>(1);
  struct Step {
    const char* key;
    InstrumentPtr expected;
  } steps[] = {{"PAYH", kStock}, {"000001.SZ", other}, {"PAYH", kStock}, {"OTHER", other}, {"PAYH", kStock}};
  int minute = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string(step.key) + " at minute " + std::to_string(minute));
    // Each step moves to a new minute, so the answer cannot come from the cache of the step
    // before. The keys alternate so that the shared place has just been used by the other
    // instrument.
    routed.update_dt(minute_of(minute++));
    auto bar = std::dynamic_pointer_cast<const BarObject>(routed[step.key]);
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->instrument(), step.expected);
  }
}

// A symbol looked up again within its bar's span answers for its code too for the rest of
// that time, as at the time it was first asked: the code is not asked of the proxy.
TEST_F(BarMapRouteTest, ASymbolKeptWithinASpanStillAnswersForItsCode) {
  proxy.span = [](const ztquant::BarPtr&) {
    return corvanta::mod::stock::data::BarSpan{minute_of(0).timestamp().ns(), minute_of(2).timestamp().ns()};
  };
  proxy.stamp = std::make_shared<int>(1);
  routed.update_dt(minute_of(0));
  ztquant::BarPtr first = routed["PAYH"];
  // Had the code been put to the proxy after this, the lookup would be refused as an unknown key.
  // Getting the bar proves it was answered through the symbol looked up just before it.
  proxy.instruments_by_key.erase("000001.SZ");  // the code alone would name no instrument now
  routed.update_dt(minute_of(1));
  EXPECT_EQ(routed["PAYH"], first);
  EXPECT_EQ(routed["000001.SZ"], first);
}

// A code asked for itself keeps its instrument when a symbol of it is looked up after it.
TEST_F(BarMapRouteTest, ACodeKeepsItsInstrumentWhenItsSymbolFollows) {
  proxy.stamp = std::make_shared<int>(1);
  for (int minute = 0; minute < 3; ++minute) {
    routed.update_dt(minute_of(minute));
    routed["000001.SZ"];
    routed["PAYH"];
  }
  // Both are asked at minute 0 and kept under the same list afterwards. The order matters for the
  // count: a symbol asked first settles its code too, but a code asked first does not settle the
  // symbol.
  EXPECT_EQ(proxy.instruments_calls, 2) << "the code once and the symbol once";
}

}  // namespace

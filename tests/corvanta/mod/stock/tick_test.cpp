/*
 * Checks how a stock tick turns a raw field record into typed properties, item lookup and text.
 * Plain fields and price levels come straight from the record and fail when the key is missing.
 * The previous close and the price limits come from the record first and, when the key is absent,
 * from the daily bar that the proxy serves at the environment's calendar time. The tests build a
 * full record, change or drop a field, then compare values and count the proxy's bar calls, so
 * bars and clock must be set up before the read.
 */
#include "corvanta/mod/stock/tick.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include "host/error.hpp"
#include "support/expect_error.hpp"
#include "support/fake_bars.hpp"
#include "support/fake_env.hpp"
#include "ztquant/events.hpp"

namespace {

using corvanta::mod::stock::TickObject;
using test_support::FakeBar;
using test_support::FakeEnv;
using test_support::make_record;
using test_support::market_data_run;

// trade_date counts nanoseconds since 1970-01-01, so this value is 2020-01-03 01:30:00. The keys
// that the tests drop or overwrite are all present here, which lets a test spoil one field while
// the rest stay readable.
host::Dict full_tick() {
  host::Dict tick{{"trade_date", int64_t{1578015000000000000}},
                  {"open", 10.0},
                  {"close", 10.5},
                  {"high", 10.8},
                  {"low", 9.9},
                  {"volume", 1200},
                  {"turnover", 12600.0},
                  {"open_interest", 0.0},
                  {"prev_settlement", 0.0},
                  {"prev_close", 10.1},
                  {"high_limit", 11.11},
                  {"low_limit", 9.09}};
  // Prices move away from 10.5 by 0.01 a level and quantities grow with it: level 3 gives b3_p
  // 10.47, a3_p 10.53, b3_v 300 and a3_v 600. The values differ by side and level, so a property
  // tied to the wrong key shows up.
  for (int level = 1; level <= 5; ++level) {
    std::string n = std::to_string(level);
    tick.set("b" + n + "_p", 10.5 - 0.01 * level);
    tick.set("b" + n + "_v", 100 * level);
    tick.set("a" + n + "_p", 10.5 + 0.01 * level);
    tick.set("a" + n + "_v", 200 * level);
  }
  return tick;
}

host::Dict without(host::Dict tick, const std::string& key) {
  tick.erase(key);
  return tick;
}

// GoogleTest builds a new fixture object for each test, so each one starts with its own
// environment. Cases looped over inside one test share it and have to reset it themselves.
class TickObjectTest : public ::testing::Test {
 protected:
  // A tick is not handed its bar; it asks the proxy. The bar is therefore registered under the
  // same code that tick() uses, and under the 1d frequency.
  void set_daily_bar(const host::Dict& fields) {
    run.proxy->set_bar("000001.SZ", "1d", std::make_shared<FakeBar>(make_record(fields)));
  }
  TickObject tick(const host::Dict& fields) { return TickObject("000001.SZ", make_record(fields)); }

  FakeEnv run{market_data_run("1m")};
};

TEST_F(TickObjectTest, LevelsAndPlainFieldsReadTheRecord) {
  TickObject t = tick(full_tick());
  EXPECT_DOUBLE_EQ(t.b1().value(), 10.49);
  EXPECT_DOUBLE_EQ(t.b5_v().value(), 500);
  EXPECT_DOUBLE_EQ(t.a3().value(), 10.53);
  EXPECT_DOUBLE_EQ(t.a3_v().value(), 600);
  EXPECT_EQ(t.last(), t.close());
  EXPECT_EQ(t.prev_settlement(), 0.0);
  EXPECT_EQ(std::get<host::Value>(t["a3_v"]), host::Value(600));
  // The attribute name b1 leads to the key b1_p, while a3_v is both attribute and key.
  EXPECT_EQ(std::get<host::Value>(t["b1"]), host::Value(10.49));
  // The record alone must answer these reads; a detour to the daily bar would leave an entry here.
  EXPECT_TRUE(run.proxy->bar_calls.empty());
}

// The engine's listeners of TICK read the tick through its view, the last price and the
// code included.
TEST_F(TickObjectTest, TickEventsCarryItAsTheEnginesTickView) {
  const TickObject t = tick(full_tick());
  ztquant::Event event(ztquant::EVENT::TICK);
  event.with<const ztquant::AbstractTick>("tick", &t);
  const auto* seen = event.get<const ztquant::AbstractTick>("tick");
  // The event carries a pointer, so the very same object has to come back. ASSERT ends the test on
  // a mismatch, before the pointer is dereferenced below.
  ASSERT_EQ(seen, &t);
  EXPECT_EQ(seen->order_book_id(), "000001.SZ");
  EXPECT_EQ(seen->last(), t.close());
  // The record holds nothing but close, which shows that last needs no other field.
  EXPECT_EQ(tick({{"close", host::None}}).last(), std::nullopt);
}

// A field the record holds as None reads as none through its property, as the item
// lookup shows it; the fallback fields make NaN of it, as false values, both ways alike.
TEST_F(TickObjectTest, StoredNoneReadsAlikeThroughPropertyAndItemLookup) {
  using Read = std::optional<double> (TickObject::*)() const;
  // Attribute and key are kept apart because they differ in some rows: last reads close, b1 reads
  // b1_p and a3 reads a3_p.
  struct Case {
    const char* attribute;
    const char* field;
    Read read;
  };
  const Case cases[] = {
      {"open", "open", &TickObject::open},
      {"high", "high", &TickObject::high},
      {"low", "low", &TickObject::low},
      {"close", "close", &TickObject::close},
      {"last", "close", &TickObject::last},
      {"volume", "volume", &TickObject::volume},
      {"turnover", "turnover", &TickObject::turnover},
      {"open_interest", "open_interest", &TickObject::open_interest},
      {"prev_settlement", "prev_settlement", &TickObject::prev_settlement},
      {"b1", "b1_p", &TickObject::b1},
      {"b5_v", "b5_v", &TickObject::b5_v},
      {"a3", "a3_p", &TickObject::a3},
      {"a5_v", "a5_v", &TickObject::a5_v},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attribute);
    host::Dict record = full_tick();
    record.set(c.field, host::None);
    TickObject t = tick(record);
    EXPECT_EQ((t.*c.read)(), std::nullopt);
    EXPECT_TRUE(std::get<host::Value>(t[c.attribute]).is_none());
  }
  using Fallback = double (TickObject::*)() const;
  // These getters return a plain double, which has no empty state, so NaN has to mark the absent
  // value.
  const std::pair<const char*, Fallback> fallbacks[] = {{"prev_close", &TickObject::prev_close},
                                                        {"high_limit", &TickObject::high_limit},
                                                        {"low_limit", &TickObject::low_limit}};
  for (const auto& [field, read] : fallbacks) {
    SCOPED_TRACE(field);
    host::Dict record = full_tick();
    record.set(field, host::None);
    TickObject t = tick(record);
    EXPECT_TRUE(std::isnan((t.*read)()));
    EXPECT_TRUE(std::isnan(std::get<host::Value>(t[field]).as_float()));
  }
  // The key is present although its value is None, so the daily bar is not asked. A missing key is
  // what leads to it.
  EXPECT_TRUE(run.proxy->bar_calls.empty());
}

TEST_F(TickObjectTest, NotATimeReadsAsNoTime) {
  // The text form checked below also prints the daily_bar attribute, so the proxy gets an empty
  // bar to return for it.
  set_daily_bar({});
  host::Dict record = full_tick();
  record.set("trade_date", ztquant::kNotATime);
  TickObject t = tick(record);
  EXPECT_EQ(t.datetime(), std::nullopt);
  EXPECT_EQ(std::get<std::optional<host::Timestamp>>(t["datetime"]), std::nullopt);
  EXPECT_NE(t.repr().find(", datetime: NaT, "), std::string::npos) << t.repr();
}

TEST_F(TickObjectTest, ItemLookupTakesAttributeNamesOnly) {
  TickObject t = tick(full_tick());
  try {
    // The record does hold a3_p, but the attribute is called a3, so the key's presence does not
    // help. FAIL is reached when nothing is thrown.
    t["a3_p"];
    FAIL();
  } catch (const host::Error& error) {
    EXPECT_EQ(error.kind(), host::ErrorKind::AttributeError);
    EXPECT_STREQ(error.what(), "'TickObject' object has no attribute 'a3_p'");
  }
}

TEST_F(TickObjectTest, NullRecordIsRefused) {
  try {
    TickObject("000001.SZ", nullptr);
    FAIL();
  } catch (const host::Error& error) {
    EXPECT_EQ(error.kind(), host::ErrorKind::TypeError);
  }
}

TEST_F(TickObjectTest, MissingPlainFieldRaisesTheRecordError) {
  TickObject t = tick(without(full_tick(), "b5_p"));
  EXPECT_THROW(t.b5(), host::Error);
  // The text form reads b5 along with the other attributes, so one missing plain field makes the
  // whole text fail.
  EXPECT_THROW(t.repr(), host::Error);
}

TEST_F(TickObjectTest, FallbackFields) {
  using Read = double (TickObject::*)() const;
  // An empty daily means that no bar is registered, which is different from a bar that lacks the
  // field. daily_calls tells a result settled by the record (0) from one that needed the proxy
  // (1).
  struct Case {
    const char* name;
    Read read;
    host::Dict record;
    std::optional<host::Dict> daily;
    double expected;  // NaN stands for NaN
    size_t daily_calls;
  };
  const double nan = std::nan("");
  host::Dict zero_prev_close = full_tick();
  zero_prev_close.set("prev_close", 0);
  host::Dict nan_low_limit = full_tick();
  nan_low_limit.set("low_limit", nan);
  host::Dict negative = full_tick();
  negative.set("high_limit", -1.0);
  // A key present in the record settles the result even at zero: prev_close 0 gives NaN although
  // the daily bar offers 9.0. With the key missing, high_limit takes 11.0 from the bar, and a zero
  // or absent field there becomes NaN. A limit of -1.0 is kept, because zero and not the sign
  // marks an absent value.
  const Case cases[] = {
      {"zero prev_close is NaN without asking", &TickObject::prev_close, zero_prev_close,
       host::Dict{{"prev_close", 9.0}}, nan, 0},
      {"missing high_limit from the daily bar", &TickObject::high_limit, without(full_tick(), "high_limit"),
       host::Dict{{"high_limit", 11.0}}, 11.0, 1},
      {"missing in the daily bar too", &TickObject::high_limit, without(full_tick(), "high_limit"),
       host::Dict{{"open", 1.0}}, nan, 1},
      {"daily bar holds zero", &TickObject::low_limit, without(full_tick(), "low_limit"),
       host::Dict{{"low_limit", 0.0}}, nan, 1},
      {"stored NaN stays NaN", &TickObject::low_limit, nan_low_limit, std::nullopt, nan, 0},
      {"negative stays", &TickObject::high_limit, negative, std::nullopt, -1.0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one proxy, so a bar or a call left by the previous case would distort both
    // the value and the count.
    run.proxy->bars.clear();
    run.proxy->bar_calls.clear();
    if (c.daily) set_daily_bar(*c.daily);
    TickObject t = tick(c.record);
    double value = (t.*c.read)();
    // NaN compares unequal to itself, so EXPECT_EQ could not check it.
    if (std::isnan(c.expected)) {
      EXPECT_TRUE(std::isnan(value)) << value;
    } else {
      EXPECT_EQ(value, c.expected);
    }
    EXPECT_EQ(run.proxy->bar_calls.size(), c.daily_calls);
  }
}

TEST_F(TickObjectTest, DailyBarIsAskedAtEachReadAtTheCalendarTime) {
  TickObject t = tick(full_tick());
  set_daily_bar({{"prev_close", 9.0}});
  // This read uses the fixture's calendar time, 2020-01-03 10:00, and not the tick's own 01:30.
  // The next one must ask again at the new time; a bar kept from here would leave a single entry
  // in bar_calls.
  ASSERT_NE(t.daily_bar(), nullptr);
  run.env.calendar_dt = host::Timestamp::of(2020, 1, 6, 9, 31);
  t.daily_bar();
  ASSERT_EQ(run.proxy->bar_calls.size(), 2u);
  EXPECT_EQ(run.proxy->bar_calls[0].dt, ztquant::BarTime(host::Timestamp::of(2020, 1, 3, 10, 0)));
  EXPECT_EQ(run.proxy->bar_calls[1].dt, ztquant::BarTime(host::Timestamp::of(2020, 1, 6, 9, 31)));
  EXPECT_EQ(run.proxy->bar_calls[1].frequency, "1d");
}

TEST_F(TickObjectTest, DatetimeDropsDigitsBelowTheMicrosecond) {
  EXPECT_EQ(tick({{"trade_date", 0}}).datetime(), host::Timestamp::of(1970, 1, 1));
  // 1500 nanoseconds are 1.5 microseconds and come out as 1, so the remainder is cut off and not
  // rounded up to 2.
  EXPECT_EQ(tick({{"trade_date", 1500}}).datetime()->py_str(), "1970-01-01 00:00:00.000001");
  EXPECT_EQ(tick({{"trade_date", "2020-01-03 10:00:00"}}).datetime(), host::Timestamp::of(2020, 1, 3, 10));
  EXPECT_THROW(tick({{"trade_date", "soon"}}).datetime(), host::Error);
}

TEST_F(TickObjectTest, TextFormListsEveryAttributeInNameOrder) {
  set_daily_bar({});
  std::string text = tick(full_tick()).repr();
  // With position 0, rfind can match at the very start alone, which makes this a prefix check.
  EXPECT_EQ(text.rfind("Tick(a1: 10.51, a1_v: 200, a2: 10.52, ", 0), 0u) << text;
  EXPECT_NE(text.find(", close: 10.5, daily_bar: Bar(fake), datetime: 2020-01-03 01:30:00, high: 10.8, "),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(", order_book_id: 000001.SZ, prev_close: 10.1, prev_settlement: 0.0, turnover: 12600.0, "
                      "volume: 1200)"),
            std::string::npos)
      << text;
  size_t pairs = 1;
  // Each comma adds one to the initial 1, so 34 separators make 35 pairs. This holds while no
  // printed value contains a comma, and a new attribute changes the number.
  for (char c : text) pairs += c == ',';
  EXPECT_EQ(pairs, 35u);
}

// A fallback field the record lacks, without a daily bar to take it from, fails as the
// missing bar's field read does.
TEST_F(TickObjectTest, AMissingFallbackFieldWithoutADailyBarFails) {
  run.proxy->bars.clear();
  const std::pair<const char*, double (TickObject::*)() const> fields[] = {
      {"prev_close", &TickObject::prev_close},
      {"high_limit", &TickObject::high_limit},
      {"low_limit", &TickObject::low_limit},
  };
  for (const auto& field : fields) {
    TickObject lacking = tick(without(full_tick(), field.first));
    const auto read = field.second;
    test_support::expect_error([&] { (lacking.*read)(); }, host::ErrorKind::AttributeError,
                               "'NoneType' object has no attribute '_data'");
  }
  // Each of the three reads asked the proxy once before failing, so the error follows the lookup
  // and does not replace it.
  EXPECT_EQ(run.proxy->bar_calls.size(), 3u);
}

}  // namespace

#include "corvanta/mod/realtime/statistics.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "host/canvas.hpp"
#include "host/error.hpp"
#include "host/json.hpp"
#include "host/scoped_override.hpp"
#include "support/expect_error.hpp"
#include "support/fixtures.hpp"
#include "support/temp_folder.hpp"

// The font library keeps its caches for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }
// The font library sets itself up on a thread of its own, which the race checker, not
// built into it, cannot follow: its reports are of that library alone.
extern "C" const char* __tsan_default_suppressions() { return "race:libfontconfig.so\nrace:libglib-2.0.so\n"; }

namespace {

namespace canvas = host::canvas;
using corvanta::mod::realtime::drawdown_interval;
using corvanta::mod::realtime::drawdown_label;
using corvanta::mod::realtime::ProfitProxy;
using corvanta::mod::realtime::StatisticsMixin;
using corvanta::mod::realtime::symbol_statistics;
using host::Dict;
using host::ErrorKind;
using host::List;
using host::Timestamp;
using host::Value;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// In the hand-worked cases amount and value are positive for a buy and negative for a sale, while
// commission and cost are charges given as positive numbers. They are Values so that a case can
// pass an int, a float, null or a bool. trade_price and operation_type do not vary, not even for
// sales, so no expected profit depends on them.
Value fill(const char* code, const char* dt, Value amount, Value value, Value commission, Value cost = 0,
           const char* kind = "CUSTOM") {
  return Dict{{"symbol_ty", kind},
              {"dt", Timestamp::strptime(dt, "%Y-%m-%d %H:%M")},
              {"asset_code", code},
              {"trade_price", 10.0},
              {"commissions", std::move(commission)},
              {"trade_amount", std::move(amount)},
              {"trade_value", std::move(value)},
              {"operation_type", "BUY"},
              {"cost", std::move(cost)}};
}

// A service stand-in: the records it hands out, read afresh at each call, and its capital.
class Logs final : public StatisticsMixin {
 public:
  Logs(List records, double capital) : records_(std::move(records)), capital_(capital) {}
  List get_tradelogs(const Value& start_time, const Value& end_time) const override {
    EXPECT_TRUE(start_time.is_none() && end_time.is_none()) << "the statistics read the logs without bounds";
    return records_;
  }
  double capital_base() const override { return capital_; }

 private:
  List records_;
  double capital_;
};

// The figures as they stand after one record: the position, the cash balance of the round still
// open, what this very record booked, and the code's bookings so far. Despite its name, day_profit
// is no sum over a day: a buy after a sale on the same day shows 0 again.
struct Stats {
  double net_position, last_value, day_profit, total_profit;
};

void expect_stats(const Value& record, const Stats& expected, const std::string& what) {
  EXPECT_DOUBLE_EQ(record.at("net_position").to_double(), expected.net_position) << what;
  EXPECT_DOUBLE_EQ(record.at("last_value").to_double(), expected.last_value) << what;
  EXPECT_DOUBLE_EQ(record.at("day_profit").to_double(), expected.day_profit) << what;
  EXPECT_DOUBLE_EQ(record.at("total_profit").to_double(), expected.total_profit) << what;
}

// ---- the statistics ---------------------------------------------------------------------

struct StatisticsCase {
  std::string name;
  List records;
  // False leaves records of kind INIT out altogether: they are neither listed among the processed
  // records nor counted in the position.
  bool with_init;
  std::vector<Stats> expected;  // of the processed records, in order
};

// Each record adds its amount to the position and takes trade value, commission and cost off the
// balance. When a record brings the position back to exactly 0, the balance is booked as profit
// and last_value returns to 0. In the first case the balance runs -(2000 + 5) = -2005, then -2005
// + 1100 - 5 = -910, then -910 + 1200 - 5 = 285, which is booked because the position is 0. The
// last fill starts again at -1005 and the total stays 285.
TEST(ProfitStatistics, AnnotateEachProcessedRecord) {
  // In doubles 0.1 + 0.2 - 0.3 is about 5.6e-17 and not 0, so that round stays open with its
  // balance of 0.5; the expected position is written as the same sum to match. A first record of
  // amount 0 leaves the position at 0 but books nothing, and its -15 stays in last_value. With
  // INIT left out the sale opens a round at 1300 - 5 - 1.3 = 1293.7, and buying back for 1205
  // books 88.7.
  const std::vector<StatisticsCase> cases = {
      {"the four-row example",
       {fill("A", "2023-09-20 09:31", 200, 2000.0, 5.0), fill("A", "2023-09-20 10:00", -100, -1100.0, 5.0),
        fill("A", "2023-09-20 11:00", -100, -1200.0, 5.0), fill("A", "2023-09-21 09:31", 100, 1000.0, 5.0)},
       true,
       {{200, -2005, 0, 0}, {100, -910, 0, 0}, {0, 0, 285, 285}, {100, -1005, 0, 285}}},
      {"an INIT holding counted as a fill",
       {fill("A", "2023-09-20 09:00", 100, 1000.0, 5.0, 0, "INIT"),
        fill("A", "2023-09-20 10:00", -100, -1300.0, 5.0, 1.3)},
       true,
       {{100, -1005, 0, 0}, {0, 0, 288.7, 288.7}}},
      {"an INIT holding left out: its sale goes below zero and books nothing",
       {fill("A", "2023-09-20 09:00", 100, 1000.0, 5.0, 0, "INIT"),
        fill("A", "2023-09-20 10:00", -100, -1300.0, 5.0, 1.3), fill("A", "2023-09-20 11:00", 100, 1200.0, 5.0)},
       false,
       {{-100, 1293.7, 0, 0}, {0, 0, 88.7, 88.7}}},
      {"a position through zero books only when it lands on zero",
       {fill("A", "2023-09-20 09:31", 100, 1000.0, 5.0), fill("A", "2023-09-20 10:00", -200, -2200.0, 5.0),
        fill("A", "2023-09-20 11:00", 100, 1050.0, 5.0)},
       true,
       {{100, -1005, 0, 0}, {-100, 1190, 0, 0}, {0, 0, 135, 135}}},
      {"fractional amounts whose sum is not exactly zero book nothing",
       {fill("A", "2023-09-20 09:31", 0.1, 1.0, 0.0), fill("A", "2023-09-20 10:00", 0.2, 2.0, 0.0),
        fill("A", "2023-09-20 11:00", -0.3, -3.5, 0.0)},
       true,
       {{0.1, -1, 0, 0}, {0.1 + 0.2, -3, 0, 0}, {0.1 + 0.2 - 0.3, 0.5, 0, 0}}},
      {"a first record of amount 0 books nothing",
       {fill("A", "2023-09-20 09:31", 0, 10.0, 5.0)},
       true,
       {{0, -15, 0, 0}}},
      {"two codes interleaved keep their own statistics",
       {fill("B", "2023-09-20 09:31", 100, 1000.0, 5.0), fill("A", "2023-09-20 09:31", 200, 400.0, 5.0),
        fill("B", "2023-09-20 10:00", -100, -1100.0, 5.0), fill("A", "2023-09-20 10:00", -200, -500.0, 5.0)},
       true,
       // Listed by code, in the order of their first records: B, then A.
       {{100, -1005, 0, 0}, {0, 0, 90, 90}, {200, -405, 0, 0}, {0, 0, 90, 90}}},
      {"a null, false or zero cost counts as nothing",
       {fill("A", "2023-09-20 09:31", 100, 1000.0, 5.0, host::None),
        fill("A", "2023-09-20 10:00", -100, -1100.0, 5.0, false), fill("A", "2023-09-20 11:00", 100, 1000.0, 5.0, 0)},
       true,
       {{100, -1005, 0, 0}, {0, 0, 90, 90}, {100, -1005, 0, 90}}},
  };
  for (const StatisticsCase& c : cases) {
    List records = c.records;
    const auto statistics = symbol_statistics(records, c.with_init);
    // The groups laid end to end: codes by first record, then each code's rows in log order. The
    // pointers lead into records, so that list must stay alive and unresized while they are used.
    std::vector<const Dict*> processed;
    for (const auto& [code, rows] : statistics.symbol_profits)
      processed.insert(processed.end(), rows.begin(), rows.end());
    ASSERT_EQ(processed.size(), c.expected.size()) << c.name;
    for (size_t i = 0; i < processed.size(); ++i) {
      expect_stats(Value(*processed[i]), c.expected[i], c.name + " row " + std::to_string(i));
      // The nine keys set by fill plus the four figures, so a stray working key left in the record
      // would fail here.
      EXPECT_EQ(processed[i]->keys().size(), 13u) << c.name;
    }
  }
}

TEST(ProfitStatistics, RecordsAreAnnotatedInPlaceWithTheKeysInOrder) {
  List records{fill("A", "2023-09-20 09:31", 200, 2000.0, 5.0), fill("A", "2023-09-20 11:00", -200, -2100.0, 5.0)};
  const auto statistics = symbol_statistics(records, true);
  // Compares addresses, not contents: the grouped row is the caller's own record, which is why the
  // figures can be read from records after the call.
  EXPECT_EQ(statistics.symbol_profits[0].second[1], &records[1].as_dict());
  const std::vector<std::string> keys = records[1].as_dict().keys();
  EXPECT_EQ(std::vector<std::string>(keys.end() - 4, keys.end()),
            (std::vector<std::string>{"net_position", "last_value", "day_profit", "total_profit"}));
}

// INIT holdings counted as fills leave the given capital at 5000. Left out, their trade values are
// added to it: 5000 + 1000 + 250.5 = 6250.5, without the commissions of 5 each. An empty log adds
// nothing.
TEST(ProfitStatistics, CapitalOfTheProfitTable) {
  const List logs{fill("A", "2023-09-20 09:00", 100, 1000.0, 5.0, 0, "INIT"),
                  fill("B", "2023-09-20 09:00", 50, 250.5, 5.0, 0, "INIT")};
  EXPECT_DOUBLE_EQ(Logs(logs, 5000).calcu_symbol_profit().capital_asset(), 5000);
  EXPECT_EQ(Logs(logs, 5000).calcu_symbol_profit().data().rows(), 2u);
  const ProfitProxy left_out = Logs(logs, 5000).calcu_symbol_profit(false);
  EXPECT_DOUBLE_EQ(left_out.capital_asset(), 6250.5);
  EXPECT_EQ(left_out.data().rows(), 0u);
  const ProfitProxy none = Logs({}, 5000).calcu_symbol_profit();
  EXPECT_DOUBLE_EQ(none.capital_asset(), 5000);
  EXPECT_EQ(none.data().rows(), 0u);
}

// A failure undoes nothing: the good record ahead of the bad one keeps its figures, and the bad
// one gets no total_profit. The missing symbol_ty is tried with INIT left out, since that run has
// to read the kind to find such holdings.
TEST(ProfitStatistics, BadRecordsFailNamingTheKeyAfterEarlierOnesWereAnnotated) {
  struct BadCase {
    Value record;
    bool with_init;
    ErrorKind kind;
    std::string message;
  };
  auto without = [](const char* key) {
    Value record = fill("A", "2023-09-20 10:00", -100, -1100.0, 5.0);
    record.as_dict().erase(key);
    return record;
  };
  auto with = [](const char* key, Value value) {
    Value record = fill("A", "2023-09-20 10:00", -100, -1100.0, 5.0);
    record.as_dict().set(key, std::move(value));
    return record;
  };
  const std::vector<BadCase> cases = {
      {without("cost"), true, ErrorKind::KeyError, "'cost'"},
      {without("asset_code"), true, ErrorKind::KeyError, "'asset_code'"},
      {without("trade_amount"), true, ErrorKind::KeyError, "'trade_amount'"},
      {without("commissions"), true, ErrorKind::KeyError, "'commissions'"},
      {without("symbol_ty"), false, ErrorKind::KeyError, "'symbol_ty'"},
      {with("trade_value", "1100"), true, ErrorKind::TypeError,
       "the trade-log record's trade_value is str '1100', not a number"},
      {with("trade_amount", host::None), true, ErrorKind::TypeError,
       "the trade-log record's trade_amount is NoneType None, not a number"},
      {with("cost", "tax"), true, ErrorKind::TypeError, "the trade-log record's cost is str 'tax', not a number"},
      {with("asset_code", 1), true, ErrorKind::TypeError, "the trade-log record's asset_code is int 1, not a text"},
  };
  for (const BadCase& c : cases) {
    List records{fill("A", "2023-09-20 09:31", 100, 1000.0, 5.0), c.record};
    test_support::expect_error([&] { symbol_statistics(records, c.with_init); }, c.kind, c.message);
    expect_stats(records[0], {100, -1005, 0, 0}, c.message);
    EXPECT_FALSE(records[1].contains("total_profit")) << c.message;
  }
}

// ---- the table ----------------------------------------------------------------------

ProfitProxy proxy_of(List& records, double capital = 1000) {
  // Annotates the caller's records as a side effect, so tests can read the figures from them
  // afterwards. The capital enters the drawdown, not the profits.
  return ProfitProxy(symbol_statistics(records, true).symbol_profits, capital);
}

// Both codes earn 90: A is -2005 + 2100 - 5 and B is -505 + 600 - 5. Both sales fall at 10:00, so
// the per-time view, which adds up the codes at each time, shows 0 and then 180.
TEST(ProfitTable, ColumnsAndViews) {
  List records{fill("A", "2023-09-20 09:31", 200, 2000.0, 5.0), fill("B", "2023-09-20 09:31", 100, 500.0, 5.0),
               fill("A", "2023-09-20 10:00", -200, -2100.0, 5.0), fill("B", "2023-09-20 10:00", -100, -600.0, 5.0)};
  // This is B's sale, which lands in table row 3. The statistics do without operation_type, so its
  // absence is no error, unlike that of cost or trade_amount.
  records[3].as_dict().erase("operation_type");
  const ProfitProxy profits = proxy_of(records);
  EXPECT_EQ(profits.data().column_names(),
            (std::vector<std::string>{"代码", "时间", "操作", "数量", "价格", "手续费", "税费", "盈亏", "总盈亏"}));
  // Rows by code in the order of first records; a missing key an empty cell.
  EXPECT_EQ(profits.data().column("代码").texts(), (std::vector<host::TextCell>{"A", "A", "B", "B"}));
  EXPECT_EQ(profits.data().column("操作").texts()[3], std::nullopt);
  EXPECT_EQ(profits.data().column("数量").ints(), (std::vector<int64_t>{200, -200, 100, -100}));

  const host::Frame b = profits.df("B");
  EXPECT_EQ(b.column_names(),
            (std::vector<std::string>{"时间", "操作", "数量", "价格", "手续费", "税费", "盈亏", "总盈亏"}));
  // The view of one code keeps the row labels of the whole table, where B's rows come third and
  // fourth. The per-time view counts its rows afresh from 0.
  EXPECT_EQ(std::get<std::vector<int64_t>>(b.index().labels()), (std::vector<int64_t>{2, 3}));
  EXPECT_EQ(b.column("总盈亏").floats(), (std::vector<double>{0, 90}));
  const host::Frame none = profits.df("");
  EXPECT_EQ(none.rows(), 0u);
  // A code that matches no row still gives the eight columns of a one-code view, not the three
  // that a call without a code returns.
  EXPECT_EQ(none.columns().size(), 8u);

  const host::Frame per_time = profits.df();
  EXPECT_EQ(per_time.column_names(), (std::vector<std::string>{"时间", "盈亏", "总盈亏"}));
  EXPECT_EQ(std::get<host::Index::Range>(per_time.index().labels()), (host::Index::Range{0, 2, 1}));
  EXPECT_EQ(per_time.column("时间").datetimes(),
            (std::vector<Timestamp>{Timestamp::of(2023, 9, 20, 9, 31), Timestamp::of(2023, 9, 20, 10)}));
  EXPECT_EQ(per_time.column("盈亏").floats(), (std::vector<double>{0, 180}));
  EXPECT_EQ(per_time.column("总盈亏").floats(), (std::vector<double>{0, 180}));

  List empty;
  const host::Frame nothing = proxy_of(empty).df();
  EXPECT_EQ(nothing.column_names(), (std::vector<std::string>{"时间", "盈亏", "总盈亏"}));
  EXPECT_EQ(nothing.rows(), 0u);
}

TEST(ProfitTable, ALargeTableIsMadeOnWorkersAsItWouldBeAlone) {
  // Enough rows for several stretches of records on worker threads.
  List records;
  const int rows = 50000;
  // Record n belongs to code n % 37, so the first 37 records bring in C0 to C36 in order. As 37
  // leaves 1 when divided by 3, the amounts of one code run through 100, 100, -200 in turn,
  // wherever they start, and its position is 0 after every third fill.
  for (int n = 0; n < rows; ++n) {
    const std::string code = "C" + std::to_string(n % 37);
    Value record = fill(code.c_str(), "2023-09-20 09:31", n % 3 == 2 ? -200 : 100, 1000.0 + n, 5.0);
    record.as_dict().set("dt", Timestamp::of(2023, 9, 20) + std::chrono::seconds(n));
    if (n % 1000 == 999) record.as_dict().erase("trade_price");
    records.push_back(std::move(record));
  }
  const ProfitProxy profits = proxy_of(records);
  const host::Frame& table = profits.data();
  ASSERT_EQ(table.rows(), static_cast<size_t>(rows));
  // By code in the order of first records, each code's records in order.
  size_t row = 0;
  // Walks the table in its own order: row counts on by one while n jumps by 37 to the code's next
  // record. Record 37, the second of C0, is therefore table row 1.
  for (int code = 0; code < 37; ++code) {
    for (int n = code; n < rows; n += 37, ++row) {
      ASSERT_EQ(table.column("代码").texts()[row], "C" + std::to_string(code)) << row;
      ASSERT_EQ(table.column("时间").datetimes()[row], Timestamp::of(2023, 9, 20) + std::chrono::seconds(n)) << row;
      const double price = table.column("价格").floats()[row];
      ASSERT_TRUE(n % 1000 == 999 ? std::isnan(price) : price == 10.0) << row;
      ASSERT_EQ(table.column("总盈亏").floats()[row], records[static_cast<size_t>(n)].at("total_profit").as_float());
    }
  }
  EXPECT_EQ(profits.df().rows(), static_cast<size_t>(rows));
}

// A log long enough for workers: fills of 37 codes interleaved, five at each second,
// each code bought twice and sold back to flat, every 1000th fill without a price.
List long_log(int rows) {
  List records;
  const Value first = fill("C0", "2023-09-20 09:31", 100, 1000.0, 5.0);
  for (int n = 0; n < rows; ++n) {
    Value record = first;
    record.as_dict().set("asset_code", "C" + std::to_string(n % 37));
    record.as_dict().set("trade_amount", n % 3 == 2 ? -200 : 100);
    record.as_dict().set("trade_value", 1000.0 + n);
    // Integer division puts records 0 to 4 at second 0 and 5 to 9 at second 1, so the per-time
    // view has to add up several codes. 50000 records give 10000 times.
    record.as_dict().set("dt", Timestamp::of(2023, 9, 20) + std::chrono::seconds(n / 5));
    if (n % 1000 == 999) record.as_dict().erase("trade_price");
    records.push_back(std::move(record));
  }
  return records;
}

// NaN is unequal to itself, so Float64 columns are compared cell by cell, with two NaNs taken as a
// match. There is no tolerance, so sums added in another order could already fail. The assertions
// leave only this helper, not the test that calls it.
void expect_same_frame(const host::Frame& found, const host::Frame& expected, const std::string& what) {
  ASSERT_EQ(found.column_names(), expected.column_names()) << what;
  ASSERT_EQ(found.rows(), expected.rows()) << what;
  for (const std::string& name : expected.column_names()) {
    const host::Column& a = found.column(name);
    const host::Column& b = expected.column(name);
    ASSERT_EQ(a.type(), b.type()) << what << " " << name;
    if (a.type() != host::ColumnType::Float64) {
      EXPECT_TRUE(a.data() == b.data()) << what << " " << name;
      continue;
    }
    for (size_t row = 0; row < a.size(); ++row) {
      const double x = a.floats()[row], y = b.floats()[row];
      ASSERT_TRUE(x == y || (std::isnan(x) && std::isnan(y))) << what << " " << name << " row " << row;
    }
  }
}

TEST(ProfitTable, TheServiceStatisticsOfALargeLogAreTheTableOfItsAnnotatedRecords) {
  // The service's statistics make their table without writing into the records they
  // read; it must be the table of the same records annotated.
  const List log = long_log(50000);
  List annotated = log;
  const ProfitProxy written = proxy_of(annotated);
  const ProfitProxy read = Logs(log, 1000).calcu_symbol_profit();
  expect_same_frame(read.data(), written.data(), "table");
  const host::Frame per_time = read.df();
  expect_same_frame(per_time, written.df(), "per time");
  // The profits here are whole numbers, whose sums no order of adding changes.
  std::map<Timestamp, double> sums;
  for (const Value& record : annotated) sums[record.at("dt").as_datetime()] += record.at("day_profit").as_float();
  ASSERT_EQ(per_time.rows(), sums.size());
  size_t row = 0;
  for (const auto& [time, sum] : sums) {
    ASSERT_EQ(per_time.column("时间").datetimes()[row], time) << row;
    ASSERT_EQ(per_time.column("盈亏").floats()[row], sum) << row;
    ++row;
  }
  // Guards against a log on which nothing was booked, where comparing zeros with zeros would prove
  // little.
  EXPECT_NE(per_time.column("总盈亏").floats().back(), 0) << "profits were booked";
}

// A failure in a long log must look like that of a plain loop: the earliest bad row is reported,
// the rows before it carry their figures and the rows after it do not. With bad rows at 20000 and
// 36000 the error is that of row 20000.
TEST(ProfitStatistics, ABadRecordAmongManyStopsTheStatisticsWhereProcessingInOrderWould) {
  struct Change {
    size_t row;
    const char* key;
    std::optional<Value> value;  // none: the key erased
  };
  struct BadCase {
    std::vector<Change> changes;
    size_t bad_row;
    ErrorKind kind;
    std::string message;
    // The amount is applied before value and commission are used. A bad trade_value or missing
    // commissions therefore leaves net_position written, a bad amount or a missing code does not,
    // and last_value is absent in each case.
    bool net_written;  // the failed record keeps its net position
  };
  const std::vector<BadCase> cases = {
      // Row 30008 is of a code met before row 30000's: the earlier row is still the one named.
      {{{30000, "trade_value", Value("1100")}, {30008, "trade_amount", Value(host::None)}},
       30000,
       ErrorKind::TypeError,
       "the trade-log record's trade_value is str '1100', not a number",
       true},
      {{{25000, "trade_amount", Value(host::None)}},
       25000,
       ErrorKind::TypeError,
       "the trade-log record's trade_amount is NoneType None, not a number",
       false},
      {{{20000, "asset_code", std::nullopt}, {36000, "cost", Value("tax")}}, 20000, ErrorKind::KeyError, "'asset_code'",
       false},
      {{{39000, "commissions", std::nullopt}}, 39000, ErrorKind::KeyError, "'commissions'", true},
  };
  const List log = long_log(40000);
  for (const BadCase& c : cases) {
    List records = log;
    for (const Change& change : c.changes) {
      Dict& record = records[change.row].as_dict();
      if (change.value) {
        record.set(change.key, *change.value);
      } else {
        record.erase(change.key);
      }
    }
    test_support::expect_error([&] { symbol_statistics(records, true); }, c.kind, c.message);
    for (size_t row = 0; row < records.size(); ++row) {
      ASSERT_EQ(records[row].contains("total_profit"), row < c.bad_row) << c.message << " row " << row;
    }
    EXPECT_EQ(records[c.bad_row].contains("net_position"), c.net_written) << c.message;
    EXPECT_FALSE(records[c.bad_row].contains("last_value")) << c.message;
    // The service path now reads a log that is annotated up to the bad row, and must still fail
    // with the same error.
    test_support::expect_error([&] { Logs(records, 1000).calcu_symbol_profit(); }, c.kind, c.message);
  }
}

// A drawdown is 1 - value / running peak, with the capital added to each profit; the largest is
// given to four decimals. For 0, 100, 50 on 1000 the values are 1000, 1100, 1050, and 1 - 1050 /
// 1100 = 0.04545 becomes 0.0455. On capital 0 the first fraction is 0 / 0, and this NaN becomes
// the result although the next fraction is a plain 0. An empty series gives NaN too.
TEST(ProfitTable, Drawdown) {
  struct DrawdownCase {
    std::vector<double> cumulative;
    double capital;
    double expected;
    std::string label;
  };
  const std::vector<DrawdownCase> cases = {
      {{0, 100, 50}, 1000, 0.0455, "最大回撤: 0.0455"},
      {{0}, 1000, 0.0, "最大回撤: 0.0"},
      {{10, 20, 30}, 1000, 0.0, "最大回撤: 0.0"},
      {{0, 10}, 0, kNaN, "最大回撤: nan"},
      {{}, 1000, kNaN, "最大回撤: nan"},
      // Below zero the peak is the value nearest zero: the fractions 0 and -1.
      {{-1100, -1200}, 1000, 0.0, "最大回撤: 0.0"},
  };
  for (const DrawdownCase& c : cases) {
    const double found = ProfitProxy({}, c.capital).calcu_max_drawdown(c.cumulative);
    // NaN equals nothing, so it needs a check of its own. The other results can be compared
    // exactly because they are already rounded.
    if (std::isnan(c.expected)) {
      EXPECT_TRUE(std::isnan(found)) << c.label;
    } else {
      EXPECT_EQ(found, c.expected) << c.label;
    }
    EXPECT_EQ(drawdown_label(found), c.label);
  }
}

// ---- against the generated fixture ------------------------------------------------------

List fixture_records() {
  std::istringstream lines(test_support::read_fixture("statistics/trade_logs"));
  List records;
  for (std::string line; std::getline(lines, line);) {
    Value record = host::json_loads(line);
    // The fixture holds one JSON object per line, and JSON has no type for times. dt arrives as
    // text, here with seconds, and must become a Timestamp like the one fill sets.
    record.as_dict().set("dt", Timestamp::strptime(record.at("dt").as_str(), "%Y-%m-%d %H:%M:%S"));
    records.push_back(std::move(record));
  }
  return records;
}

void expect_column(const host::Column& column, const nlohmann::json& expected, const std::string& what) {
  ASSERT_EQ(column.size(), expected.size()) << what;
  for (size_t row = 0; row < column.size(); ++row) {
    const nlohmann::json& cell = expected[row];
    const std::string at = what + " row " + std::to_string(row);
    switch (column.type()) {
      case host::ColumnType::Text:
        EXPECT_EQ(column.texts()[row].value_or("<none>"), cell.get<std::string>()) << at;
        break;
      case host::ColumnType::DateTime:
        EXPECT_EQ(column.datetimes()[row].py_str(), cell.get<std::string>()) << at;
        break;
      case host::ColumnType::Int64: EXPECT_EQ(column.ints()[row], cell.get<int64_t>()) << at; break;
      case host::ColumnType::Float64:
        // JSON cannot hold NaN, so a missing number is null in the fixture. Other numbers may
        // differ by up to 1e-6, since sums made by another library need not agree in the last
        // digits.
        if (cell.is_null()) {
          EXPECT_TRUE(std::isnan(column.floats()[row])) << at;
        } else {
          EXPECT_NEAR(column.floats()[row], cell.get<double>(), 1e-6) << at;
        }
        break;
      default: ADD_FAILURE() << at << ": a column of " << host::column_type_name(column.type());
    }
  }
}

void expect_frame(const host::Frame& frame, const nlohmann::json& expected, const std::string& what) {
  std::vector<std::string> names;
  for (const auto& item : expected["columns"].items()) names.push_back(item.key());
  // nlohmann's objects sort their keys; the table's order is checked apart.
  std::vector<std::string> own = frame.column_names();
  std::sort(own.begin(), own.end());
  std::sort(names.begin(), names.end());
  ASSERT_EQ(own, names) << what;
  for (const std::string& name : names) expect_column(frame.column(name), expected["columns"][name], what + " " + name);
  // Turns the row labels into an ordinary first column, so that a counted range and a list of
  // labels are read the same way.
  const host::Frame labelled = frame.reset_index();
  const host::Column& index = labelled.columns().front();
  std::vector<int64_t> labels;
  for (double value : index.type() == host::ColumnType::Int64
                          ? std::vector<double>(index.ints().begin(), index.ints().end())
                          : index.floats()) {
    labels.push_back(static_cast<int64_t>(value));
  }
  EXPECT_EQ(labels, expected["index"].get<std::vector<int64_t>>()) << what;
}

TEST(ProfitTable, AgreesWithTheDataFrameLibraryOnAGeneratedTradeLog) {
  const nlohmann::json expected = nlohmann::json::parse(test_support::read_fixture("statistics/expected.json"));
  for (const auto& [flag, with_init] : {std::pair{"with_init", true}, std::pair{"without_init", false}}) {
    const nlohmann::json& views = expected[flag];
    const ProfitProxy profits = Logs(fixture_records(), 1000000).calcu_symbol_profit(with_init);
    EXPECT_DOUBLE_EQ(profits.capital_asset(), views["capital"].get<double>()) << flag;
    expect_frame(profits.data(), views["table"], std::string(flag) + " table");
    const host::Frame per_time = profits.df();
    expect_frame(per_time, views["per_time"], std::string(flag) + " per time");
    // Compared exactly, though the profits behind it are only held to 1e-6, because the drawdown
    // is rounded to four decimals.
    EXPECT_EQ(profits.calcu_max_drawdown(per_time.column("总盈亏").floats()),
              views["per_time"]["drawdown"].get<double>())
        << flag;
    // The drawdown of a single code is measured over that code's running profit but on the capital
    // of the whole account, not on a share of it.
    for (const nlohmann::json& listed : views["codes_in_order"]) {
      const std::string code = listed.get<std::string>();
      const host::Frame own = profits.df(code);
      expect_frame(own, views["codes"][code], std::string(flag) + " " + code);
      EXPECT_EQ(profits.calcu_max_drawdown(own.column("总盈亏").floats()),
                views["codes"][code]["drawdown"].get<double>())
          << flag << " " << code;
    }
  }
}

TEST(ProfitChart, DrawdownIntervalAgreesWithNumpy) {
  const nlohmann::json expected = nlohmann::json::parse(test_support::read_fixture("statistics/expected.json"));
  for (const nlohmann::json& c : expected["intervals"]) {
    // Both ends are positions in the series: end is where the fall below the running peak is
    // deepest, start where that peak was first reached.
    const auto interval = drawdown_interval(c["xs"].get<std::vector<double>>());
    EXPECT_EQ(interval.start, c["start"].get<size_t>()) << c.dump();
    EXPECT_EQ(interval.end, c["end"].get<size_t>()) << c.dump();
  }
  // An undefined ratio (a zero under a running peak of zero) wins over the larger one
  // before it.
  EXPECT_EQ(drawdown_interval({-5, 0, -1}).end, 1u);
  // An empty series has no position to return, so it is an error. The text is the one numpy gives
  // for argmax, and plot fails with it too.
  test_support::expect_error([] { drawdown_interval({}); }, ErrorKind::ValueError,
                             "attempt to get argmax of an empty sequence");
}

// ---- the chart ----------------------------------------------------------------------

struct Shown {
  // The fields are static because record is handed over without an object to write to. Their
  // values outlast a test, so each test sets those it relies on.
  static inline int calls = 0;
  static inline std::string png;
  // -1 means that no picture was saved yet, which keeps a check for 0 from passing by default.
  static inline int unknown_glyphs = -1;
  static void record(const canvas::Figure& figure) {
    ++calls;
    // Without a path the call is counted but nothing is written.
    if (png.empty()) return;
    figure.save_png_tight(png);
    unknown_glyphs = figure.unknown_glyphs();
  }
};

TEST(ProfitChart, DrawsTheRunningProfitWithTheIntervalMarked) {
  const host::ScopedOverride<canvas::ShowFunction> show(canvas::show_hook(), Shown::record);
  test_support::TempFolder folder;
  Shown::calls = 0;
  Shown::png = folder / "profit.png";
  // The first round earns -2005 + 2200 - 5 = 190 and the second loses -1005 + 900 - 5 = -110,
  // which brings the total to 80.
  List records{fill("A", "2023-09-20 09:31", 200, 2000.0, 5.0), fill("A", "2023-09-20 10:00", -200, -2200.0, 5.0),
               fill("A", "2023-09-20 11:00", 100, 1000.0, 5.0), fill("A", "2023-09-21 09:31", -100, -900.0, 5.0)};
  proxy_of(records).plot("A");
  ASSERT_EQ(Shown::calls, 1);
  EXPECT_EQ(canvas::current_style().axes_face.r, canvas::Rgba::parse("#e5e5e5").r);
  const canvas::Panel& panel = *canvas::current_figure()->panels().front();
  EXPECT_EQ(panel.title(), "盈亏曲线");
  // Running profits 0, 190, 190, 80 on capital 1000: 1 - 1080/1190.
  EXPECT_EQ(panel.x_label(), "最大回撤: 0.0924");
  ASSERT_EQ(panel.lines().size(), 2u);
  const auto& line = panel.lines()[0];
  EXPECT_EQ(line.style.label, "总盈亏");
  EXPECT_EQ(line.y, (std::vector<double>{0, 190, 190, 80}));
  const auto& marks = panel.lines()[1];
  EXPECT_EQ(marks.style.label, "最大回撤区间");
  EXPECT_FALSE(marks.style.in_legend);
  EXPECT_FALSE(marks.style.connected);
  EXPECT_EQ(marks.style.marker, canvas::Marker::TriangleDown);
  EXPECT_EQ(marks.style.marker_size_pt, 8);
  EXPECT_EQ(marks.style.alpha, 0.7);
  // On capital 1000: the end at the deepest fall, the last point; the start at the first
  // highest before it.
  EXPECT_EQ(marks.y, (std::vector<double>{80, 190}));
  EXPECT_EQ(marks.x, (std::vector<double>{line.x[3], line.x[1]}));
  // 0 shows that the font in use has a glyph for the Chinese characters of the title and labels.
  EXPECT_EQ(Shown::unknown_glyphs, 0);
  std::ifstream png(Shown::png, std::ios::binary);
  // Room for the eight bytes that begin a PNG file. If the file cannot be opened, the zeros stay
  // and the comparison fails.
  std::string signature(8, '\0');
  png.read(signature.data(), 8);
  EXPECT_EQ(signature, "\x89PNG\r\n\x1a\n");
  EXPECT_TRUE(panel.legend_place().has_value());

  // Without a code: one point per time over every code.
  Shown::png.clear();
  // The records still carry the figures of the first run. The same curve must come out, so a
  // second run replaces those figures and does not add to them.
  proxy_of(records).plot();
  EXPECT_EQ(canvas::current_figure()->panels().front()->lines()[0].y, (std::vector<double>{0, 190, 190, 80}));
}

// The marks bound the deepest fall of capital plus running profit, which the x label
// measures: running profits 0, 100, 100, -50, -50, 200, 200, 150 on capital 1000 fall
// deepest from 1100 to 950 (positions 1 and 3), not from 1200 to 1150 at the end.
TEST(ProfitChart, TheMarksBoundTheDeepestFallOfTheCapital) {
  const host::ScopedOverride<canvas::ShowFunction> show(canvas::show_hook(), Shown::record);
  Shown::png.clear();
  // Four rounds without charges book 100, -150, 250 and -50.
  List records{fill("A", "2023-09-20 09:31", 100, 1000.0, 0.0), fill("A", "2023-09-20 10:00", -100, -1100.0, 0.0),
               fill("A", "2023-09-20 11:00", 100, 1000.0, 0.0), fill("A", "2023-09-20 13:00", -100, -850.0, 0.0),
               fill("A", "2023-09-21 09:31", 100, 1000.0, 0.0), fill("A", "2023-09-21 10:00", -100, -1250.0, 0.0),
               fill("A", "2023-09-21 11:00", 100, 1000.0, 0.0), fill("A", "2023-09-21 13:00", -100, -950.0, 0.0)};
  proxy_of(records).plot("A");
  const canvas::Panel& panel = *canvas::current_figure()->panels().front();
  const auto& line = panel.lines()[0];
  ASSERT_EQ(line.y, (std::vector<double>{0, 100, 100, -50, -50, 200, 200, 150}));
  EXPECT_EQ(panel.x_label(), "最大回撤: 0.1364");
  const auto& marks = panel.lines()[1];
  // The low of -50 covers positions 3 and 4 and the peak of 100 positions 1 and 2; the first of
  // each is marked, the low listed ahead of the peak.
  EXPECT_EQ(marks.y, (std::vector<double>{-50, 100}));
  EXPECT_EQ(marks.x, (std::vector<double>{line.x[3], line.x[1]}));
}

// plot has to notice that it has no points before it opens a figure, or an empty one would stay
// behind as the current figure. The figure opened here beforehand shows whether that happened.
TEST(ProfitChart, NothingToDrawFailsBeforeAnyFigure) {
  const host::ScopedOverride<canvas::ShowFunction> show(canvas::show_hook(), Shown::record);
  Shown::calls = 0;
  Shown::png.clear();
  canvas::Figure& before = canvas::open_figure("before", 1, 1);
  List records{fill("A", "2023-09-20 09:31", 200, 2000.0, 5.0)};
  List none;
  // Z has no rows in a filled table. No code at all takes every row, so that case needs an empty
  // log to have nothing to draw.
  for (const std::optional<std::string>& code : {std::optional<std::string>("Z"), std::optional<std::string>()}) {
    const ProfitProxy profits = code ? proxy_of(records) : proxy_of(none);
    test_support::expect_error([&] { profits.plot(code); }, ErrorKind::ValueError,
                               "attempt to get argmax of an empty sequence");
    EXPECT_EQ(canvas::current_figure(), &before);
  }
  EXPECT_EQ(Shown::calls, 0);
}

}  // namespace

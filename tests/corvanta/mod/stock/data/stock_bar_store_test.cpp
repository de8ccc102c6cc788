#include "corvanta/mod/stock/data/stock_bar_store.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "host/bcolz.hpp"
#include "host/file.hpp"
#include "support/expect_error.hpp"
#include "support/temp_folder.hpp"

namespace {

using corvanta::mod::stock::data::BarTablePtr;
using corvanta::mod::stock::data::DatasetTable;
using corvanta::mod::stock::data::StockColVault;
using corvanta::mod::stock::data::StockTickBcolzStore;
using host::Timestamp;

double ns(int day, int hour = 0, int minute = 0) {
  return static_cast<double>(Timestamp::of(2020, 1, day, hour, minute).ns());
}

TEST(StockColVault, MatchesDailyBarsByDayAndMinuteBarsExactly) {
  test_support::TempFolder folder;
  corvanta::mod::stock::data::write_bars(folder / "A", 2, {ns(2), 1, ns(3), 2, ns(3, 9, 31), 3});
  StockColVault daily({"daily", folder.path(), {"trade_date", "close"}}, nullptr);
  StockColVault minute({"minute", folder.path(), {"trade_date", "close"}}, nullptr);
  struct Case {
    const StockColVault& store;
    double at;
    std::optional<double> close;
  } cases[] = {{daily, ns(2, 14), 1},
               {daily, ns(3), 3},
               {daily, ns(4), std::nullopt},
               {minute, ns(3, 9, 31), 3},
               {minute, ns(3, 9, 30), std::nullopt},
               {minute, ns(1), std::nullopt}};
  for (const Case& c : cases) {
    auto bar = c.store.get_bar("A", static_cast<int64_t>(c.at));
    EXPECT_EQ(bar ? bar->get("close") : std::nullopt, c.close) << c.at;
  }
  EXPECT_EQ(daily.get_bars("B", 0)->rows(), 0u);
}

int64_t at(int day, int hour = 0, int minute = 0) { return Timestamp::of(2020, 1, day, hour, minute).ns(); }

// The row get_bar picks, by row_at over the same table, and the bar's value after its time.
struct Match {
  std::optional<size_t> row;
  std::optional<double> mark;
};

Match match_of(const StockColVault& store, const std::string& code, int64_t dt) {
  std::optional<corvanta::mod::stock::data::BarRow> bar = store.get_bar(code, dt);
  std::optional<size_t> row = store.row_at(*store.get_bars(code, dt), dt);
  EXPECT_EQ(bar.has_value(), row.has_value()) << dt;
  if (bar && row) {
    EXPECT_EQ(bar->row(), *row) << dt;
  }
  return {row, bar ? std::optional<double>(bar->value(1)) : std::nullopt};
}

// A day's bar answers for every instant of its day, from its first nanosecond to its
// last, wherever in the day it is stamped; a day without a bar between two stored days
// answers none. Minute bars answer only their own instant, ticks the last one in force.
TEST(StockColVault, MatchRulesAtTheEdgesOfDaysAndBars) {
  test_support::TempFolder folder;
  // Days 2 (stamped 15:00), 3 (at midnight) and 6 (15:00); days 4 and 5 have none.
  corvanta::mod::stock::data::write_bars(folder / "D", 2, {ns(2, 15), 2, ns(3), 3, ns(6, 15), 6});
  corvanta::mod::stock::data::write_bars(folder / "M", 2, {ns(3, 9, 31), 31, ns(3, 9, 32), 32, ns(6, 9, 31), 61});
  StockColVault daily({"daily", folder.path(), {"trade_date", "close"}}, nullptr);
  StockColVault minute({"minute", folder.path(), {"trade_date", "close"}}, nullptr);
  std::vector<std::string> tick_fields = StockTickBcolzStore::default_fields();
  std::vector<double> ticks;
  for (int second : {1, 4}) {
    ticks.push_back(static_cast<double>(at(3, 9, 30) + second * int64_t{1'000'000'000}));
    ticks.push_back(second);  // prev_close, read here as the tick's mark
    ticks.insert(ticks.end(), tick_fields.size() - 2, 0.0);
  }
  corvanta::mod::stock::data::write_bars(folder / "T", tick_fields.size(), ticks);
  StockTickBcolzStore tick({"tick", folder.path(), tick_fields}, nullptr);
  const int64_t second = 1'000'000'000;
  const int64_t tick1 = at(3, 9, 30) + second;
  const int64_t tick4 = at(3, 9, 30) + 4 * second;

  struct Case {
    const char* name;
    const StockColVault& store;
    const char* code;
    int64_t dt;
    std::optional<size_t> row;
  } cases[] = {
      {"day before the first, last ns", daily, "D", at(2) - 1, std::nullopt},
      {"bar stamped later in its day, first ns", daily, "D", at(2), 0},
      {"bar stamped later in its day, after the stamp", daily, "D", at(2, 23, 59), 0},
      {"bar stamped later in its day, last ns", daily, "D", at(3) - 1, 0},
      {"bar stamped at midnight, first ns", daily, "D", at(3), 1},
      {"bar stamped at midnight, last ns", daily, "D", at(4) - 1, 1},
      {"day without a bar, first ns", daily, "D", at(4), std::nullopt},
      {"day without a bar, noon", daily, "D", at(4, 12), std::nullopt},
      {"second day without a bar, last ns", daily, "D", at(6) - 1, std::nullopt},
      {"day after a gap, first ns", daily, "D", at(6), 2},
      {"day after a gap, last ns", daily, "D", at(7) - 1, 2},
      {"day after the last", daily, "D", at(7), std::nullopt},
      {"minute exactly", minute, "M", at(3, 9, 32), 1},
      {"minute less a ns", minute, "M", at(3, 9, 32) - 1, std::nullopt},
      {"minute and a ns", minute, "M", at(3, 9, 31) + 1, std::nullopt},
      {"minute on another day", minute, "M", at(6, 9, 31), 2},
      {"minute of a day, asked at its midnight", minute, "M", at(6), std::nullopt},
      {"tick before the first", tick, "T", tick1 - 1, std::nullopt},
      {"tick exactly", tick, "T", tick1, 0},
      {"between ticks", tick, "T", tick4 - 1, 0},
      {"last tick", tick, "T", tick4, 1},
      {"long after the last tick", tick, "T", at(9), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(match_of(c.store, c.code, c.dt).row, c.row);
  }
  EXPECT_EQ(match_of(daily, "D", at(3, 10)).mark, 3.0);
  EXPECT_EQ(match_of(minute, "M", at(6, 9, 31)).mark, 61.0);
  EXPECT_EQ(match_of(tick, "T", tick4 - 1).mark, 1.0);
  EXPECT_EQ(match_of(daily, "NONE", at(3)).row, std::nullopt) << "a code without bars";
}

// The times of a row are exactly those at which the match names it: probed around every
// stored time and day bound, also for tables where a row is never named (two bars in one
// day, two bars at one minute).
TEST(StockColVault, TheTimesOfARowAreThoseAtWhichTheMatchNamesIt) {
  test_support::TempFolder folder;
  using corvanta::mod::stock::data::write_bars;
  write_bars(folder / "D", 2, {ns(2, 15), 2, ns(3), 3, ns(6, 15), 6});
  write_bars(folder / "DD", 2, {ns(2, 15), 2, ns(3, 9), 3, ns(3, 15), 4});
  write_bars(folder / "M", 2, {ns(3, 9, 31), 31, ns(3, 9, 32), 32, ns(6, 9, 31), 61});
  write_bars(folder / "MM", 2, {ns(3, 9, 31), 31, ns(3, 9, 31), 32, ns(3, 9, 33), 33});
  std::vector<std::string> tick_fields = StockTickBcolzStore::default_fields();
  std::vector<double> ticks;
  for (double time : {ns(3, 9, 30), ns(3, 9, 31), ns(3, 9, 31)}) {
    ticks.push_back(time);
    ticks.insert(ticks.end(), tick_fields.size() - 1, 0.0);
  }
  write_bars(folder / "T", tick_fields.size(), ticks);
  StockColVault daily({"daily", folder.path(), {"trade_date", "close"}}, nullptr);
  StockColVault minute({"minute", folder.path(), {"trade_date", "close"}}, nullptr);
  StockTickBcolzStore tick({"tick", folder.path(), tick_fields}, nullptr);
  struct Case {
    const StockColVault& store;
    const char* code;
  } cases[] = {{daily, "D"}, {daily, "DD"}, {minute, "M"}, {minute, "MM"}, {tick, "T"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    BarTablePtr table = c.store.get_bars(c.code, 0);
    std::vector<int64_t> probes{std::numeric_limits<int64_t>::max()};
    for (size_t row = 0; row < table->rows(); ++row) {
      const int64_t time = table->time_at(row);
      const int64_t day = Timestamp::from_ns(time).floor_day().ns();
      for (int64_t probe : {time - 1, time, time + 1, day - 1, day, day + 86'400'000'000'000 - 1})
        probes.push_back(probe);
    }
    for (size_t row = 0; row < table->rows(); ++row) {
      const auto [first, last] = c.store.times_of_row(*table, row);
      for (int64_t probe : probes) {
        const bool named = c.store.row_at(*table, probe) == row;
        EXPECT_EQ(first <= probe && probe <= last, named) << "row " << row << " at " << probe;
      }
    }
    // Found together, the row and its times are those found apart.
    for (int64_t probe : probes) {
      const std::optional<size_t> row = c.store.row_at(*table, probe);
      const auto match = c.store.match_at(*table, probe);
      ASSERT_EQ(match.has_value(), row.has_value()) << probe;
      if (!row) continue;
      const auto [first, last] = c.store.times_of_row(*table, *row);
      EXPECT_EQ(match->row, *row) << probe;
      EXPECT_EQ(match->first, first) << probe;
      EXPECT_EQ(match->last, last) << probe;
      // And so they are for a reader coming from any row, the one before included.
      for (size_t from = 0; from < table->rows(); ++from) {
        const auto after = c.store.match_after(*table, from, probe);
        ASSERT_TRUE(after.has_value()) << probe << " from row " << from;
        EXPECT_EQ(std::tie(after->row, after->first, after->last), std::tie(match->row, match->first, match->last))
            << probe << " from row " << from;
      }
    }
  }
}

TEST(StockColVault, ALiveTableServesEveryReadOfItsCodeUntilLiveBarsEnd) {
  test_support::TempFolder folder;
  corvanta::mod::stock::data::write_bars(folder / "A", 2, {ns(2, 9, 31), 1, ns(3, 9, 31), 2});
  StockColVault store({"minute", folder.path(), {"trade_date", "close"}}, nullptr);
  // A period of the 3rd alone: without live bars its table holds that day's row.
  store.set_period(corvanta::mod::stock::data::BarPeriod{at(3), at(4) - 1});
  int asked = 0;
  store.set_live([&](const std::string& code, const BarTablePtr& stored) {
    ++asked;
    EXPECT_EQ(code, "A");
    EXPECT_EQ(stored->rows(), 2u) << "the whole stored table";
    std::vector<double> rows{ns(2, 9, 31), 1, ns(3, 9, 31), 2, ns(3, 9, 32), 3};
    return std::make_shared<const corvanta::mod::stock::data::BarTable>(stored->field_list(), rows);
  });
  const uint64_t releases = store.releases();
  EXPECT_EQ(store.table_of("A")->rows(), 3u);
  EXPECT_EQ(store.whole_table_of("A"), store.table_of("A"));
  EXPECT_EQ(store.get_bars("A", at(1)), store.table_of("A")) << "outside the period too";
  auto bar = store.get_bar("A", at(3, 9, 32));
  ASSERT_TRUE(bar);
  EXPECT_EQ(bar->get("close"), 3.0);
  store.prefetch({"A"});
  EXPECT_EQ(asked, 1) << "once per code";
  store.set_live({});
  EXPECT_GT(store.releases(), releases) << "the live tables are no longer the store's";
  EXPECT_EQ(store.table_of("A")->rows(), 1u) << "the period's stored row again";
  EXPECT_FALSE(store.get_bar("A", at(3, 9, 32)));
  EXPECT_EQ(asked, 1);
}

TEST(StockColVault, RefusesBadSymbolsAndTablesOfAnotherWidth) {
  test_support::TempFolder folder;
  corvanta::mod::stock::data::write_bars(folder / "A", 3, {ns(2), 1, 2});
  StockColVault store({"daily", folder.path(), {"trade_date", "close"}}, nullptr);
  test_support::expect_error([&] { store.get_bars("A", 0); }, host::ErrorKind::ValueError);
  for (const char* symbol : {"", ".", "..", "a/b"}) {
    test_support::expect_error([&] { store.get_bars(symbol, 0); }, host::ErrorKind::ValueError);
  }
}

void expect_same_table(const BarTablePtr& actual, const BarTablePtr& expected) {
  ASSERT_EQ(actual->rows(), expected->rows());
  ASSERT_EQ(actual->fields(), expected->fields());
  for (size_t column = 0; column < expected->columns(); ++column) {
    for (size_t row = 0; row < expected->rows(); ++row) ASSERT_EQ(actual->at(row, column), expected->at(row, column));
  }
}

// The error the first read of `code` gives, or none when it reads.
std::optional<std::string> read_error(const StockColVault& store, const std::string& code) {
  try {
    store.get_bars(code, 0);
  } catch (const host::Error& error) {
    return std::string(host::kind_name(error.kind())) + ": " + error.what();
  }
  return std::nullopt;
}

// A dataset of many good tables, one code without a folder and three tables that do not
// read: another row width, unreadable sizes, and a code that is no folder name.
class StockColVaultPrefetch : public ::testing::Test {
 protected:
  StockColVaultPrefetch() {
    // With the codes below, 25 tables to read: a count that eight workers do not divide.
    for (int i = 0; i < 21; ++i) {
      std::string code = "S" + std::to_string(i);
      std::vector<double> rows;
      for (int day = 2; day < 2 + i % 7; ++day) rows.insert(rows.end(), {ns(day, 15), i * 100.0 + day});
      corvanta::mod::stock::data::write_bars(folder / code, 2, rows);
      good.push_back(code);
    }
    corvanta::mod::stock::data::write_bars(folder / "WIDE", 3, {ns(2), 1, 2});
    corvanta::mod::stock::data::write_bars(folder / "BROKEN", 2, {ns(2), 1});
    host::replace_file(folder / "BROKEN/meta/sizes", "{\"shape\": [1");
  }
  StockColVault make_store() const { return StockColVault({"daily", folder.path(), {"trade_date", "close"}}, nullptr); }

  test_support::TempFolder folder;
  std::vector<std::string> good;
  const std::vector<std::string> failing{"WIDE", "BROKEN", "../S1"};
};

TEST_F(StockColVaultPrefetch, HoldsTheTablesAPlainReadGives) {
  StockColVault plain = make_store();
  std::vector<BarTablePtr> expected;
  for (const std::string& code : good) expected.push_back(plain.get_bars(code, 0));
  StockColVault store = make_store();
  std::vector<std::string> codes{"S3", "NOFOLDER", "S3"};
  codes.insert(codes.end(), good.begin(), good.end());
  codes.insert(codes.end(), failing.begin(), failing.end());
  codes.insert(codes.end(), good.rbegin(), good.rend());
  store.prefetch(codes);
  // The tables are in memory: their files are read no more.
  for (const std::string& code : good) std::filesystem::remove_all(folder / code);
  std::vector<BarTablePtr> prefetched;
  for (size_t i = 0; i < good.size(); ++i) {
    SCOPED_TRACE(good[i]);
    prefetched.push_back(store.get_bars(good[i], 0));
    expect_same_table(prefetched.back(), expected[i]);
  }
  BarTablePtr empty = store.get_bars("NOFOLDER", 0);
  EXPECT_EQ(empty->rows(), 0u);
  // Read once: a second prefetch and later reads hand out the same tables.
  store.prefetch(codes);
  for (size_t i = 0; i < good.size(); ++i) EXPECT_EQ(store.get_bars(good[i], 0), prefetched[i]) << good[i];
  EXPECT_EQ(store.get_bars("NOFOLDER", 0), empty);
}

// The first read of an expected code reads every expected table; a read of a code not
// expected reads its own table only, and leaves the others expected.
TEST_F(StockColVaultPrefetch, TheFirstReadOfAnExpectedCodeReadsThemAll) {
  StockColVault plain = make_store();
  std::vector<BarTablePtr> expected;
  for (const std::string& code : good) expected.push_back(plain.get_bars(code, 0));
  StockColVault store = make_store();
  std::vector<std::string> codes(good.begin() + 1, good.end());
  codes.insert(codes.end(), failing.begin(), failing.end());
  store.expect(codes);
  expect_same_table(store.get_bars(good[0], 0), expected[0]);
  expect_same_table(store.get_bars(good[2], 0), expected[2]);
  // The others were read with it: their files are read no more.
  for (const std::string& code : good) std::filesystem::remove_all(folder / code);
  for (size_t i = 1; i < good.size(); ++i) {
    SCOPED_TRACE(good[i]);
    expect_same_table(store.get_bars(good[i], 0), expected[i]);
  }
  EXPECT_EQ(read_error(store, "WIDE"), read_error(plain, "WIDE")) << "a failure is still the read's";
  // Only once: after a release a table is read alone, from its folder.
  store.release();
  EXPECT_EQ(store.get_bars(good[3], 0)->rows(), 0u) << "its folder is gone";
}

TEST_F(StockColVaultPrefetch, TablesThatFailAreLeftForTheirFirstReadToReport) {
  StockColVault plain = make_store();
  StockColVault store = make_store();
  std::vector<std::string> codes = failing;
  codes.insert(codes.end(), good.begin(), good.end());
  store.prefetch(codes);
  for (const std::string& code : failing) {
    SCOPED_TRACE(code);
    std::optional<std::string> expected = read_error(plain, code);
    ASSERT_TRUE(expected.has_value());
    EXPECT_EQ(read_error(store, code), expected);
    EXPECT_EQ(read_error(store, code), expected) << "and again at each read";
  }
  EXPECT_EQ(read_error(plain, "WIDE")->rfind("ValueError: ", 0), 0u);
  // A table mended after the prefetch reads at its first get_bars.
  std::filesystem::remove_all(folder / "WIDE");
  corvanta::mod::stock::data::write_bars(folder / "WIDE", 2, {ns(2), 5});
  EXPECT_EQ(store.get_bars("WIDE", 0)->rows(), 1u);
}

// Tables built together on the prefetch's memory outlive both the prefetch and a
// release of the store; after the release the store reads its files again.
TEST_F(StockColVaultPrefetch, ReleasedTablesStayWithTheirHolders) {
  StockColVault plain = make_store();
  std::vector<BarTablePtr> expected;
  for (const std::string& code : good) expected.push_back(plain.get_bars(code, 0));
  StockColVault store = make_store();
  store.prefetch(good);
  std::vector<BarTablePtr> held;
  for (const std::string& code : good) held.push_back(store.get_bars(code, 0));
  store.release();
  for (const std::string& code : good) std::filesystem::remove_all(folder / code);
  for (size_t i = 0; i < good.size(); ++i) {
    SCOPED_TRACE(good[i]);
    expect_same_table(held[i], expected[i]);
    EXPECT_EQ(store.get_bars(good[i], 0)->rows(), 0u) << "read again, and now without a folder";
  }
}

TEST(StockTickBcolzStore, TicksBetweenBoundsAndTheLastCount) {
  test_support::TempFolder folder;
  std::vector<std::string> fields = StockTickBcolzStore::default_fields();
  std::vector<double> rows;
  for (int second = 1; second <= 4; ++second) {
    rows.push_back(ns(6, 9, 30) + second * 1e9);
    for (size_t i = 1; i < fields.size(); ++i) rows.push_back(second * 10 + static_cast<double>(i));
  }
  corvanta::mod::stock::data::write_bars(folder / "A", fields.size(), rows);
  StockTickBcolzStore store({"tick", folder.path(), fields}, nullptr);
  const int64_t end = static_cast<int64_t>(ns(6, 10));
  struct Case {
    std::optional<int64_t> start;
    std::optional<int64_t> count;
    size_t rows;
  } cases[] = {{std::nullopt, std::nullopt, 4},
               {static_cast<int64_t>(ns(6, 9, 30) + 2e9), std::nullopt, 3},
               {std::nullopt, 2, 2},
               {std::nullopt, 0, 0}};
  for (const Case& c : cases) {
    host::Frame ticks = store.get_ticks("A", c.start, end, std::nullopt, c.count);
    EXPECT_EQ(ticks.rows(), c.rows);
    EXPECT_EQ(ticks.column_names(), fields);
  }
  host::Frame last = store.get_ticks("A", std::nullopt, end, std::vector<std::string>{"current"}, 1);
  EXPECT_EQ(last.column("current").floats(), std::vector<double>{45});
  test_support::expect_error([&] { store.get_ticks("A", std::nullopt, end, std::vector<std::string>{"x"}); },
                             host::ErrorKind::ValueError);
}

// A minute table of ten bars over three days, stored in chunks of three rows so that the
// search for a period's rows crosses chunks; each bar's close is its row number.
class StockColVaultPeriod : public ::testing::Test {
 protected:
  StockColVaultPeriod() {
    std::vector<double> rows;
    for (size_t row = 0; row < times.size(); ++row)
      rows.insert(rows.end(), {static_cast<double>(times[row]), 1.0 * row});
    host::bcolz::CreateOptions options;
    options.chunklen = 3;
    host::bcolz::CArray::create(folder / "M", host::bcolz::DType::float64(), {2}, host::bcolz::pack_floats(rows),
                                options);
  }
  StockColVault make_store() const {
    return StockColVault({"minute", folder.path(), {"trade_date", "close"}}, nullptr);
  }
  static std::vector<double> closes(const BarTablePtr& table) {
    std::vector<double> values;
    for (size_t row = 0; row < table->rows(); ++row) values.push_back(table->at(row, 1));
    return values;
  }

  test_support::TempFolder folder;
  const std::vector<int64_t> times{at(2, 9, 31),  at(2, 9, 32), at(2, 15),    at(3, 9, 31), at(3, 9, 32),
                                   at(3, 11, 30), at(3, 15),    at(6, 9, 31), at(6, 9, 32), at(6, 15)};
};

TEST_F(StockColVaultPeriod, ReadsOnlyTheRowsOfThePeriod) {
  constexpr int64_t kLatest = std::numeric_limits<int64_t>::max();
  constexpr int64_t kEarliest = std::numeric_limits<int64_t>::min();
  struct Case {
    const char* name;
    int64_t first;
    int64_t last;
    std::vector<double> closes;
    bool cut_before;
    bool cut_after;
  };
  const Case cases[] = {
      {"all of time", kEarliest, kLatest, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, false, false},
      {"the table's own ends", at(2, 9, 31), at(6, 15), {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, false, false},
      {"one day", at(3), at(4) - 1, {3, 4, 5, 6}, true, true},
      {"from a bar's time", at(3, 9, 32), kLatest, {4, 5, 6, 7, 8, 9}, true, false},
      {"from just after a bar", at(3, 9, 32) + 1, kLatest, {5, 6, 7, 8, 9}, true, false},
      {"from just before a bar", at(3, 9, 32) - 1, kLatest, {4, 5, 6, 7, 8, 9}, true, false},
      {"up to a bar's time", kEarliest, at(3, 11, 30), {0, 1, 2, 3, 4, 5}, false, true},
      {"up to just before a bar", kEarliest, at(3, 11, 30) - 1, {0, 1, 2, 3, 4}, false, true},
      {"up to just after a bar", kEarliest, at(3, 11, 30) + 1, {0, 1, 2, 3, 4, 5}, false, true},
      {"one bar's instant", at(6, 9, 31), at(6, 9, 31), {7}, true, true},
      {"a break between bars", at(4), at(5), {}, true, true},
      {"an instant between bars", at(2, 9, 31) + 1, at(2, 9, 31) + 1, {}, true, true},
      {"last before first", at(3), at(2), {}, true, true},
      {"before the table", kEarliest, at(2, 9, 31) - 1, {}, false, true},
      {"after the table", at(6, 15) + 1, kLatest, {}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const StockColVault store = make_store();
    store.set_period(corvanta::mod::stock::data::BarPeriod{c.first, c.last});
    const BarTablePtr& table = store.table_of("M");
    EXPECT_EQ(closes(table), c.closes);
    EXPECT_EQ(table->cut_before(), c.cut_before);
    EXPECT_EQ(table->cut_after(), c.cut_after);
    // Read ahead, the same rows.
    const StockColVault ahead = make_store();
    ahead.set_period(corvanta::mod::stock::data::BarPeriod{c.first, c.last});
    ahead.prefetch({"M"});
    std::filesystem::path moved = folder.path() + "-moved";
    std::filesystem::rename(folder / "M", moved);
    EXPECT_EQ(closes(ahead.table_of("M")), c.closes) << "not read from memory";
    std::filesystem::rename(moved, folder / "M");
  }
}

// Reads at times outside the period, and windows that reach back past its first row, get
// the rows the period left out.
TEST_F(StockColVaultPeriod, ReadsPastThePeriodReachTheWholeTable) {
  const StockColVault store = make_store();
  store.set_period(corvanta::mod::stock::data::BarPeriod{at(3), at(4) - 1});
  EXPECT_EQ(closes(store.get_bars("M", at(3, 12))), (std::vector<double>{3, 4, 5, 6}));
  EXPECT_EQ(closes(store.get_bars("M", at(6, 12))), (std::vector<double>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(closes(store.whole_table_of("M")), (std::vector<double>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  struct Case {
    int64_t dt;
    std::optional<double> close;
  } cases[] = {{at(2, 9, 32), 1}, {at(3, 9, 31), 3}, {at(3, 15), 6}, {at(6, 15), 9}, {at(6, 9, 33), std::nullopt}};
  for (const Case& c : cases) {
    std::optional<corvanta::mod::stock::data::BarRow> bar = store.get_bar("M", c.dt);
    EXPECT_EQ(bar ? bar->get("close") : std::nullopt, c.close) << c.dt;
  }
  // The trading-minute search of the period's first day reads the day before it too.
  const std::vector<int64_t> expected{times[0], times[1], times[2], times[3], times[4], times[5], times[6]};
  EXPECT_EQ(store.get_bar_times("M", at(3, 10)), expected);
  // A new period drops the tables of the old one; none reads whole tables again.
  store.set_period(corvanta::mod::stock::data::BarPeriod{at(6), at(7) - 1});
  EXPECT_EQ(closes(store.table_of("M")), (std::vector<double>{7, 8, 9}));
  store.set_period(std::nullopt);
  EXPECT_EQ(closes(store.table_of("M")), (std::vector<double>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST_F(StockColVaultPeriod, ASearchRefusesAStoredTimeThatIsNoTime) {
  host::bcolz::CArray::create(folder / "BAD", host::bcolz::DType::float64(), {2},
                              host::bcolz::pack_floats({ns(2), 1, std::nan(""), 2, ns(4), 3}));
  const StockColVault store = make_store();
  store.set_period(corvanta::mod::stock::data::BarPeriod{at(3), at(5)});
  test_support::expect_error([&] { store.table_of("BAD"); }, host::ErrorKind::ValueError,
                             "row 1 of " + folder.path() + "/BAD has the time nan, which is no time");
}

// The rows of a period, found among the chunks' first rows and then in a chunk, are those
// a walk over every row finds: tables of one to many chunks, times repeated across a
// chunk's edge, periods from before the first row to past the last.
TEST(StockColVault, ThePeriodsRowsAreThoseAWalkOverTheRowsFinds) {
  test_support::TempFolder folder;
  std::vector<double> times;
  // Three rows a time, and a gap every 500 rows.
  for (int row = 0; row < 40'000; ++row) times.push_back(1e15 + 1e9 * (row / 3 + row / 500 * 10));
  struct Case {
    const char* name;
    size_t rows;
    size_t chunklen;  // 0: the store's own
  } cases[] = {{"one row", 1, 0},          {"one chunk", 50, 0},          {"rows per chunk", 50, 1},
               {"chunks of three", 50, 3}, {"chunks of seven", 200, 7},   {"store chunks", 40'000, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> values;
    for (size_t row = 0; row < c.rows; ++row) values.insert(values.end(), {times[row], static_cast<double>(row)});
    host::bcolz::CreateOptions options;
    options.chunklen = c.chunklen;
    const std::string root = folder / c.name;
    host::bcolz::CArray::create(root, host::bcolz::DType::float64(), {2}, host::bcolz::pack_floats(values), options);
    const host::bcolz::CArray array = host::bcolz::CArray::open(root);
    std::vector<int64_t> bounds{std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()};
    for (size_t row = 0; row < c.rows; row += std::max<size_t>(1, c.rows / 16)) {
      for (int64_t delta : {-1, 0, 1}) bounds.push_back(static_cast<int64_t>(times[row]) + delta);
    }
    bounds.push_back(static_cast<int64_t>(times[c.rows - 1]));
    for (int64_t first : bounds) {
      for (int64_t last : bounds) {
        size_t begin = 0;
        while (begin < c.rows && static_cast<int64_t>(times[begin]) < first) ++begin;
        size_t end = begin;
        while (end < c.rows && static_cast<int64_t>(times[end]) <= last) ++end;
        const auto span = corvanta::mod::stock::data::rows_in_period(array, {first, last});
        ASSERT_EQ(std::tie(span.begin, span.end), std::tie(begin, end)) << first << " to " << last;
      }
    }
  }
}

// A minute table over the weekdays of January 2020, three bars a day, stored in chunks of
// three rows; each bar's close is its row number. A run's period from the 6th to the
// 26th read in slices of a week, each from three days before it: the slices' tables hold
// the 3rd to the 12th, the 10th to the 19th and the 17th to the 26th.
class StockColVaultSlices : public ::testing::Test {
 protected:
  StockColVaultSlices() {
    for (int day = 2; day <= 31; ++day) {
      if (Timestamp::of(2020, 1, day).weekday() >= 5) continue;
      for (const auto& [hour, minute] : {std::pair{9, 31}, std::pair{11, 30}, std::pair{15, 0}})
        times.push_back(at(day, hour, minute));
    }
    write_minutes("M", times);
  }
  void write_minutes(const std::string& code, const std::vector<int64_t>& written) const {
    std::vector<double> rows;
    for (size_t row = 0; row < written.size(); ++row)
      rows.insert(rows.end(), {static_cast<double>(written[row]), 1.0 * row});
    host::bcolz::CreateOptions options;
    options.chunklen = 3;
    host::bcolz::CArray::create(folder / code, host::bcolz::DType::float64(), {2}, host::bcolz::pack_floats(rows),
                                options);
  }
  std::unique_ptr<const StockColVault> make_store(bool sliced = true) const {
    auto store =
        std::make_unique<const StockColVault>(DatasetTable{"minute", folder.path(), {"trade_date", "close"}}, nullptr);
    if (sliced) store->set_period(BarPeriod{at(6), at(27) - 1}, {7 * kDay, 3 * kDay});
    return store;
  }
  // The closes of the rows of `times` from the start of day `first` to the end of day
  // `last`, all of them with no days given.
  std::vector<double> closes_of(std::optional<int> first = std::nullopt, std::optional<int> last = std::nullopt) const {
    std::vector<double> closes;
    for (size_t row = 0; row < times.size(); ++row) {
      if ((!first || times[row] >= at(*first)) && (!last || times[row] < at(*last + 1))) closes.push_back(1.0 * row);
    }
    return closes;
  }
  static std::vector<double> closes(const BarTablePtr& table) {
    std::vector<double> values;
    for (size_t row = 0; row < table->rows(); ++row) values.push_back(table->at(row, 1));
    return values;
  }

  using BarPeriod = corvanta::mod::stock::data::BarPeriod;
  static constexpr int64_t kDay = int64_t{86'400} * 1'000'000'000;
  test_support::TempFolder folder;
  std::vector<int64_t> times;
};

// Reads in the order a run makes them: a read past the slice in memory moves the store on
// to the slice that holds it, whose table holds the slice and its lead; a read behind the
// slice, or past the period, gets the whole table and moves nothing.
TEST_F(StockColVaultSlices, EachSliceHoldsItsDaysAndTheDaysBeforeIt) {
  const auto made = make_store();
  const StockColVault& store = *made;
  struct Case {
    const char* name;
    int64_t dt;
    std::vector<double> closes;
    bool moved;
  };
  const std::vector<double> whole = closes_of();
  const Case cases[] = {
      {"the first slice", at(6, 9, 31), closes_of(3, 12), false},
      {"the first slice's lead, before the period", at(3, 15), closes_of(3, 12), false},
      {"the second slice", at(13, 9, 31), closes_of(10, 19), true},
      {"behind the second slice", at(9, 15), whole, false},
      {"the second slice's lead", at(10, 11, 30), closes_of(10, 19), false},
      {"the third slice, at its first bar", at(20, 9, 31), closes_of(17, 26), true},
      {"past the period", at(27, 9, 31), whole, false},
      {"the last time of the period", at(27) - 1, closes_of(17, 26), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint64_t releases = store.releases();
    const BarTablePtr table = store.get_bars("M", c.dt);
    EXPECT_EQ(closes(table), c.closes);
    EXPECT_EQ(store.releases() > releases, c.moved);
    if (c.closes != whole) {
      EXPECT_EQ(table, store.table_of("M")) << "the slice's table is the store's";
      EXPECT_TRUE(table->cut_before() && table->cut_after());
    }
  }
}

// Whatever slice it is in, the store answers each read as a store without a period does:
// the bar at every stored time and around it, and each day's trading minutes with the
// day before them, asked in the order of a run.
TEST_F(StockColVaultSlices, ReadsAcrossSlicesGiveWhatTheWholeTableGives) {
  const auto made_sliced = make_store();
  const auto made_whole = make_store(false);
  const StockColVault& sliced = *made_sliced;
  const StockColVault& whole = *made_whole;
  std::vector<int64_t> probes;
  for (int64_t time : times) {
    const int64_t day = Timestamp::from_ns(time).floor_day().ns();
    if (probes.empty() || probes.back() < day) probes.push_back(day);
    probes.insert(probes.end(), {time - 1, time, time + 1});
  }
  for (int64_t probe : probes) {
    SCOPED_TRACE(Timestamp::from_ns(probe).py_str());
    std::optional<corvanta::mod::stock::data::BarRow> bar = sliced.get_bar("M", probe);
    std::optional<corvanta::mod::stock::data::BarRow> expected = whole.get_bar("M", probe);
    ASSERT_EQ(bar.has_value(), expected.has_value());
    if (bar) {
      EXPECT_EQ(bar->value(1), expected->value(1));
    }
    EXPECT_EQ(sliced.get_bar_times("M", probe), whole.get_bar_times("M", probe));
  }
}

// The next slice's tables are read ahead, on a worker, for the codes of the current one:
// once the run is in it they are in memory. A release waits for a read ahead and drops it.
TEST_F(StockColVaultSlices, TheNextSliceIsReadAheadAndDroppedOnRelease) {
  const auto made = make_store();
  const StockColVault& store = *made;
  store.prefetch({"M"});
  store.follow(at(13, 9, 31));
  std::filesystem::path moved = folder.path() + "-moved";
  std::filesystem::rename(folder / "M", moved);
  EXPECT_EQ(closes(store.get_bars("M", at(13, 9, 31))), closes_of(10, 19)) << "not read from memory";
  std::filesystem::rename(moved, folder / "M");
  store.release();
  EXPECT_EQ(closes(store.get_bars("M", at(14, 9, 31))), closes_of(10, 19)) << "read again";

  const auto released = make_store();
  released->prefetch({"M"});
  released->release();
  released->set_period(std::nullopt);
  EXPECT_EQ(closes(released->get_bars("M", at(20, 9, 31))), closes_of());
}

// A table whose next slice fails to read is left out of the read ahead: the read that
// wants it reads it again and reports the failure there, at each read, as a store that
// reads it only then does, while the slice's other tables read.
TEST_F(StockColVaultSlices, AFailedReadAheadIsReportedAtItsRead) {
  // Bars from the 20th only, the chunk of the 23rd's garbled: the first two slices find
  // none of its rows, the third cannot read them.
  std::vector<int64_t> late;
  for (int64_t time : times) {
    if (time >= at(20)) late.push_back(time);
  }
  write_minutes("BAD", late);
  host::replace_file(folder / "BAD/data/__3.blp", std::string(64, 'x'));
  auto read_error = [](const StockColVault& store, int64_t dt) -> std::optional<std::string> {
    try {
      store.get_bars("BAD", dt);
    } catch (const host::Error& error) {
      return std::string(host::kind_name(error.kind())) + ": " + error.what();
    }
    return std::nullopt;
  };
  const auto made = make_store();
  const StockColVault& store = *made;
  store.prefetch({"M", "BAD"});
  EXPECT_EQ(store.get_bars("BAD", at(6, 9, 31))->rows(), 0u);
  EXPECT_EQ(store.get_bars("BAD", at(13, 9, 31))->rows(), 0u) << "the second slice, read ahead";
  const std::optional<std::string> expected = read_error(*make_store(), at(20, 9, 31));
  ASSERT_TRUE(expected.has_value());
  EXPECT_EQ(read_error(store, at(20, 9, 31)), expected);
  EXPECT_EQ(read_error(store, at(20, 11, 30)), expected) << "and again at each read";
  EXPECT_EQ(closes(store.get_bars("M", at(20, 9, 31))), closes_of(17, 26));
}

}  // namespace

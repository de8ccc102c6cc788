#include "corvanta/mod/stock/data/stock_bar_store.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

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
    for (int i = 0; i < 20; ++i) {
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

}  // namespace

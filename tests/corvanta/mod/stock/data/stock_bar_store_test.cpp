#include "corvanta/mod/stock/data/stock_bar_store.hpp"

#include <gtest/gtest.h>

#include "support/expect_error.hpp"
#include "support/temp_folder.hpp"

namespace {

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

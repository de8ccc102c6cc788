#include "corvanta/mod/stock/data/history_loader.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "corvanta/mod/stock/data/stock_bar_store.hpp"
#include "host/timestamp.hpp"
#include "support/temp_folder.hpp"

namespace {

using corvanta::mod::stock::data::HistoryLoader;
using corvanta::mod::stock::data::StockColVault;

double ns(int day) { return static_cast<double>(host::Timestamp::of(2020, 1, day).ns()); }

// A store of the kind `kind` ("daily", "minute") whose one table A has a row for each of
// `paused`, from day 2 on: its close 10 + the row's number and its suspension flag.
std::shared_ptr<StockColVault> paused_store(const test_support::TempFolder& folder, const std::string& kind,
                                            const std::vector<bool>& paused) {
  std::filesystem::create_directories(folder / kind);
  std::vector<double> rows;
  for (size_t row = 0; row < paused.size(); ++row) {
    rows.insert(rows.end(), {ns(static_cast<int>(row) + 2), 10.0 + static_cast<double>(row), paused[row] ? 1.0 : 0.0});
  }
  corvanta::mod::stock::data::write_bars(folder / (kind + "/A"), 3, rows);
  return std::make_shared<StockColVault>(
      corvanta::mod::stock::data::DatasetTable{kind, folder / kind, {"trade_date", "close", "is_paused"}}, nullptr);
}

// Reads of one field alternate between stores whose tables hold it in another column:
// each read takes its own table's column.
TEST(HistoryLoader, CountWindowsReadEachTablesOwnColumnOfAField) {
  test_support::TempFolder folder;
  for (const char* store : {"first", "second"}) std::filesystem::create_directories(folder / store);
  corvanta::mod::stock::data::write_bars(folder / "first/A", 3, {ns(2), 1, 10, ns(3), 2, 20});
  corvanta::mod::stock::data::write_bars(folder / "second/A", 3, {ns(2), 30, 3, ns(3), 40, 4});
  auto first = std::make_shared<StockColVault>(
      corvanta::mod::stock::data::DatasetTable{"daily", folder / "first", {"trade_date", "close", "open"}}, nullptr);
  auto second = std::make_shared<StockColVault>(
      corvanta::mod::stock::data::DatasetTable{"daily", folder / "second", {"trade_date", "open", "close"}}, nullptr);
  HistoryLoader by_first(first, nullptr);
  HistoryLoader by_second(second, nullptr);
  const int64_t end = static_cast<int64_t>(ns(3));
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(by_first.recent_values("A", end, 2, {"close"}, false), (std::vector<std::vector<double>>{{1, 2}}));
    EXPECT_EQ(by_second.recent_values("A", end, 2, {"close"}, false), (std::vector<std::vector<double>>{{3, 4}}));
    EXPECT_EQ(by_second.recent_values("A", end, 1, {"open"}, false), (std::vector<std::vector<double>>{{40}}));
  }
}

// Count windows over a table whose suspended rows lie at its ends and in runs: the short
// read, of a list of fields or of one, gives the history read's data for every end and
// count, suspended rows left out or kept. The one-field read goes into one vector for all
// windows, longer and shorter ones in turn, so that nothing of a window stays behind.
TEST(HistoryLoader, CountWindowsAgreeWithTheHistoryReadAroundSuspendedRows) {
  test_support::TempFolder folder;
  const std::vector<bool> paused{true, false, false, true, true, false, true, false, true};
  auto store = paused_store(folder, "daily", paused);
  HistoryLoader loader(store, nullptr);
  const auto& table = *store->table_of("A");
  std::vector<double> column;
  for (int day = 1; day <= 12; ++day) {
    for (int64_t count = 0; count <= 10; ++count) {
      for (bool skip : {true, false}) {
        SCOPED_TRACE("day " + std::to_string(day) + " count " + std::to_string(count) + (skip ? " skip" : ""));
        const auto end = static_cast<int64_t>(ns(day));
        auto expected = loader.history("A", end, count, 1, {"close", "is_paused"}, skip, std::nullopt).data;
        // The rows up to the day, suspended ones left out on request, the last `count`.
        std::vector<std::vector<double>> model(2);
        for (size_t row = 0; row < paused.size() && static_cast<int>(row) + 2 <= day; ++row) {
          if (skip && paused[row]) continue;
          model[0].push_back(10.0 + static_cast<double>(row));
          model[1].push_back(paused[row] ? 1.0 : 0.0);
        }
        for (auto& column : model) column.erase(column.begin(), column.end() - std::min<int64_t>(count, column.size()));
        EXPECT_EQ(expected, model);
        EXPECT_EQ(HistoryLoader::recent_values(table, end, count, {"close", "is_paused"}, skip), expected);
        EXPECT_EQ(loader.recent_values("A", end, count, {"close", "is_paused"}, skip), expected);
        HistoryLoader::recent_column(table, end, count, "close", skip, column);
        EXPECT_EQ(column, expected.at(0));
      }
    }
  }
}

// A store narrowed to a run's period: windows that reach back before the period's first
// row, or end after its last, still read every stored row they cover, suspended ones
// left out on request, as the model over the whole table gives them.
TEST(HistoryLoader, WindowsReachingPastAPeriodReadTheRowsItLeftOut) {
  test_support::TempFolder folder;
  const std::vector<bool> paused{false, true, false, false, false, true, false, false, false};
  auto store = paused_store(folder, "minute", paused);
  // Rows 4 to 6 (days 6 to 8).
  store->set_period(corvanta::mod::stock::data::BarPeriod{static_cast<int64_t>(ns(6)), static_cast<int64_t>(ns(8))});
  HistoryLoader loader(store, nullptr);
  for (int day = 6; day <= 12; ++day) {
    for (int64_t count = 0; count <= 10; ++count) {
      for (bool skip : {true, false}) {
        SCOPED_TRACE("day " + std::to_string(day) + " count " + std::to_string(count) + (skip ? " skip" : ""));
        const auto end = static_cast<int64_t>(ns(day));
        std::vector<std::vector<double>> model(2);
        for (size_t row = 0; row < paused.size() && static_cast<int>(row) + 2 <= day; ++row) {
          if (skip && paused[row]) continue;
          model[0].push_back(10.0 + static_cast<double>(row));
          model[1].push_back(paused[row] ? 1.0 : 0.0);
        }
        for (auto& column : model) column.erase(column.begin(), column.end() - std::min<int64_t>(count, column.size()));
        EXPECT_EQ(loader.history("A", end, count, 1, {"close", "is_paused"}, skip, std::nullopt).data, model);
        EXPECT_EQ(loader.recent_values("A", end, count, {"close", "is_paused"}, skip), model);
        const auto& table = HistoryLoader::recent_table(*store, "A", *store->table_of("A"), end, count, skip);
        EXPECT_EQ(HistoryLoader::recent_values(table, end, count, {"close", "is_paused"}, skip), model);
      }
    }
  }
  // From a start before the period, every row from there.
  EXPECT_EQ(loader
                .history("A", static_cast<int64_t>(ns(7)), std::nullopt, 1, {"close"}, false, std::nullopt,
                         static_cast<int64_t>(ns(3)))
                .data,
            (std::vector<std::vector<double>>{{11, 12, 13, 14, 15}}));
}

}  // namespace

// Merged steps: a NaN high or low is passed over wherever it stands in its group, and a
// count of steps past what a count holds asks for every row rather than wrapping round
// to a few.
TEST(HistoryLoader, MergedStepsPassOverNaNPricesAndAHugeCountReadsEveryRow) {
  test_support::TempFolder folder;
  std::filesystem::create_directories(folder / "daily");
  const double nan = std::numeric_limits<double>::quiet_NaN();
  corvanta::mod::stock::data::write_bars(folder / "daily/A", 3,
                                         {ns(2), nan, 5, ns(3), 6, nan, ns(6), 7, 4, ns(7), nan, nan});
  auto store = std::make_shared<StockColVault>(
      corvanta::mod::stock::data::DatasetTable{"daily", folder / "daily", {"trade_date", "high", "low"}}, nullptr);
  HistoryLoader loader(store, nullptr);
  const int64_t end = static_cast<int64_t>(ns(7));
  const auto merged = loader.history("A", end, std::nullopt, 2, {"high", "low"}, false, std::nullopt, std::nullopt,
                                     std::nullopt, false);
  EXPECT_EQ(merged.data, (std::vector<std::vector<double>>{{6, 7}, {5, 4}}));
  const auto all =
      loader.history("A", end, int64_t{1} << 62, 4, {"high"}, false, std::nullopt, std::nullopt, std::nullopt, false);
  EXPECT_EQ(all.index.size(), 1u);
  EXPECT_EQ(all.data, (std::vector<std::vector<double>>{{7}}));
}

// A merged bar of futures days opens on its first day's open after its first day's close
// and settlement before it, and its change of open interest and its amounts are the sums
// of its days'; the other fields are its last day's.
TEST(HistoryLoader, MergedStepsTakeThePriorPricesFirstAndSumTheChangeOfOpenInterest) {
  test_support::TempFolder folder;
  std::filesystem::create_directories(folder / "daily");
  const std::vector<std::string> fields{"trade_date",  "open",       "close",         "prev_close",
                                        "prev_settle", "pos_change", "open_interest", "volume"};
  // Two days: the first after a close of 3513 and a settlement of 3513.57, its open interest
  // up 40; the second after 3520 and 3521, down 17.
  corvanta::mod::stock::data::write_bars(
      folder / "daily/RB", fields.size(),
      {ns(2), 3515, 3520, 3513, 3513.57, 40, 7211, 100, ns(3), 3519, 3530, 3520, 3521, -17, 7194, 50});
  auto store = std::make_shared<StockColVault>(
      corvanta::mod::stock::data::DatasetTable{"daily_futures", folder / "daily", fields}, nullptr);
  HistoryLoader loader(store, nullptr);
  const std::vector<std::string> asked(fields.begin() + 1, fields.end());
  const auto merged = loader.history("RB", static_cast<int64_t>(ns(3)), std::nullopt, 2, asked, false, std::nullopt,
                                     std::nullopt, std::nullopt, false);
  EXPECT_EQ(merged.data, (std::vector<std::vector<double>>{{3515}, {3530}, {3513}, {3513.57}, {23}, {7194}, {150}}));
}

// A pre-adjusted window across two ex-dates, a suspended day between them, scales each
// row by the ex-dates between its day and the origin, dividing for ex-dates after the
// row and multiplying for those after the origin, whichever side the origin falls.
TEST(HistoryLoader, APreAdjustedWindowScalesEachStretchBetweenExDates) {
  using corvanta::mod::stock::data::BarTable;
  using corvanta::mod::stock::data::ExFactor;
  auto fields = std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"trade_date", "close",
                                                                                          "is_paused"});
  std::vector<double> rows;
  for (int day = 2; day <= 7; ++day) rows.insert(rows.end(), {ns(day), 16.0, day == 5 ? 1.0 : 0.0});
  const BarTable table(fields, rows);
  const std::vector<ExFactor> factors{{static_cast<int64_t>(ns(4)), 2.0}, {static_cast<int64_t>(ns(6)), 4.0}};
  struct Case {
    const char* name;
    int origin;
    std::vector<double> expected;
  };
  const Case cases[] = {
      {"origin at the window's end", 7, {2, 2, 4, 16, 16}},
      {"origin inside the window", 5, {8, 8, 16, 64, 64}},
  };
  for (const Case& c : cases) {
    std::vector<double> room;
    std::span<const double> window = HistoryLoader::recent_pre_view(
        table, static_cast<int64_t>(ns(7)), 5, "close", true, static_cast<int64_t>(ns(c.origin)), factors, room);
    EXPECT_EQ(std::vector<double>(window.begin(), window.end()), c.expected) << c.name;
  }
}

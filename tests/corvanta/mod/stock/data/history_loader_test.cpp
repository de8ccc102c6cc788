#include "corvanta/mod/stock/data/history_loader.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "corvanta/mod/stock/data/stock_bar_store.hpp"
#include "host/timestamp.hpp"
#include "support/temp_folder.hpp"

namespace {

using corvanta::mod::stock::data::HistoryLoader;
using corvanta::mod::stock::data::StockColVault;

double ns(int day) { return static_cast<double>(host::Timestamp::of(2020, 1, day).ns()); }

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

}  // namespace

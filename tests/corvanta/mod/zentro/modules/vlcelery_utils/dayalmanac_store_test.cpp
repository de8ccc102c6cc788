// The calendar with no source of trading days installed, in a program of its own: the
// calendar's caches live for the process.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corvanta/mod/stock/data/swiftfeed.hpp"
#include "corvanta/mod/zentro/modules/vlcelery_utils/dayalmanac.hpp"
#include "corvanta/mod/zentro/research/studybench.hpp"
#include "support/backtest_store.hpp"

namespace {

using namespace corvanta::mod::zentro::modules::vlcelery_utils;
using test_support::at;

// A research user calling a calendar function outside a run reads the store's trading
// dates, as a run does; an installed source still comes first.
TEST(DayAlmanacStore, ReadsTheStoresTradingDatesWhileNoSourceIsInstalled) {
  test_support::write_backtest_store();
  corvanta::mod::stock::data::SwiftFeed::reset_instance();
  EXPECT_EQ(all_trade_days(), (std::vector<std::string>{"20200102", "20200103", "20200106", "20200107", "20200108",
                                                        "20200109"}));
  EXPECT_EQ(next_trade_day(at(3, 10)), at(6));
  EXPECT_TRUE(is_trade_day(at(8, 9)));
  corvanta::mod::zentro::research::TradeDaysSourceOverride installed([] { return std::vector{at(20)}; });
  EXPECT_EQ(raw_trade_days("FUND"), std::vector{at(20)});
}

}  // namespace

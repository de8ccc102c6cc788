/*
 * Checks that each accepted market key, including none, gives a separate stock calculator with fq
 * at "pre", and that other keys raise a KeyError quoting them.
 */
#include "corvanta/mod/zentro/modules/vlcelery_utils/holdkit.hpp"

#include <gtest/gtest.h>

#include "support/expect_error.hpp"

namespace vu = corvanta::mod::zentro::modules::vlcelery_utils;

namespace {

TEST(GetYieldscope, EveryMarketKeyGivesANewStockCalculator) {
  const vu::MeasureMarket markets[] = {std::nullopt, "STOCK", "FUTURES", "STKFUS"};
  for (const auto& market : markets) {
    auto calc = vu::get_yieldscope(market);
    ASSERT_NE(dynamic_cast<vu::YieldscopeSTOCK*>(calc.get()), nullptr) << market.value_or("None");
    EXPECT_EQ(calc->fq(), "pre");
  }
  // Clearing fq on one calculator must leave the other at "pre", which a shared instance would
  // fail.
  auto first = vu::get_yieldscope();
  auto second = vu::get_yieldscope();
  EXPECT_NE(first.get(), second.get());
  first->set_fq(std::nullopt);
  EXPECT_EQ(second->fq(), "pre");
}

TEST(GetYieldscope, OtherMarketsAreNoKeys) {
  // Matching is case-sensitive, and "A", "FUND" and "METAL" are refused here although the calendar
  // functions accept them.
  for (const char* market : {"stock", "A", "FUND", "METAL"}) {
    test_support::expect_error([&] { vu::get_yieldscope(market); }, host::ErrorKind::KeyError,
                               std::string("'") + market + "'");
  }
}

}  // namespace

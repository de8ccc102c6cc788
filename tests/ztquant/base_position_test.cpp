/*
 * Checks that a position built from just an order book id keeps that id, has NaN as its last price
 * and shares the process's environment instance.
 */
#include "ztquant/base_position.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "support/fake_env.hpp"
#include "ztquant/environment.hpp"

namespace {

// Opens the protected members of the base to the test.
class Probe : public ztquant::BasePosition {
 public:
  using BasePosition::BasePosition;
  using BasePosition::env;
  double raw_last_price() const { return last_price_; }
};

TEST(BasePositionTest, StartsWithoutAPrice) {
  test_support::FakeEnv run;
  Probe position("000001.SZ");
  EXPECT_EQ(position.order_book_id(), "000001.SZ");
  // NaN equals nothing, itself included, so an equality check would fail here.
  EXPECT_TRUE(std::isnan(position.raw_last_price()));
  EXPECT_EQ(&Probe::env(), &ztquant::Environment::get_instance());
}

}  // namespace

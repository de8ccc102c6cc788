#include "ztquant/base_position.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "corvanta/mod/stock/model.hpp"
#include "host/error.hpp"
#include "support/expect_error.hpp"
#include "support/fake_env.hpp"
#include "ztquant/environment.hpp"

namespace {

using corvanta::mod::stock::model::INSTRUMENT_TYPE;

// Opens the protected members of the base to the test.
class Probe : public ztquant::BasePosition {
 public:
  using BasePosition::BasePosition;
  using BasePosition::env;
  using BasePosition::instrument;
  double raw_last_price() const { return last_price_; }
};

class BasePositionTest : public ::testing::Test {
 protected:
  BasePositionTest() { run.proxy->add_instrument(INSTRUMENT_TYPE::CS, {{"order_book_id", "000001.SZ"}}); }

  test_support::FakeEnv run;
};

TEST_F(BasePositionTest, StartsWithoutAPrice) {
  Probe position("000001.SZ");
  EXPECT_EQ(position.order_book_id(), "000001.SZ");
  EXPECT_TRUE(std::isnan(position.raw_last_price()));
  EXPECT_EQ(&Probe::env(), &ztquant::Environment::get_instance());
}

TEST_F(BasePositionTest, LooksTheInstrumentUpOnEachCall) {
  Probe position("000001.SZ");
  EXPECT_EQ(position.instrument()->type(), "stock");
  run.proxy->add_instrument(INSTRUMENT_TYPE::CBOND, {{"order_book_id", "000001.SZ"}});
  EXPECT_EQ(position.instrument()->enum_type(), INSTRUMENT_TYPE::CBOND);
  EXPECT_EQ(run.proxy->instruments_calls, 2);
  test_support::expect_error([] { Probe("999999.XX").instrument(); }, host::ErrorKind::LookupError);
}

}  // namespace

/*
 * Checks the fees that the stock, option and future deciders charge for a fill. Instruments and
 * their rates are registered with the run's fake data proxy, a decider is built from a multiplier
 * alone, and get_commission looks the instrument up in the current run. Stocks pay a rate on
 * turnover with a minimum, funds pay their own rates, options pay per contract, and futures pay by
 * volume or turnover from their record. set_symbol_cal_style files overrides in cal_styles, and a
 * lookup can add an empty style there, so a decider carries state from one fill to the next.
 */
#include "corvanta/mod/stock/decider/commission.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/error.hpp"
#include "support/expect_error.hpp"
#include "support/fake_env.hpp"
#include "support/fake_fills.hpp"

namespace {

using corvanta::mod::stock::decider::FutureCommission;
using corvanta::mod::stock::decider::OptionCommission;
using corvanta::mod::stock::decider::StockCommission;
using corvanta::mod::stock::model::INSTRUMENT_TYPE;
using corvanta::mod::stock::model::PerShare;
using corvanta::mod::stock::model::PerTrade;
using test_support::expect_error;
using test_support::FakeTrade;
using test_support::fill_of;
using ztquant::POSITION_EFFECT;
using ztquant::SIDE;

class StockCommissionTest : public ::testing::Test {
 protected:
  StockCommissionTest() {
    run_.proxy->add_instrument(INSTRUMENT_TYPE::CS, {{"order_book_id", "000001.SZ"}});
    run_.proxy->add_instrument(INSTRUMENT_TYPE::PUBLIC_FUND, {{"order_book_id", "000001.OF"}});
    // The flag picks the direction: true sets the purchase rate, false the redemption rate. The
    // first fund uses 0.01 for both, so only the second fund, with 0.02 and 0.005, can show the
    // two being swapped.
    run_.proxy->set_fund_rate("000001.OF", true, 0.01);
    run_.proxy->set_fund_rate("000001.OF", false, 0.01);
    run_.proxy->add_instrument(INSTRUMENT_TYPE::PUBLIC_FUND, {{"order_book_id", "000002.OF"}});
    run_.proxy->set_fund_rate("000002.OF", true, 0.02);
    run_.proxy->set_fund_rate("000002.OF", false, 0.005);
  }

  test_support::FakeEnv run_{{.broker = true}};
};

TEST_F(StockCommissionTest, RateMinimumAndFundRates) {
  struct Case {
    std::string name;
    double multiplier;
    FakeTrade trade;
    double commission;
  };
  // The default rate is 0.00025 with a minimum of 5: a turnover of 10,000 comes to 2.5 and is
  // raised to 5, while 1,000,000 gives 250. The multiplier scales the rate part but not the
  // minimum, so with 2 the small fill costs 5, not 10. A fund purchase amount includes its fee,
  // hence 1020 * 0.02 / 1.02 = 20, whereas a redemption pays the plain rate. Funds have no
  // minimum, as the fee of 0.02 shows.
  std::vector<Case> cases{
      {"below the minimum", 1, fill_of("000001.SZ", 10.0, 1000), 5.0},
      {"by rate", 1, fill_of("000001.SZ", 10.0, 100000), 250.0},
      {"at the minimum", 2, fill_of("000001.SZ", 10.0, 1000), 5.0},
      {"multiplied", 2, fill_of("000001.SZ", 10.0, 100000), 500.0},
      {"fund purchase", 1, fill_of("000001.OF", 1.5, 1000), 1.5 * 1000 * (0.01 / 1.01)},
      {"fund redemption", 1, fill_of("000001.OF", 1.5, 1000, SIDE::SELL, POSITION_EFFECT::CLOSE), 15.0},
      {"tiny fund fill", 2, fill_of("000001.OF", 1.0, 1, SIDE::SELL, POSITION_EFFECT::CLOSE), 0.02},
      {"fund purchase at its own rate", 1, fill_of("000002.OF", 1.0, 1020), 20.0},
      {"fund redemption at its own rate", 1, fill_of("000002.OF", 1.0, 1000, SIDE::SELL, POSITION_EFFECT::CLOSE), 5.0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    StockCommission decider(c.multiplier);
    EXPECT_DOUBLE_EQ(decider.get_commission(c.trade), c.commission);
  }
}

TEST_F(StockCommissionTest, FundsIgnoreTheStyle) {
  StockCommission decider(1);
  // If the style applied, the fee would be 3 instead of 1500 * 0.01 = 15.
  decider.set_symbol_cal_style(PerTrade({{"cost", 3}}, "default"));
  EXPECT_DOUBLE_EQ(decider.get_commission(fill_of("000001.OF", 1.5, 1000, SIDE::SELL)), 15.0);
}

// A fund of one run is a stock in the next: the decider reads the current run's records.
TEST_F(StockCommissionTest, FundOrStockByTheCurrentRun) {
  StockCommission decider(1);
  const FakeTrade purchase = fill_of("000001.OF", 1.0, 1000000);
  EXPECT_DOUBLE_EQ(decider.get_commission(purchase), 1000000 * (0.01 / 1.01));
  auto next_run = std::make_shared<test_support::FakeDataProxy>();
  next_run->add_instrument(INSTRUMENT_TYPE::CS, {{"order_book_id", "000001.OF"}});
  // Decider and fill stay the same and only the proxy changes, so the decider must not remember
  // whether an id was a fund. As a stock the fill costs 1,000,000 * 0.00025 = 250.
  corvanta::mod::stock::data::install_data_proxy(run_.env, next_run);
  EXPECT_DOUBLE_EQ(decider.get_commission(purchase), 250.0);
}

TEST_F(StockCommissionTest, PerTradeStyleCostsAFixedAmount) {
  StockCommission decider(2);
  decider.set_symbol_cal_style(PerTrade({{"cost", 3}}, "default"));
  // The cost is 3 times the multiplier 2, whatever the size of the fill.
  EXPECT_DOUBLE_EQ(decider.get_commission(fill_of("000001.SZ", 10.0, 100000)), 6.0);
  EXPECT_DOUBLE_EQ(decider.get_commission(fill_of("000001.SZ", 1.0, 1)), 6.0);
  // A cost given as text is converted here, 1.5 * 2 = 3, while the per-share style refuses text.
  decider.set_symbol_cal_style(PerTrade({{"cost", "1.5"}}, "default"));
  EXPECT_DOUBLE_EQ(decider.get_commission(fill_of("000001.SZ", 1.0, 1)), 3.0);
  // Without a cost the style has no effect, and the fill is priced by rate and minimum again.
  decider.set_symbol_cal_style(PerTrade({}, "default"));
  EXPECT_DOUBLE_EQ(decider.get_commission(fill_of("000001.SZ", 10.0, 1000)), 5.0);
}

TEST_F(StockCommissionTest, PerShareStyleSettingsStayOnTheDecider) {
  StockCommission decider(1);
  decider.set_symbol_cal_style(PerShare({{"cost", 0.01}, {"min_trade_cost", 1}}, "default"));
  // Despite the style's name the cost is a rate on turnover: 10 * 1000 * 0.01 = 100. The next fill
  // comes to 0.1 and is raised to the new minimum of 1.
  EXPECT_DOUBLE_EQ(decider.get_commission(fill_of("000001.SZ", 10.0, 1000)), 100.0);
  EXPECT_DOUBLE_EQ(decider.get_commission(fill_of("000001.SZ", 1.0, 10)), 1.0);
  // Pricing a fill copies the style's settings into rate and min_commission, so replacing the
  // style with an empty one does not bring back 0.00025 and 5. A later style that sets only the
  // cost likewise keeps the minimum of 1.
  decider.set_symbol_cal_style(PerShare({}, "default"));
  EXPECT_DOUBLE_EQ(decider.get_commission(fill_of("000001.SZ", 10.0, 1000)), 100.0);
  EXPECT_DOUBLE_EQ(decider.rate, 0.01);
  EXPECT_DOUBLE_EQ(decider.min_commission, 1.0);
  decider.set_symbol_cal_style(PerShare({{"cost", 0.02}}, "default"));
  EXPECT_DOUBLE_EQ(decider.get_commission(fill_of("000001.SZ", 1.0, 10)), 1.0);
  EXPECT_DOUBLE_EQ(decider.rate, 0.02);
}

TEST_F(StockCommissionTest, OnlyTheDefaultStyleCounts) {
  StockCommission decider(1);
  // The last argument is the key the style is filed under. Stocks are priced by the "default"
  // entry, so a style filed under the instrument's own id is stored but not used.
  decider.set_symbol_cal_style(PerTrade({{"cost", 3}}, "000001.SZ"));
  EXPECT_DOUBLE_EQ(decider.get_commission(fill_of("000001.SZ", 10.0, 100000)), 250.0);
  ASSERT_TRUE(decider.cal_styles.contains("default"));
  EXPECT_TRUE(decider.cal_styles.at("default").values.empty());
  decider.set_symbol_cal_style(PerTrade({{"cost", 3}}, "default"));
  EXPECT_DOUBLE_EQ(decider.get_commission(fill_of("000001.SZ", 10.0, 100000)), 3.0);
}

TEST_F(StockCommissionTest, AccessorsFollowTheDefaultStyle) {
  // The second argument is the minimum commission. Without a per-trade style the cost accessor
  // returns it as it stands, 4; a per-trade style with no cost returns it times the multiplier, 8.
  StockCommission decider(2, 4);
  EXPECT_DOUBLE_EQ(decider.get_per_trade_cost(), 4.0);
  EXPECT_DOUBLE_EQ(decider.get_rate(), 0.00025);
  EXPECT_DOUBLE_EQ(decider.get_min_commission(), 4.0);
  decider.set_symbol_cal_style(PerTrade({}, "default"));
  EXPECT_DOUBLE_EQ(decider.get_per_trade_cost(), 8.0);
  EXPECT_DOUBLE_EQ(decider.get_rate(), 0.00025);
}

TEST_F(StockCommissionTest, FailuresChangeNoSetting) {
  StockCommission decider(1);
  EXPECT_THROW(decider.get_commission(fill_of("999999.SZ", 10.0, 100)), host::Error);
  // The style is accepted when set and fails when a fill is priced. The valid minimum of 1 must
  // not be applied either, so both settings have to be checked before one is stored.
  decider.set_symbol_cal_style(PerShare({{"cost", "0.01"}, {"min_trade_cost", 1}}, "default"));
  expect_error([&] { decider.get_commission(fill_of("000001.SZ", 10.0, 1000)); }, host::ErrorKind::TypeError);
  EXPECT_DOUBLE_EQ(decider.rate, 0.00025);
  EXPECT_DOUBLE_EQ(decider.min_commission, 5.0);
}

TEST(OptionCommissionTest, PerContractAndFreeSaleToOpen) {
  struct Case {
    SIDE side;
    POSITION_EFFECT effect;
    host::Number quantity;
    double commission;
  };
  // Each contract costs 5, except that selling to open is free. No fake run is set up, so the
  // option decider must work without one.
  std::vector<Case> cases{
      {SIDE::SELL, POSITION_EFFECT::OPEN, 2, 0.0},
      {SIDE::BUY, POSITION_EFFECT::OPEN, 3, 15.0},
      {SIDE::SELL, POSITION_EFFECT::CLOSE, 2, 10.0},
      {SIDE::BUY, POSITION_EFFECT::CLOSE, 1, 5.0},
  };
  OptionCommission decider;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(host::name_of(c.side)) + " " + std::string(host::name_of(c.effect)));
    EXPECT_DOUBLE_EQ(decider.get_commission(fill_of("10006000", 0.25, c.quantity, c.side, c.effect)), c.commission);
  }
}

class FutureCommissionTest : public ::testing::Test {
 protected:
  // The fees are host::Value so that tests can pass numbers, text or None. The contract multiplier
  // of 10 matters for turnover fees, and the variety is the key under which styles are looked up.
  void add_future(const std::string& id, host::Value account_type, host::Value open_fee, host::Value close_fee,
                  host::Value close_today_fee, host::Value multiplier = 10, host::Value variety = "IF") {
    run_.proxy->add_instrument(INSTRUMENT_TYPE::FUTURE, {{"order_book_id", id},
                                                        {"futures_variety_code", variety},
                                                        {"account_type", account_type},
                                                        {"contract_multiplier", multiplier},
                                                        {"open_position_fee", open_fee},
                                                        {"close_position_fee", close_fee},
                                                        {"close_today_position_fee", close_today_fee}});
  }

  test_support::FakeEnv run_{{.broker = true}};
};

TEST_F(FutureCommissionTest, ByTurnoverAndByVolume) {
  add_future("V1", "按手数", 3, 3, 6);
  add_future("T1", "按成交额", 0.0001, 0.01, 0.02);
  add_future("T2", host::name_of(ztquant::COMMISSION_TYPE::BY_MONEY), 0.0001, 0.01, 0.01);
  add_future("TX", "按成交额", "0.0001", "0.01", "0.02");
  add_future("VX", "按手数", "3", " 3.0 ", "6");
  // Full-width digits must convert like ordinary ones, as Python's float does.
  add_future("VW", "按手数", "５", "３", "６");
  struct Case {
    std::string name;
    FakeTrade trade;
    double commission;
  };
  const SIDE sell = SIDE::SELL;
  // The last argument of fill_of is how many of the closed contracts were opened today. Closing 5
  // with 2 from today costs 3 * 3 + 2 * 6 = 21 by volume. Turnover fees also take price and
  // contract multiplier: 100 * 10 * (3 * 0.01 + 1 * 0.02) = 50. CLOSE_ONLY_TODAY differs by kind:
  // closing 5 with 4 from today charges the older contract by volume, 3 + 24 = 27, but not by
  // turnover, 100 * 10 * 4 * 0.01 = 40.
  std::vector<Case> cases{
      {"volume open", fill_of("V1", 4000.0, 3), 9.0},
      {"volume close", fill_of("V1", 4000.0, 5, sell, POSITION_EFFECT::CLOSE, 2), 21.0},
      {"volume close today", fill_of("V1", 4000.0, 5, sell, POSITION_EFFECT::CLOSE_TODAY, 2), 21.0},
      {"volume close only today", fill_of("V1", 100.0, 4, sell, POSITION_EFFECT::CLOSE_ONLY_TODAY, 4), 24.0},
      {"volume close only today with older", fill_of("V1", 100.0, 5, sell, POSITION_EFFECT::CLOSE_ONLY_TODAY, 4), 27.0},
      {"turnover open", fill_of("T1", 4000.0, 2), 8.0},
      {"turnover close", fill_of("T1", 100.0, 4, sell, POSITION_EFFECT::CLOSE, 1), 50.0},
      {"turnover close today", fill_of("T1", 100.0, 4, sell, POSITION_EFFECT::CLOSE_TODAY, 1), 50.0},
      {"turnover close only today", fill_of("T2", 100.0, 4, sell, POSITION_EFFECT::CLOSE_ONLY_TODAY, 4), 40.0},
      {"turnover close only today pays today's part",
       fill_of("T2", 100.0, 5, sell, POSITION_EFFECT::CLOSE_ONLY_TODAY, 4), 40.0},
      {"fee texts by turnover", fill_of("TX", 100.0, 4, sell, POSITION_EFFECT::CLOSE, 1), 50.0},
      {"fee texts by volume", fill_of("VX", 4000.0, 5, sell, POSITION_EFFECT::CLOSE, 2), 21.0},
      {"full-width fee texts open", fill_of("VW", 4000.0, 3), 15.0},
      {"full-width fee texts close", fill_of("VW", 4000.0, 5, sell, POSITION_EFFECT::CLOSE, 2), 21.0},
  };
  FutureCommission single(1);
  FutureCommission triple(3);
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DOUBLE_EQ(single.get_commission(c.trade), c.commission);
    // The commission multiplier has no effect on futures, so both deciders must agree.
    EXPECT_DOUBLE_EQ(triple.get_commission(c.trade), c.commission);
  }
}

TEST_F(FutureCommissionTest, VarietyStyleOverridesACopyOfTheRecord) {
  add_future("IF2401", "按手数", 5, 5, 5);
  struct Case {
    std::string name;
    host::Dict values;
    std::string type;
    double commission;
  };
  // A style changes the price only if its type is FUTURE in either case and its values name the
  // variety as symbol; otherwise the record's fee gives 3 * 5 = 15. Being filed under "IF" is not
  // enough. The last case also switches the fee to turnover: 4000 * 3 * 10 * 0.001 = 120.
  std::vector<Case> cases{
      {"future style", {{"symbol", "IF"}, {"open_cost", 2}}, "FUTURE", 6.0},
      {"lower case type", {{"symbol", "IF"}, {"open_cost", 2}}, "future", 6.0},
      {"stock type", {{"symbol", "IF"}, {"open_cost", 2}}, "stock", 15.0},
      {"no symbol", {{"open_cost", 2}}, "FUTURE", 15.0},
      {"other symbol", {{"symbol", "IC"}, {"open_cost", 2}}, "FUTURE", 15.0},
      {"field name", {{"symbol", "IF"}, {"open_position_fee", 1}}, "FUTURE", 3.0},
      {"multiplier and kind", {{"symbol", "IF"}, {"account_type", "按成交额"}, {"open_cost", 0.001}}, "FUTURE", 120.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FutureCommission decider(1);
    decider.set_symbol_cal_style(PerShare(c.values, "IF", c.type));
    EXPECT_DOUBLE_EQ(decider.get_commission(fill_of("IF2401", 4000.0, 3)), c.commission);
    // The short name open_cost is stored under the record's field name as well, even for styles
    // that are not used for the price.
    const host::Dict& values = decider.cal_styles.at("IF").values;
    if (c.values.contains("open_cost")) {
      EXPECT_EQ(values.at("open_position_fee"), c.values.at("open_cost"));
    }
    // The proxy's record must keep its fee of 5, since other fills read the same record.
    EXPECT_EQ(run_.proxy->instruments("IF2401")->attribute("open_position_fee"), host::Value(5));
  }
}

// By volume the contract multiplier plays no part, so no value of it can fail a fill.
TEST_F(FutureCommissionTest, MultiplierCountsByTurnoverOnly) {
  struct Case {
    std::string name;
    host::Value account_type;
    host::Value multiplier;
    std::optional<double> commission;
  };
  // By volume the fee is 3 * 5 = 15. By turnover it is 4000 * 3 * 10 * 5 = 600,000, so a null
  // multiplier there is a TypeError.
  std::vector<Case> cases{
      {"volume, null multiplier", "按手数", host::None, 15.0},
      {"volume, text multiplier", "按手数", "ten", 15.0},
      {"volume, number multiplier", "按手数", 10, 15.0},
      {"turnover, number multiplier", "按成交额", 10, 600'000.0},
      {"turnover, null multiplier", "按成交额", host::None, std::nullopt},
  };
  FutureCommission decider(1);
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const std::string id = "IF24" + std::to_string(i);
    add_future(id, c.account_type, 5, 5, 5, c.multiplier);
    if (c.commission) {
      EXPECT_DOUBLE_EQ(decider.get_commission(fill_of(id, 4000.0, 3)), *c.commission);
    } else {
      expect_error([&] { decider.get_commission(fill_of(id, 4000.0, 3)); }, host::ErrorKind::TypeError);
    }
  }
}

// The sum starts from 0, so fees that come to -0.0 add up to 0.0.
TEST_F(FutureCommissionTest, NoFeeIsPlusZero) {
  // Negative fees are what make the sign visible: in floating point, a negative number times zero
  // is -0.0.
  add_future("V1", "按手数", -3, -3, -3);
  add_future("T1", "按成交额", -0.01, -0.01, -0.01);
  struct Case {
    std::string name;
    FakeTrade trade;
  };
  const SIDE sell = SIDE::SELL;
  std::vector<Case> cases{
      {"volume open of nothing", fill_of("V1", 4000.0, 0)},
      {"volume close of nothing", fill_of("V1", 4000.0, 0, sell, POSITION_EFFECT::CLOSE, 0)},
      {"turnover open of nothing", fill_of("T1", 4000.0, 0)},
      {"turnover close of nothing", fill_of("T1", 4000.0, 0, sell, POSITION_EFFECT::CLOSE, 0)},
      {"turnover close only today of nothing", fill_of("T1", 4000.0, 0, sell, POSITION_EFFECT::CLOSE_ONLY_TODAY, 0)},
  };
  FutureCommission decider(1);
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    double commission = decider.get_commission(c.trade);
    EXPECT_EQ(commission, 0.0);
    // EXPECT_EQ treats -0.0 and 0.0 as equal, so the sign bit needs its own check.
    EXPECT_FALSE(std::signbit(commission));
  }
}

// A record without a variety code files its default style under None, and the fill is
// priced by the record's own fees.
TEST_F(FutureCommissionTest, NullVarietyFilesUnderNone) {
  add_future("XX2401", "按手数", 5, 5, 5, 10, host::None);
  FutureCommission decider(1);
  EXPECT_DOUBLE_EQ(decider.get_commission(fill_of("XX2401", 4000.0, 3)), 15.0);
  ASSERT_TRUE(decider.cal_styles.contains(std::nullopt));
  EXPECT_TRUE(decider.cal_styles.at(std::nullopt).values.empty());
  // The None key is the only entry, so no style was filed under some other fallback name.
  EXPECT_EQ(decider.cal_styles.size(), 1u);
}

TEST_F(FutureCommissionTest, LookupFillsADefaultStyleUnderTheVariety) {
  add_future("IF2401", "按手数", 5, 5, 5);
  FutureCommission decider(1);
  EXPECT_DOUBLE_EQ(decider.get_commission(fill_of("IF2401", 4000.0, 3)), 15.0);
  // Pricing a fill adds the entry, so a maintainer can't treat get_commission as leaving
  // cal_styles untouched. The empty style leaves the price to the record.
  ASSERT_TRUE(decider.cal_styles.contains("IF"));
  EXPECT_TRUE(decider.cal_styles.at("IF").values.empty());
}

TEST_F(FutureCommissionTest, Failures) {
  add_future("IF2401", "按手数", "five", 5, 5);
  FutureCommission decider(1);
  // An unknown instrument must fail before a style is filed for it.
  EXPECT_THROW(decider.get_commission(fill_of("IF9999", 4000.0, 3)), host::Error);
  EXPECT_TRUE(decider.cal_styles.empty());
  // This style names no symbol, so the record's own fees are used, and its open fee "five" is not
  // a number.
  decider.set_symbol_cal_style(PerShare({{"close_cost", 1}}, "IF", "FUTURE"));
  expect_error([&] { decider.get_commission(fill_of("IF2401", 4000.0, 3)); }, host::ErrorKind::ValueError,
               "could not convert string to float: 'five'");
  // The failed fill leaves the style in place, with close_cost available under the record's field
  // name.
  EXPECT_EQ(decider.cal_styles.at("IF").values.at("close_position_fee"), host::Value(1));
}

}  // namespace

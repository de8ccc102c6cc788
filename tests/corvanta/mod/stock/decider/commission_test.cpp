#include "corvanta/mod/stock/decider/commission.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/error.hpp"
#include "support/fake_trading_env.hpp"

namespace {

using corvanta::mod::stock::decider::FutureCommission;
using corvanta::mod::stock::decider::OptionCommission;
using corvanta::mod::stock::decider::StockCommission;
using corvanta::mod::stock::model::INSTRUMENT_TYPE;
using corvanta::mod::stock::model::PerShare;
using corvanta::mod::stock::model::PerTrade;
using testing_support::FakeTrade;
using ztquant::POSITION_EFFECT;
using ztquant::SIDE;

FakeTrade fill(const std::string& id, double price, host::Number quantity, SIDE side = SIDE::BUY,
               POSITION_EFFECT effect = POSITION_EFFECT::OPEN, host::Number close_today = 0) {
  FakeTrade trade;
  trade.id = id;
  trade.price = price;
  trade.quantity = quantity;
  trade.side_value = side;
  trade.effect = effect;
  trade.close_today = close_today;
  return trade;
}

class StockCommissionTest : public ::testing::Test {
 protected:
  StockCommissionTest() {
    run.proxy->add_instrument(INSTRUMENT_TYPE::CS, {{"order_book_id", "000001.SZ"}});
    run.proxy->add_instrument(INSTRUMENT_TYPE::PUBLIC_FUND, {{"order_book_id", "000001.OF"}});
    run.proxy->set_fund_rate("000001.OF", true, 0.01);
    run.proxy->set_fund_rate("000001.OF", false, 0.01);
    run.proxy->add_instrument(INSTRUMENT_TYPE::PUBLIC_FUND, {{"order_book_id", "000002.OF"}});
    run.proxy->set_fund_rate("000002.OF", true, 0.02);
    run.proxy->set_fund_rate("000002.OF", false, 0.005);
  }

  testing_support::FakeTradingEnv run;
};

TEST_F(StockCommissionTest, RateMinimumAndFundRates) {
  struct Case {
    std::string name;
    double multiplier;
    FakeTrade trade;
    double commission;
  };
  std::vector<Case> cases{
      {"below the minimum", 1, fill("000001.SZ", 10.0, 1000), 5.0},
      {"by rate", 1, fill("000001.SZ", 10.0, 100000), 250.0},
      {"at the minimum", 2, fill("000001.SZ", 10.0, 1000), 5.0},
      {"multiplied", 2, fill("000001.SZ", 10.0, 100000), 500.0},
      {"fund purchase", 1, fill("000001.OF", 1.5, 1000), 1.5 * 1000 * (0.01 / 1.01)},
      {"fund redemption", 1, fill("000001.OF", 1.5, 1000, SIDE::SELL, POSITION_EFFECT::CLOSE), 15.0},
      {"tiny fund fill", 2, fill("000001.OF", 1.0, 1, SIDE::SELL, POSITION_EFFECT::CLOSE), 0.02},
      {"fund purchase at its own rate", 1, fill("000002.OF", 1.0, 1020), 20.0},
      {"fund redemption at its own rate", 1, fill("000002.OF", 1.0, 1000, SIDE::SELL, POSITION_EFFECT::CLOSE), 5.0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    StockCommission decider(c.multiplier);
    EXPECT_DOUBLE_EQ(decider.get_commission(c.trade), c.commission);
  }
}

TEST_F(StockCommissionTest, FundsIgnoreTheStyle) {
  StockCommission decider(1);
  decider.set_symbol_cal_style(PerTrade({{"cost", 3}}, "default"));
  EXPECT_DOUBLE_EQ(decider.get_commission(fill("000001.OF", 1.5, 1000, SIDE::SELL)), 15.0);
}

TEST_F(StockCommissionTest, PerTradeStyleCostsAFixedAmount) {
  StockCommission decider(2);
  decider.set_symbol_cal_style(PerTrade({{"cost", 3}}, "default"));
  EXPECT_DOUBLE_EQ(decider.get_commission(fill("000001.SZ", 10.0, 100000)), 6.0);
  EXPECT_DOUBLE_EQ(decider.get_commission(fill("000001.SZ", 1.0, 1)), 6.0);
  decider.set_symbol_cal_style(PerTrade({{"cost", "1.5"}}, "default"));
  EXPECT_DOUBLE_EQ(decider.get_commission(fill("000001.SZ", 1.0, 1)), 3.0);
  decider.set_symbol_cal_style(PerTrade({}, "default"));
  EXPECT_DOUBLE_EQ(decider.get_commission(fill("000001.SZ", 10.0, 1000)), 5.0);
}

TEST_F(StockCommissionTest, PerShareStyleSettingsStayOnTheDecider) {
  StockCommission decider(1);
  decider.set_symbol_cal_style(PerShare({{"cost", 0.01}, {"min_trade_cost", 1}}, "default"));
  EXPECT_DOUBLE_EQ(decider.get_commission(fill("000001.SZ", 10.0, 1000)), 100.0);
  EXPECT_DOUBLE_EQ(decider.get_commission(fill("000001.SZ", 1.0, 10)), 1.0);
  decider.set_symbol_cal_style(PerShare({}, "default"));
  EXPECT_DOUBLE_EQ(decider.get_commission(fill("000001.SZ", 10.0, 1000)), 100.0);
  EXPECT_DOUBLE_EQ(decider.rate, 0.01);
  EXPECT_DOUBLE_EQ(decider.min_commission, 1.0);
  decider.set_symbol_cal_style(PerShare({{"cost", 0.02}}, "default"));
  EXPECT_DOUBLE_EQ(decider.get_commission(fill("000001.SZ", 1.0, 10)), 1.0);
  EXPECT_DOUBLE_EQ(decider.rate, 0.02);
}

TEST_F(StockCommissionTest, OnlyTheDefaultStyleCounts) {
  StockCommission decider(1);
  decider.set_symbol_cal_style(PerTrade({{"cost", 3}}, "000001.SZ"));
  EXPECT_DOUBLE_EQ(decider.get_commission(fill("000001.SZ", 10.0, 100000)), 250.0);
  ASSERT_TRUE(decider.cal_styles.contains("default"));
  EXPECT_TRUE(decider.cal_styles.at("default").values.empty());
  decider.set_symbol_cal_style(PerTrade({{"cost", 3}}, "default"));
  EXPECT_DOUBLE_EQ(decider.get_commission(fill("000001.SZ", 10.0, 100000)), 3.0);
}

TEST_F(StockCommissionTest, AccessorsFollowTheDefaultStyle) {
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
  EXPECT_THROW(decider.get_commission(fill("999999.SZ", 10.0, 100)), host::Error);
  decider.set_symbol_cal_style(PerShare({{"cost", "0.01"}, {"min_trade_cost", 1}}, "default"));
  try {
    decider.get_commission(fill("000001.SZ", 10.0, 1000));
    FAIL() << "no error";
  } catch (const host::Error& error) {
    EXPECT_EQ(error.kind(), host::ErrorKind::TypeError);
  }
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
  std::vector<Case> cases{
      {SIDE::SELL, POSITION_EFFECT::OPEN, 2, 0.0},
      {SIDE::BUY, POSITION_EFFECT::OPEN, 3, 15.0},
      {SIDE::SELL, POSITION_EFFECT::CLOSE, 2, 10.0},
      {SIDE::BUY, POSITION_EFFECT::CLOSE, 1, 5.0},
  };
  OptionCommission decider;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(host::name_of(c.side)) + " " + std::string(host::name_of(c.effect)));
    EXPECT_DOUBLE_EQ(decider.get_commission(fill("10006000", 0.25, c.quantity, c.side, c.effect)), c.commission);
  }
}

class FutureCommissionTest : public ::testing::Test {
 protected:
  void add_future(const std::string& id, host::Value account_type, host::Value open_fee, host::Value close_fee,
                  host::Value close_today_fee) {
    run.proxy->add_instrument(INSTRUMENT_TYPE::FUTURE, {{"order_book_id", id},
                                                        {"futures_variety_code", "IF"},
                                                        {"account_type", account_type},
                                                        {"contract_multiplier", 10},
                                                        {"open_position_fee", open_fee},
                                                        {"close_position_fee", close_fee},
                                                        {"close_today_position_fee", close_today_fee}});
  }

  testing_support::FakeTradingEnv run;
};

TEST_F(FutureCommissionTest, ByTurnoverAndByVolume) {
  add_future("V1", "按手数", 3, 3, 6);
  add_future("T1", "按成交额", 0.0001, 0.01, 0.02);
  add_future("T2", host::name_of(ztquant::COMMISSION_TYPE::BY_MONEY), 0.0001, 0.01, 0.01);
  add_future("TX", "按成交额", "0.0001", "0.01", "0.02");
  add_future("VX", "按手数", "3", " 3.0 ", "6");
  struct Case {
    std::string name;
    FakeTrade trade;
    double commission;
  };
  const SIDE sell = SIDE::SELL;
  std::vector<Case> cases{
      {"volume open", fill("V1", 4000.0, 3), 9.0},
      {"volume close", fill("V1", 4000.0, 5, sell, POSITION_EFFECT::CLOSE, 2), 21.0},
      {"volume close today", fill("V1", 4000.0, 5, sell, POSITION_EFFECT::CLOSE_TODAY, 2), 21.0},
      {"volume close only today", fill("V1", 100.0, 4, sell, POSITION_EFFECT::CLOSE_ONLY_TODAY, 4), 24.0},
      {"volume close only today with older", fill("V1", 100.0, 5, sell, POSITION_EFFECT::CLOSE_ONLY_TODAY, 4), 27.0},
      {"turnover open", fill("T1", 4000.0, 2), 8.0},
      {"turnover close", fill("T1", 100.0, 4, sell, POSITION_EFFECT::CLOSE, 1), 50.0},
      {"turnover close today", fill("T1", 100.0, 4, sell, POSITION_EFFECT::CLOSE_TODAY, 1), 50.0},
      {"turnover close only today", fill("T2", 100.0, 4, sell, POSITION_EFFECT::CLOSE_ONLY_TODAY, 4), 40.0},
      {"turnover close only today pays today's part", fill("T2", 100.0, 5, sell, POSITION_EFFECT::CLOSE_ONLY_TODAY, 4),
       40.0},
      {"fee texts by turnover", fill("TX", 100.0, 4, sell, POSITION_EFFECT::CLOSE, 1), 50.0},
      {"fee texts by volume", fill("VX", 4000.0, 5, sell, POSITION_EFFECT::CLOSE, 2), 21.0},
  };
  FutureCommission single(1);
  FutureCommission triple(3);
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DOUBLE_EQ(single.get_commission(c.trade), c.commission);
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
    EXPECT_DOUBLE_EQ(decider.get_commission(fill("IF2401", 4000.0, 3)), c.commission);
    const host::Dict& values = decider.cal_styles.at("IF").values;
    if (c.values.contains("open_cost")) {
      EXPECT_EQ(values.at("open_position_fee"), c.values.at("open_cost"));
    }
    EXPECT_EQ(run.proxy->instruments("IF2401")->attribute("open_position_fee"), host::Value(5));
  }
}

TEST_F(FutureCommissionTest, LookupFillsADefaultStyleUnderTheVariety) {
  add_future("IF2401", "按手数", 5, 5, 5);
  FutureCommission decider(1);
  EXPECT_DOUBLE_EQ(decider.get_commission(fill("IF2401", 4000.0, 3)), 15.0);
  ASSERT_TRUE(decider.cal_styles.contains("IF"));
  EXPECT_TRUE(decider.cal_styles.at("IF").values.empty());
}

TEST_F(FutureCommissionTest, Failures) {
  add_future("IF2401", "按手数", "five", 5, 5);
  FutureCommission decider(1);
  EXPECT_THROW(decider.get_commission(fill("IF9999", 4000.0, 3)), host::Error);
  EXPECT_TRUE(decider.cal_styles.empty());
  decider.set_symbol_cal_style(PerShare({{"close_cost", 1}}, "IF", "FUTURE"));
  try {
    decider.get_commission(fill("IF2401", 4000.0, 3));
    FAIL() << "no error";
  } catch (const host::Error& error) {
    EXPECT_EQ(error.kind(), host::ErrorKind::ValueError);
    EXPECT_STREQ(error.what(), "could not convert string to float: 'five'");
  }
  EXPECT_EQ(decider.cal_styles.at("IF").values.at("close_position_fee"), host::Value(1));
}

}  // namespace

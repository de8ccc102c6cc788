/*
 * Checks which sales a tax decider charges and where it gets the instrument type it decides by.
 * The fixture fills a fake data proxy with records of several kinds; a decider then takes a trade,
 * looks up its code through the proxy of the current run and answers a host number, which may be
 * an int or a float. Later tests replace the proxy, its records or its list stamp between calls on
 * one decider, so their steps depend on order.
 */
#include "corvanta/mod/stock/decider/tax.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "host/error.hpp"
#include "support/fake_env.hpp"
#include "support/fake_fills.hpp"

namespace {

using corvanta::mod::stock::decider::BaseTax;
using corvanta::mod::stock::decider::FutureTax;
using corvanta::mod::stock::decider::OptionTax;
using corvanta::mod::stock::decider::StockTax;
using corvanta::mod::stock::model::INSTRUMENT_TYPE;
using test_support::FakeTrade;
using test_support::fill_of;
using ztquant::SIDE;

class TaxTest : public ::testing::Test {
 protected:
  TaxTest() {
    run_.proxy->add_instrument(INSTRUMENT_TYPE::CS, {{"order_book_id", "000001.SZ"}});
    run_.proxy->add_instrument(INSTRUMENT_TYPE::ETF, {{"order_book_id", "510300.SH"}});
    run_.proxy->add_instrument(INSTRUMENT_TYPE::PUBLIC_FUND, {{"order_book_id", "000001.OF"}});
    run_.proxy->add_instrument(INSTRUMENT_TYPE::BOND, {{"order_book_id", "019547.SH"}});
    run_.proxy->add_instrument(INSTRUMENT_TYPE::FUTURE, {{"order_book_id", "IF2401"}});
  }

  // Member initialisers run before the constructor body, so the proxy already exists when the
  // instruments are added. Each test gets its own fixture, and records added by one do not reach
  // the next.
  test_support::FakeEnv run_{{.broker = true}};
};

TEST_F(TaxTest, OnlyStockSalesPay) {
  struct Case {
    std::string name;
    FakeTrade trade;
    host::Number tax;
  };
  // No tax is the int 0; a stock sale's tax is a float, also of nothing.
  std::vector<Case> cases{
      {"stock sale", fill_of("000001.SZ", 10.0, 1000, SIDE::SELL), 10.0},
      {"stock purchase", fill_of("000001.SZ", 10.0, 1000, SIDE::BUY), 0},
      {"stock sale of nothing", fill_of("000001.SZ", 10.0, 0, SIDE::SELL), 0.0},
      {"exchange fund sale", fill_of("510300.SH", 4.0, 1000, SIDE::SELL), 0},
      {"public fund sale", fill_of("000001.OF", 1.0, 1000, SIDE::SELL), 0},
      {"bond sale", fill_of("019547.SH", 100.0, 10, SIDE::SELL), 0},
      {"futures sale", fill_of("IF2401", 4000.0, 1, SIDE::SELL), 0},
  };
  StockTax decider;
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    host::Number tax = decider.get_tax(c.trade);
    EXPECT_DOUBLE_EQ(tax.to_double(), c.tax.to_double());
    // The doubles of 0 and 0.0 are equal, so the kind of number needs its own check.
    EXPECT_EQ(tax.is_int(), c.tax.is_int());
  }
}

TEST_F(TaxTest, RateIsKeptAndReadAtEveryCall) {
  EXPECT_DOUBLE_EQ(StockTax(std::nullopt).rate, 0.001);
  StockTax free(0.0);
  EXPECT_EQ(free.get_tax(fill_of("000001.SZ", 10.0, 1000, SIDE::SELL)), 0.0);
  StockTax decider;
  // The rate is a plain member that the next call uses: 0.001 becomes 0.002, so 10.0 * 1000 gives
  // 20.0 and, through cal_tax, 12.5 * 200 gives 5.0.
  decider.rate *= 2;
  EXPECT_DOUBLE_EQ(decider.get_tax(fill_of("000001.SZ", 10.0, 1000, SIDE::SELL)).to_double(), 20.0);
  EXPECT_DOUBLE_EQ(decider.cal_tax("000001.SZ", 12.5, 200, SIDE::SELL).to_double(), 5.0);
}

TEST_F(TaxTest, UnknownInstrumentFailsAlsoForPurchases) {
  StockTax decider;
  // A purchase of a known stock costs 0, so the throw shows that the code is looked up before the
  // side can settle the answer.
  EXPECT_THROW(decider.get_tax(fill_of("999999.SZ", 10.0, 100, SIDE::BUY)), host::Error);
}

// One decider serves a run after another: each run's records decide, and a code the run
// does not know yet is asked for again once it does.
TEST_F(TaxTest, TypesComeFromTheCurrentRunsRecords) {
  StockTax decider;
  const FakeTrade sale = fill_of("000001.SZ", 10.0, 1000, SIDE::SELL);
  EXPECT_DOUBLE_EQ(decider.get_tax(sale).to_double(), 10.0);

  auto next_run = std::make_shared<test_support::FakeDataProxy>();
  // The same code is now a public fund. A type remembered from the first run would still give
  // 10.0.
  next_run->add_instrument(INSTRUMENT_TYPE::PUBLIC_FUND, {{"order_book_id", "000001.SZ"}});
  corvanta::mod::stock::data::install_data_proxy(run_.env, next_run);
  EXPECT_EQ(decider.get_tax(sale), 0);

  const FakeTrade listed_later = fill_of("600000.SH", 10.0, 100, SIDE::SELL);
  // The failed lookup must leave nothing behind, or the record added next would not be found.
  EXPECT_THROW(decider.get_tax(listed_later), host::Error);
  next_run->add_instrument(INSTRUMENT_TYPE::CS, {{"order_book_id", "600000.SH"}});
  EXPECT_DOUBLE_EQ(decider.get_tax(listed_later).to_double(), 1.0);
}

// Within a run the types are kept while the proxy answers from one instrument list: a
// new list is read afresh, and a proxy that names none is asked at every fill.
TEST_F(TaxTest, TypesFollowTheProxysInstrumentList) {
  StockTax decider;
  const FakeTrade sale = fill_of("000001.SZ", 10.0, 1000, SIDE::SELL);
  auto relist = [&](INSTRUMENT_TYPE type) { run_.proxy->add_instrument(type, {{"order_book_id", "000001.SZ"}}); };
  EXPECT_DOUBLE_EQ(decider.get_tax(sale).to_double(), 10.0);
  // No stamp is set yet, so the new record has to take effect at the very next call.
  relist(INSTRUMENT_TYPE::ETF);
  EXPECT_EQ(decider.get_tax(sale), 0) << "no list named: asked again";

  run_.proxy->list_stamp = std::make_shared<int>(1);
  relist(INSTRUMENT_TYPE::CS);
  EXPECT_DOUBLE_EQ(decider.get_tax(sale).to_double(), 10.0);
  const int calls = run_.proxy->instruments_calls;
  // The record changes under an unchanged stamp: the decider must go on answering for CS, and
  // without another call to the proxy, which the counter proves.
  relist(INSTRUMENT_TYPE::ETF);
  EXPECT_DOUBLE_EQ(decider.get_tax(sale).to_double(), 10.0) << "the same list: kept";
  EXPECT_EQ(run_.proxy->instruments_calls, calls);
  run_.proxy->list_stamp = std::make_shared<int>(2);
  EXPECT_EQ(decider.get_tax(sale), 0) << "a new list: read afresh";
}

TEST_F(TaxTest, FuturesAndOptionsPayNothing) {
  // With a rate of 0.5 a charged sale would cost 500, so the 0 does not come from the rate. The
  // unknown code does not throw either, unlike with StockTax.
  FutureTax future(0.5);
  OptionTax option(0.5);
  FakeTrade unknown = fill_of("999999.SZ", 10.0, 100, SIDE::SELL);
  EXPECT_EQ(future.get_tax(unknown), 0);
  EXPECT_TRUE(future.get_tax(unknown).is_int());
  EXPECT_EQ(option.get_tax(unknown), 0);
  EXPECT_TRUE(option.get_tax(unknown).is_int());
  EXPECT_EQ(future.rate, 0.5);
  EXPECT_EQ(FutureTax().rate, 0.0);
  static_assert(std::is_abstract_v<BaseTax>);
}

}  // namespace

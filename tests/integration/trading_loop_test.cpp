// Two trading days through the engine's bus, matcher and accounts with the system's own
// records, deciders, positions, bar map, price board, portfolio and benchmark account,
// over a fake data proxy; every figure is worked out by hand in the comments.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "corvanta/mod/stock/account_model/refbook.hpp"
#include "corvanta/mod/stock/bar.hpp"
#include "corvanta/mod/stock/order.hpp"
#include "corvanta/mod/stock/portfolio.hpp"
#include "corvanta/mod/stock/strategy_api.hpp"
#include "corvanta/mod/stock/trade.hpp"
#include "host/json.hpp"
#include "host/value.hpp"
#include "support/expect_error.hpp"
#include "support/fake_data_proxy.hpp"
#include "support/fake_services.hpp"
#include "support/system_trading_run.hpp"
#include "ztquant/environment.hpp"
#include "ztquant/events.hpp"

namespace {

using corvanta::mod::stock::Portfolio;
using corvanta::mod::stock::account_model::RefBook;
using corvanta::mod::stock::account_model::StockAccount;
using corvanta::mod::stock::model::INSTRUMENT_TYPE;
using ztquant::EVENT;
using ztquant::FuturesAccount;
using ztquant::ORDER_STATUS;
using ztquant::POSITION_EFFECT;
using ztquant::SIDE;

constexpr const char* kStock = "000001.SZ";
constexpr const char* kIndex = "000300.SH";
constexpr const char* kFuture = "IF2401";

// Settle prices of the day by code; bars are read through the proxy, not from here.
class SettleSource final : public test_support::FakeDataSource {
 public:
  double get_settle_price(const corvanta::mod::stock::model::Instrument& instrument,
                          host::Timestamp /*date*/) const override {
    return settle.at(instrument.order_book_id());
  }
  std::map<std::string, double> settle;
};

struct DayBar {
  double open;
  double close;
  double settle = std::nan("");
  double volume = 1e6;
  // The bar's range: its open and close unless given.
  double low = std::nan("");
  double high = std::nan("");
  // 10% around the open unless given.
  double high_limit = std::nan("");
};

// One run: the environment, the engine's pieces, a portfolio of a stock and a futures
// account of 1,000,000 each (2,000,000 units) and a benchmark account of 2,000,000.
class TradingRun {
 public:
  explicit TradingRun(
      ztquant::SimulationBroker::Matching matching = ztquant::SimulationBroker::Matching::CURRENT_BAR_CLOSE,
      const std::string& frequency = "1d")
      : env(ztquant::Environment::create(host::Dict{
            {"base", host::Dict{{"frequency", host::Value(frequency)}, {"benchmark", kIndex}, {"run_type", "b"}}}})) {
    corvanta::mod::stock::data::install_data_proxy(env, proxy);
    proxy->set_data_source(source);
    env.data_source = source;
    proxy->add_instrument(INSTRUMENT_TYPE::CS, {{"order_book_id", kStock}, {"symbol", "平安银行"}});
    proxy->add_instrument(INSTRUMENT_TYPE::INDX, {{"order_book_id", kIndex}, {"symbol", "沪深300"}});
    proxy->add_instrument(INSTRUMENT_TYPE::FUTURE, {{"order_book_id", kFuture},
                                                    {"symbol", "IF2401"},
                                                    {"contract_multiplier", 300},
                                                    {"margin_rate", 0.12},
                                                    {"underlying_symbol", "IF"},
                                                    {"futures_variety_code", "IF"},
                                                    {"account_type", "BY_MONEY"},
                                                    {"open_position_fee", 0.000023},
                                                    {"close_position_fee", 0.000023},
                                                    {"close_today_position_fee", 0.00069}});
    broker = test_support::install_trading_run(frequency, matching);
    accounts = std::make_shared<ztquant::AccountMap>();
    for (const char* name : {"STOCK", "FUTURE"}) {
      (*accounts)[name] = env.get_account_model(name)(1000000.0, env.get_position_model(name)());
    }
    portfolio = std::make_shared<Portfolio>(host::Timestamp::of(2024, 1, 2), 1.0, 2000000.0, accounts);
    env.portfolio = portfolio;
    benchmark = RefBook::model()(2000000.0, env.get_position_model("STOCK")());
  }
  ~TradingRun() { ztquant::Environment::del_instance(); }
  TradingRun(const TradingRun&) = delete;
  TradingRun& operator=(const TradingRun&) = delete;

  void set_day(host::Timestamp day, const std::map<std::string, DayBar>& bars) {
    day_ = day;
    for (const auto& [code, bar] : bars) {
      auto or_else = [](double given, double otherwise) { return std::isnan(given) ? otherwise : given; };
      host::Dict fields{{"open", bar.open},
                        {"close", bar.close},
                        {"high", or_else(bar.high, std::max(bar.open, bar.close))},
                        {"low", or_else(bar.low, std::min(bar.open, bar.close))},
                        {"volume", bar.volume},
                        {"high_limit", or_else(bar.high_limit, bar.open * 1.1)},
                        {"low_limit", bar.open * 0.9},
                        {"settle", bar.settle}};
      proxy->set_bar(code, "1d",
                     std::make_shared<corvanta::mod::stock::BarObject>(proxy->instruments(code),
                                                                       test_support::make_record(fields)));
      if (!std::isnan(bar.settle)) source->settle[code] = bar.settle;
    }
  }

  // The start of the day, then its one bar; the clocks and the bar map move with each
  // event, and a daily bar map gives the day's bar all day.
  void open_day() {
    start_day();
    bar_of_day();
  }
  void start_day() {
    publish(EVENT::PRE_BEFORE_TRADING, day_.with_time(9, 0));
    publish(EVENT::BEFORE_TRADING, day_.with_time(9, 0));
    publish(EVENT::POST_BEFORE_TRADING, day_.with_time(9, 0));
  }
  void bar_of_day() {
    publish(EVENT::PRE_BAR, day_.with_time(15, 0));
    publish(EVENT::BAR, day_.with_time(15, 0));
  }
  void settle_day() { publish(EVENT::SETTLEMENT, day_.with_time(15, 15)); }

  ztquant::OrderPtr order(const std::string& code, double quantity, ztquant::PriceStyle style = {}) {
    auto placed = portfolio->order(code, quantity, style);
    return placed.empty() ? nullptr : std::dynamic_pointer_cast<ztquant::EngineOrder>(placed.back());
  }

  StockAccount& stock() { return dynamic_cast<StockAccount&>(accounts->at("STOCK")); }
  FuturesAccount& future() { return dynamic_cast<FuturesAccount&>(accounts->at("FUTURE")); }
  RefBook& refbook() { return dynamic_cast<RefBook&>(*benchmark); }

  // What each fill carried, noted as it was published.
  struct Fill {
    std::string order_book_id;
    double commission;
    double tax;
    host::Number close_today_amount;
  };
  std::vector<Fill> trades;

  std::shared_ptr<test_support::FakeDataProxy> proxy = std::make_shared<test_support::FakeDataProxy>();
  std::shared_ptr<SettleSource> source = std::make_shared<SettleSource>();
  ztquant::Environment& env;
  std::shared_ptr<ztquant::SimulationBroker> broker;
  std::shared_ptr<ztquant::AccountMap> accounts;
  std::shared_ptr<Portfolio> portfolio;
  std::shared_ptr<ztquant::AbstractAccount> benchmark;

 private:
  void publish(EVENT type, host::Timestamp at) { test_support::publish_at(env, type, at); }
  host::Timestamp day_;
};

const host::Timestamp kDay1 = host::Timestamp::of(2024, 1, 2);
const host::Timestamp kDay2 = host::Timestamp::of(2024, 1, 3);

// Day 1: buy 10,000 shares at the close 10.5 (fee 26.25), a refused sale of shares bought
// today, a refused purchase beyond the cash and one beyond it with its fee, and 2
// contracts opened long at 3520 (margin 3520 × 2 × 300 × 0.12 = 253,440, fee
// 3520 × 600 × 0.000023 = 48.576); settle at 3530.
void run_day1(TradingRun& run) {
  run.set_day(kDay1, {{kStock, {10.0, 10.5}}, {kIndex, {3500, 3550}}, {kFuture, {3510, 3520, 3530}}});
  run.open_day();

  auto bought = run.order(kStock, 10000);
  ASSERT_EQ(bought->status(), ORDER_STATUS::FILLED);
  EXPECT_DOUBLE_EQ(run.stock().cash(), 1000000 - 105000 - 26.25);

  auto oversold = run.order(kStock, -100);
  EXPECT_EQ(oversold->status(), ORDER_STATUS::REJECTED);
  EXPECT_EQ(oversold->message(), "Order Rejected: not enough sellable shares of 000001.SZ to sell 100, 0 sellable.");

  auto overspent = run.order(kStock, 100000);
  EXPECT_EQ(overspent->status(), ORDER_STATUS::REJECTED);
  EXPECT_EQ(overspent->message(),
            "Order Rejected: not enough cash to buy 100000 000001.SZ: needs 1050262.50, 894973.75 available.");
  // 85,235 × 10.5 = 894,967.5 is free, but not with its fee, 223.741875.
  auto short_of_fee = run.order(kStock, 85235);
  EXPECT_EQ(short_of_fee->status(), ORDER_STATUS::REJECTED);
  EXPECT_EQ(short_of_fee->message(),
            "Order Rejected: not enough cash to buy 85235 000001.SZ: needs 895191.24, 894973.75 available.");
  EXPECT_EQ(run.stock().frozen_cash(), 0);
  EXPECT_DOUBLE_EQ(run.stock().cash(), 894973.75);
  EXPECT_EQ(run.stock().stock_positions().typed().at(kStock).held_quantity(), 10000);

  auto opened = run.order(kFuture, 2);
  ASSERT_EQ(opened->status(), ORDER_STATUS::FILLED);
  EXPECT_EQ(opened->offset_flag(), POSITION_EFFECT::OPEN);
  EXPECT_DOUBLE_EQ(run.future().margin(), 253440);
  EXPECT_DOUBLE_EQ(run.future().total_cash(), 1000000 - 253440 - 48.576);

  run.settle_day();
  // The day's profit at the settle price, (3530 − 3520) × 600 = 6,000, less the margin the
  // roll adds, (3530 − 3520) × 600 × 0.12 = 720, goes into cash.
  EXPECT_DOUBLE_EQ(run.future().margin(), 254160);
  EXPECT_NEAR(run.future().total_cash(), 746511.424 + 5280, 1e-6);
  // The stock is valued at the close once settled: 894,973.75 + 105,000.
  EXPECT_DOUBLE_EQ(run.stock().total_value(), 999973.75);
  EXPECT_EQ(run.stock().stock_positions().typed().at(kStock).sellable_quantity(), 10000);
}

// Day 2: sell the 10,000 shares at the close 11 (fee 27.5, tax 110); close the 2 contracts
// at 3550 (margin 254,160 back, profit (3550 − 3530) × 600 = 12,000, fee 48.99); open one
// contract and close it today (fees 24.495 and 3550 × 300 × 0.00069 = 734.85).
void run_day2(TradingRun& run) {
  run.set_day(kDay2, {{kStock, {10.6, 11.0}}, {kIndex, {3560, 3580}}, {kFuture, {3540, 3550, 3545}}});
  run.open_day();

  ASSERT_EQ(run.order(kStock, -10000)->status(), ORDER_STATUS::FILLED);
  auto closed = run.order(kFuture, -2);
  ASSERT_EQ(closed->status(), ORDER_STATUS::FILLED);
  EXPECT_EQ(closed->offset_flag(), POSITION_EFFECT::CLOSE);
  ASSERT_EQ(run.order(kFuture, 1)->status(), ORDER_STATUS::FILLED);
  auto today_close =
      run.broker->submit_order(run.future(), kFuture, 1, SIDE::SELL, {}, POSITION_EFFECT::CLOSE_ONLY_TODAY);
  ASSERT_EQ(today_close->status(), ORDER_STATUS::FILLED);
  ASSERT_FALSE(run.trades.empty());
  EXPECT_EQ(run.trades.back().close_today_amount, 1);
  EXPECT_NEAR(run.trades.back().commission, 734.85, 1e-9);
  run.settle_day();
}

struct EndFigures {
  double stock_cash;
  double future_cash;
  double total_value;
  std::string state;
};

EndFigures end_of(TradingRun& run) {
  return {run.stock().cash(), run.future().total_cash(), run.portfolio->total_value(), run.portfolio->get_state()};
}

void keep_trades(TradingRun& run) {
  run.env.event_bus.add_listener(EVENT::TRADE, [&run](ztquant::Event& event) {
    const auto* trade = event.get<const ztquant::AbstractTrade>("trade");
    run.trades.push_back({trade->order_book_id(), trade->commission(), trade->tax(), trade->close_today_amount()});
  });
}

TEST(TradingLoopTest, TwoDaysBookFromOrderToPortfolio) {
  TradingRun run;
  keep_trades(run);
  run_day1(run);
  // Stock 999,973.75; futures 751,791.424 + 254,160 margin, valued at the settle price
  // 3530 as the settlement left them, not at the board's last price (3510, the open).
  EXPECT_NEAR(run.future().total_value(), 1005951.424, 1e-6);
  EXPECT_NEAR(run.portfolio->total_value(), 2005925.174, 1e-6);
  EXPECT_NEAR(run.portfolio->unit_net_value(), 2005925.174 / 2e6, 1e-12);
  const double day1_pnl = run.portfolio->daily_pnl();
  EXPECT_EQ(run.portfolio->positions().keys(), (std::vector<std::string>{kStock, kFuture}));
  // The benchmark account spent its cash at the first close, 3550: 563 units, 1,350 left.
  auto& benchmark_position = run.refbook().stock_positions().typed().at(kIndex);
  EXPECT_EQ(benchmark_position.held_quantity(), 563);
  EXPECT_DOUBLE_EQ(run.refbook().total_cash(), 1350);

  run_day2(run);
  // The day began where the last one ended: 999,973.75 + 751,791.424 + 254,160.
  EXPECT_NEAR(run.portfolio->static_unit_net_value(), 2005925.174 / 2e6, 1e-12);
  EXPECT_DOUBLE_EQ(run.stock().cash(), 894973.75 + 110000 - 137.5);
  EXPECT_NEAR(run.future().total_cash(), 751791.424 + 254160 + 12000 - 48.99 - 24.495 - 734.85, 1e-6);
  EXPECT_NEAR(run.future().margin(), 0, 1e-9);
  EXPECT_NEAR(run.portfolio->total_value(), 1004836.25 + 1017143.089, 1e-6);
  EXPECT_NEAR(run.portfolio->pnl(), 21979.339, 1e-6);
  EXPECT_NEAR(run.portfolio->total_returns(), 21979.339 / 2e6, 1e-12);
  EXPECT_NEAR(run.portfolio->daily_pnl(), 2021979.339 - 2005925.174, 1e-6);
  EXPECT_NEAR(run.portfolio->daily_returns(), 2021979.339 / 2005925.174 - 1, 1e-12);
  // The days' figures add up to the run's.
  EXPECT_NEAR(day1_pnl + run.portfolio->daily_pnl(), run.portfolio->pnl(), 1e-6);
  EXPECT_EQ(run.stock().stock_positions().typed().at(kStock).held_quantity(), 0);
  // The benchmark account bought once: 563 × 3580 + 1,350.
  EXPECT_EQ(benchmark_position.held_quantity(), 563);
  EXPECT_DOUBLE_EQ(run.refbook().total_value(), 563 * 3580.0 + 1350);
  EXPECT_EQ(run.trades.size(), 6u);
}

// Once a day has begun a position is valued at the price board's last price, not at the
// close it was settled at the day before.
TEST(TradingLoopTest, PositionsAreValuedAtTheDaysPricesDuringTheDay) {
  TradingRun run;
  run.set_day(kDay1, {{kStock, {10.0, 10.5}}});
  run.open_day();
  run.order(kStock, 10000);
  run.settle_day();
  EXPECT_DOUBLE_EQ(run.stock().market_value(), 105000);
  run.set_day(kDay2, {{kStock, {10.6, 11.0}}});
  run.open_day();
  const double last = run.env.price_board->get_last_price(kStock);
  ASSERT_NE(last, 10.5);
  EXPECT_DOUBLE_EQ(run.stock().market_value(), 10000 * last);
  run.settle_day();
  EXPECT_DOUBLE_EQ(run.stock().market_value(), 110000);
}

TEST(TradingLoopTest, SavingAndRestoringBetweenTheDaysGivesTheSameEnd) {
  EndFigures straight;
  std::string saved;
  {
    TradingRun run;
    keep_trades(run);
    run_day1(run);
    saved = run.portfolio->get_state();
    run_day2(run);
    straight = end_of(run);
  }
  TradingRun resumed;
  keep_trades(resumed);
  resumed.portfolio->set_state(saved);
  run_day2(resumed);
  const EndFigures again = end_of(resumed);
  EXPECT_DOUBLE_EQ(again.stock_cash, straight.stock_cash);
  EXPECT_DOUBLE_EQ(again.future_cash, straight.future_cash);
  EXPECT_DOUBLE_EQ(again.total_value, straight.total_value);
  EXPECT_EQ(again.state, straight.state);
}

// A futures account's record that fails to restore leaves the account as it was: its
// cash was written first, and the positions before the failing one stayed restored.
TEST(TradingLoopTest, AFuturesRecordThatFailsToRestoreChangesNothing) {
  TradingRun run;
  run_day1(run);
  const std::string state = run.future().get_state().py_repr();
  const host::Value bad = host::json_loads(
      R"({"positions": {"IF2401": {"order_book_id": "IF2401"}}, "total_cash": 5.0, "frozen_cash": 0.0})");
  EXPECT_THROW(run.future().set_state(bad), host::Error);
  EXPECT_EQ(run.future().get_state().py_repr(), state);
}

// A futures order of an endless or uncountable quantity is refused, where it placed
// nothing and said nothing.
TEST(TradingLoopTest, AFuturesOrderOfNoCountableQuantityIsRefused) {
  TradingRun run;
  run.set_day(kDay1, {{kFuture, {3510, 3520, 3530}}});
  run.open_day();
  for (double quantity : {std::numeric_limits<double>::infinity(), -1e19, 1e300}) {
    EXPECT_THROW(run.portfolio->order(kFuture, quantity, {}), host::Error) << quantity;
  }
}

// An account asked directly for another account's instrument refuses it: the stock
// account would have bought the contract as shares, at its full price with a stock's fee.
TEST(TradingLoopTest, AnAccountRefusesAnotherAccountsInstrument) {
  TradingRun run;
  run.set_day(kDay1, {{kStock, {10.0, 10.5}}, {kFuture, {3510, 3520, 3530}}});
  run.open_day();
  struct Case {
    ztquant::AbstractAccount& account;
    const char* code;
    const char* message;
  };
  const Case cases[] = {
      {run.stock(), kFuture, "Order Rejected: IF2401 is traded in the FUTURE account, not the STOCK account."},
      {run.future(), kStock, "Order Rejected: 000001.SZ is traded in the STOCK account, not the FUTURE account."},
  };
  for (const Case& each : cases) {
    auto placed = each.account.order(each.code, 2, {}, false);
    ASSERT_EQ(placed.size(), 1u) << each.code;
    auto order = std::dynamic_pointer_cast<ztquant::EngineOrder>(placed.back());
    EXPECT_EQ(order->status(), ORDER_STATUS::REJECTED) << each.code;
    EXPECT_EQ(order->message(), each.message);
  }
  EXPECT_EQ(run.stock().cash(), 1000000);
  EXPECT_EQ(run.future().total_cash(), 1000000);
  EXPECT_TRUE(run.trades.empty());
}

// The account type read for a named instrument list holds while the list does; a new
// list is read again.
TEST(TradingLoopTest, TheAccountTypeIsReadAgainForANewInstrumentList) {
  TradingRun run;
  run.proxy->list_stamp = std::make_shared<int>(1);
  run.set_day(kDay1, {{kFuture, {3510, 3520, 3530}}});
  run.open_day();
  auto bought = [&] {
    auto placed = run.stock().order(kFuture, 2, {}, false);
    return std::dynamic_pointer_cast<ztquant::EngineOrder>(placed.back());
  };
  const std::string refused = "Order Rejected: IF2401 is traded in the FUTURE account, not the STOCK account.";
  EXPECT_EQ(bought()->message(), refused);
  run.proxy->add_instrument(INSTRUMENT_TYPE::CS, {{"order_book_id", kFuture}, {"symbol", kFuture}});
  EXPECT_EQ(bought()->message(), refused);
  run.proxy->list_stamp = std::make_shared<int>(2);
  EXPECT_EQ(bought()->status(), ORDER_STATUS::FILLED);
}

// A kind that names no account of the run is left to the account asked, as it was.
TEST(TradingLoopTest, AnInstrumentOfNoAccountIsLeftToTheAccountAsked) {
  TradingRun run;
  run.proxy->add_instrument(INSTRUMENT_TYPE::BOND_FUTURES, {{"order_book_id", "T2403"},
                                                            {"symbol", "T2403"},
                                                            {"contract_multiplier", 10000},
                                                            {"margin_rate", 0.02},
                                                            {"underlying_symbol", "T"},
                                                            {"futures_variety_code", "T"},
                                                            {"account_type", "BY_MONEY"},
                                                            {"open_position_fee", 0.000023},
                                                            {"close_position_fee", 0.000023},
                                                            {"close_today_position_fee", 0.0}});
  run.set_day(kDay1, {{"T2403", {100.0, 100.5}}});
  run.open_day();
  EXPECT_THROW(run.portfolio->order("T2403", 1, {}), host::Error);
  auto placed = run.future().order("T2403", 1, {}, false);
  ASSERT_EQ(placed.size(), 1u);
  EXPECT_EQ(std::dynamic_pointer_cast<ztquant::EngineOrder>(placed.back())->status(), ORDER_STATUS::FILLED);
}
TEST(MatcherTest, LimitOrdersWaitForTheBarToCrossTheirLimitAndLapseAtTheSettlement) {
  TradingRun run;
  run.set_day(kDay1, {{kStock, {10.0, 10.5, std::nan(""), 1e6, 9.8}}});
  run.open_day();
  auto waiting = run.order(kStock, 1000, {9.5});
  EXPECT_EQ(waiting->status(), ORDER_STATUS::ACTIVE);
  EXPECT_EQ(run.broker->get_open_orders(kStock).size(), 1u);
  EXPECT_DOUBLE_EQ(run.stock().frozen_cash(), 9500);
  // A limit purchase that would freeze more than the free cash is refused at once.
  auto beyond = run.order(kStock, 200000, {9.5});
  EXPECT_EQ(beyond->status(), ORDER_STATUS::REJECTED);
  EXPECT_EQ(beyond->message(),
            "Order Rejected: not enough cash to buy 200000 000001.SZ: needs 1900000.00, 990500.00 available.");
  EXPECT_DOUBLE_EQ(run.stock().frozen_cash(), 9500);
  // The bar's low 9.8 traded before the order: placed after the bar, a limit of 9.9
  // waits, where it once dealt at 9.9, below the close it was placed at.
  auto crossing = run.order(kStock, 1000, {9.9});
  EXPECT_EQ(crossing->status(), ORDER_STATUS::ACTIVE);
  EXPECT_DOUBLE_EQ(run.stock().frozen_cash(), 9500 + 9900);
  run.settle_day();
  EXPECT_EQ(crossing->status(), ORDER_STATUS::CANCELLED);
  EXPECT_EQ(waiting->status(), ORDER_STATUS::CANCELLED);
  EXPECT_TRUE(run.broker->get_open_orders(kStock).empty());
  EXPECT_EQ(run.stock().frozen_cash(), 0);
}

// The real-time synchronisation's cash: the synced frozen cash counts as held by orders the
// account did not see placed, so that a purchase placed before gives back only what it
// held itself when it ends, and the frozen cash stays the sum of what is held.
TEST(MatcherTest, SyncedCashKeepsWhatAWaitingPurchaseHolds) {
  TradingRun run;
  run.set_day(kDay1, {{kStock, {10.0, 10.5, std::nan(""), 1e6, 9.8}}});
  run.open_day();
  auto waiting = run.order(kStock, 1000, {9.5});
  EXPECT_DOUBLE_EQ(run.stock().frozen_cash(), 9500);
  run.stock().sync_cash(20000, 12000);
  EXPECT_DOUBLE_EQ(run.stock().total_cash(), 20000);
  EXPECT_DOUBLE_EQ(run.stock().cash(), 8000);
  run.settle_day();
  EXPECT_EQ(waiting->status(), ORDER_STATUS::CANCELLED);
  EXPECT_DOUBLE_EQ(run.stock().frozen_cash(), 12000 - 9500);
  EXPECT_DOUBLE_EQ(run.stock().cash(), 20000 - 2500);
}

double deal_price(const ztquant::OrderPtr& order) {
  return std::dynamic_pointer_cast<corvanta::mod::stock::Order>(order)->avg_price().to_double();
}

// An order deals only on a bar that trades after it: placed before the day's bar it waits
// for it, and then the bar's range may reach its limit; placed after the day's settlement
// it waits for the next day's bar, where it once dealt at the settled day's close.
TEST(MatcherTest, OrdersPlacedBeforeTheBarOrAfterTheSettlementWaitForTheNextBar) {
  TradingRun run;
  run.set_day(kDay1, {{kStock, {10.0, 10.5, std::nan(""), 1e6, 9.8}}});
  run.start_day();
  auto morning_market = run.order(kStock, 1000);
  auto morning_limit = run.order(kStock, 1000, {9.9});
  EXPECT_EQ(morning_market->status(), ORDER_STATUS::ACTIVE);
  EXPECT_EQ(morning_limit->status(), ORDER_STATUS::ACTIVE);
  run.bar_of_day();
  EXPECT_EQ(morning_market->status(), ORDER_STATUS::FILLED);
  EXPECT_EQ(deal_price(morning_market), 10.5);
  // The bar traded down to 9.8 after the order: it deals at its limit.
  EXPECT_EQ(morning_limit->status(), ORDER_STATUS::FILLED);
  EXPECT_EQ(deal_price(morning_limit), 9.9);
  run.settle_day();
  auto evening = run.order(kStock, 1000);
  EXPECT_EQ(evening->status(), ORDER_STATUS::ACTIVE);
  run.set_day(kDay2, {{kStock, {10.6, 11.0}}});
  run.open_day();
  EXPECT_EQ(evening->status(), ORDER_STATUS::FILLED);
  EXPECT_EQ(deal_price(evening), 11.0);
}

// While the matcher walks the waiting orders, those it has not reached are still open: a
// trade's listener saw none waiting, and a futures position's closable count, read from
// the open orders, took in a close beyond what it held.
TEST(MatcherTest, OrdersTheMatcherHasNotReachedYetAreStillOpen) {
  TradingRun run;
  run.set_day(kDay1, {{kStock, {10.0, 10.5}}});
  run.start_day();
  run.order(kStock, 100);
  run.order(kStock, 200);
  std::vector<size_t> waiting_at_trades;
  run.env.event_bus.add_listener(
      EVENT::TRADE, [&](ztquant::Event&) { waiting_at_trades.push_back(run.broker->get_open_orders(kStock).size()); });
  run.bar_of_day();
  EXPECT_EQ(waiting_at_trades, (std::vector<size_t>{1, 0}));
}

// Matching at the next open, a limit order placed after a bar waits for the next one as a
// market order does, where it once dealt at once at the current close. The day's end
// then cancels only the limit orders that have met a bar: it once cancelled this one
// before any bar could deal it, so that no limit order of a daily run ever filled.
TEST(MatcherTest, NextOpenMatchingDealsLimitOrdersOnTheNextBarToo) {
  TradingRun run(ztquant::SimulationBroker::Matching::NEXT_BAR_OPEN);
  run.set_day(kDay1, {{kStock, {10.0, 10.5}}});
  run.open_day();
  auto reached = run.order(kStock, 1000, {10.6});
  auto missed = run.order(kStock, 1000, {9.0});
  EXPECT_EQ(reached->status(), ORDER_STATUS::ACTIVE);
  run.settle_day();
  EXPECT_EQ(reached->status(), ORDER_STATUS::ACTIVE);
  EXPECT_EQ(missed->status(), ORDER_STATUS::ACTIVE);
  run.set_day(kDay2, {{kStock, {10.2, 10.8}}});
  run.open_day();
  EXPECT_EQ(reached->status(), ORDER_STATUS::FILLED);
  EXPECT_EQ(deal_price(reached), 10.2);
  EXPECT_EQ(missed->status(), ORDER_STATUS::ACTIVE);
  run.settle_day();
  EXPECT_EQ(missed->status(), ORDER_STATUS::CANCELLED);
  EXPECT_EQ(run.stock().frozen_cash(), 0);
}

// A run ends with every order in a final state: a market order waiting for an open after
// the last day is cancelled, and what it froze comes back.
TEST(MatcherTest, TheRunsEndCancelsWhatStillWaits) {
  TradingRun run(ztquant::SimulationBroker::Matching::NEXT_BAR_OPEN);
  run.set_day(kDay1, {{kStock, {10.0, 10.5}}});
  run.open_day();
  auto waiting = run.order(kStock, 1000);
  run.settle_day();
  EXPECT_EQ(waiting->status(), ORDER_STATUS::ACTIVE);
  run.broker->end_run();
  EXPECT_EQ(waiting->status(), ORDER_STATUS::CANCELLED);
  EXPECT_EQ(waiting->message(), "Order Cancelled: the run ended before the order of 000001.SZ filled.");
  EXPECT_EQ(run.stock().frozen_cash(), 0);
  EXPECT_TRUE(run.broker->get_open_orders(kStock).empty());
}

// An order placed while the run's end cancels (by a listener of a cancellation, as a
// strategy's on_order is) is refused: it once stayed open after the run, holding cash.
TEST(MatcherTest, AnOrderPlacedAsTheRunEndsIsRefused) {
  TradingRun run(ztquant::SimulationBroker::Matching::NEXT_BAR_OPEN);
  run.set_day(kDay1, {{kStock, {10.0, 10.5}}});
  run.open_day();
  run.order(kStock, 1000);
  run.settle_day();
  ztquant::OrderPtr again;
  run.env.event_bus.add_listener(EVENT::ORDER_CANCELLATION_PASS, [&](ztquant::Event&) {
    if (!again) again = run.order(kStock, 1000);
    return false;
  });
  run.broker->end_run();
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->status(), ORDER_STATUS::REJECTED);
  EXPECT_EQ(again->message(), "Order Rejected: the run has ended; no order of 000001.SZ is taken.");
  EXPECT_TRUE(run.broker->get_open_orders(kStock).empty());
  EXPECT_EQ(run.stock().frozen_cash(), 0);
}

// A limit purchase that deals at once, below its limit, needs only what it pays: 95,000
// at a limit of 10.6 would hold 1,007,000, more than the cash, but deals at the close
// 10.5 for 997,500 and a fee of 249.375.
TEST(MatcherTest, ALimitPurchaseThatDealsAtOnceNeedsOnlyWhatItPays) {
  TradingRun run;
  run.set_day(kDay1, {{kStock, {10.0, 10.5}}});
  run.open_day();
  auto bought = run.order(kStock, 95000, {10.6});
  EXPECT_EQ(bought->status(), ORDER_STATUS::FILLED);
  EXPECT_DOUBLE_EQ(run.stock().cash(), 1000000 - 997500 - 249.375);
  EXPECT_EQ(run.stock().frozen_cash(), 0);
}

// A purchase far beyond the cash, refused, gives back exactly what it held: the cash that
// a waiting order holds is still held, and one of no finite value leaves no NaN behind.
TEST(MatcherTest, ARefusedPurchaseOfAnyQuantityLeavesWhatOthersHold) {
  for (double quantity : {1e19, 1e308}) {
    TradingRun run;
    run.set_day(kDay1, {{kStock, {10.0, 10.5}}});
    run.open_day();
    auto waiting = run.order(kStock, 100, {6.085});
    EXPECT_EQ(waiting->status(), ORDER_STATUS::ACTIVE);
    EXPECT_DOUBLE_EQ(run.stock().frozen_cash(), 608.5);
    auto beyond = run.order(kStock, quantity);
    EXPECT_EQ(beyond->status(), ORDER_STATUS::REJECTED) << quantity;
    EXPECT_NE(beyond->message().find(", 999391.50 available."), std::string::npos) << beyond->message();
    EXPECT_DOUBLE_EQ(run.stock().frozen_cash(), 608.5) << quantity;
    EXPECT_DOUBLE_EQ(run.stock().cash(), 1000000 - 608.5) << quantity;
    run.settle_day();
    EXPECT_EQ(waiting->status(), ORDER_STATUS::CANCELLED);
    EXPECT_EQ(run.stock().frozen_cash(), 0) << quantity;
    EXPECT_EQ(run.stock().cash(), 1000000) << quantity;
  }
}

TEST(MatcherTest, MarketOrdersThatCannotDealAreRejectedWithTheReason) {
  struct Case {
    std::string name;
    DayBar bar;
    double quantity;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"suspended",
       {10.0, 10.5, std::nan(""), 0},
       100,
       "Order Rejected: 000001.SZ is suspended, there is no price to trade at."},
      {"at the upper limit",
       {10.0, 11.0, std::nan(""), 1e6, std::nan(""), std::nan(""), 11.0},
       100,
       "Order Rejected: 000001.SZ stands at its upper price limit 11.0, no buying."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TradingRun run;
    run.set_day(kDay1, {{kStock, c.bar}});
    run.open_day();
    auto refused = run.order(kStock, c.quantity);
    EXPECT_EQ(refused->status(), ORDER_STATUS::REJECTED);
    EXPECT_EQ(refused->message(), c.message);
    EXPECT_EQ(run.stock().total_cash(), 1000000);
    EXPECT_EQ(run.stock().frozen_cash(), 0);
  }
  TradingRun run;
  run.set_day(kDay1, {{kStock, {10.0, 10.5}}});
  run.open_day();
  auto nothing = run.broker->submit_order(run.stock(), kStock, 0, SIDE::BUY, {}, std::nullopt);
  EXPECT_EQ(nothing->message(), "Order Rejected: the quantity of an order of 000001.SZ must be above 0, not 0.");
  EXPECT_TRUE(run.order(kStock, 0, {}) == nullptr);
}

// In a minute run a stock without a bar at the minute is suspended only where its daily
// bar says so: one that trades that day has no minute bar there, and the reason says that.
TEST(MatcherTest, AMinuteWithoutABarIsNoSuspensionOfAStockThatTradesThatDay) {
  struct Case {
    std::string name;
    host::Dict daily;
    std::string message;
  };
  const double day = static_cast<double>(kDay1.ns());
  const double day_before = static_cast<double>(host::Timestamp::of(2023, 12, 29).ns());
  const std::string no_bar = "Order Rejected: 000001.SZ has no minute bar at 15:00, there is no price to trade at.";
  const std::string suspended = "Order Rejected: 000001.SZ is suspended, there is no price to trade at.";
  const std::vector<Case> cases = {
      {"trades that day", {{"trade_date", day}, {"volume", 1e6}, {"is_paused", 0.0}}, no_bar},
      {"a daily bar without the flag", {{"trade_date", day}, {"volume", 1e6}}, no_bar},
      {"suspended that day", {{"trade_date", day}, {"volume", 0.0}, {"is_paused", 1.0}}, suspended},
      {"flagged suspended with volume", {{"trade_date", day}, {"volume", 1e6}, {"is_paused", 1.0}}, suspended},
      {"no daily bar that day", {{"trade_date", day_before}, {"volume", 1e6}, {"is_paused", 0.0}}, suspended},
      {"a daily bar of no date", {{"volume", 1e6}}, suspended},
      {"a date of no time", {{"trade_date", 1e300}, {"volume", 1e6}}, suspended},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TradingRun run(ztquant::SimulationBroker::Matching::CURRENT_BAR_CLOSE, "1m");
    run.source->offset_bar = c.daily;
    run.set_day(kDay1, {});
    run.open_day();
    auto refused = run.order(kStock, 100);
    EXPECT_EQ(refused->status(), ORDER_STATUS::REJECTED);
    EXPECT_EQ(refused->message(), c.message);
    EXPECT_EQ(run.stock().frozen_cash(), 0);
  }
}

// An order whose quantity or limit is no number above 0 never stands: a NaN limit froze
// NaN, which refused every later purchase, and a negative one lent the account cash to
// buy beyond what it had.
TEST(MatcherTest, OrdersWhoseTermsAreNoNumbersAboveZeroAreRejected) {
  struct Case {
    std::string name;
    double quantity;
    ztquant::PriceStyle style;
    std::string message;
  };
  const double kInf = std::numeric_limits<double>::infinity();
  const std::vector<Case> cases = {
      {"NaN limit",
       100,
       {std::nan("")},
       "Order Rejected: the limit price of an order of 000001.SZ must be a number above 0, not nan."},
      {"negative limit",
       1000,
       {-1000.0},
       "Order Rejected: the limit price of an order of 000001.SZ must be a number above 0, not -1000.0."},
      {"zero limit",
       100,
       {0.0},
       "Order Rejected: the limit price of an order of 000001.SZ must be a number above 0, not 0.0."},
      {"endless quantity",
       kInf,
       {},
       "Order Rejected: the quantity of an order of 000001.SZ must be a finite number, not inf."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TradingRun run;
    run.set_day(kDay1, {{kStock, {10.0, 10.5}}});
    run.open_day();
    auto refused = run.order(kStock, c.quantity, c.style);
    EXPECT_EQ(refused->status(), ORDER_STATUS::REJECTED);
    EXPECT_EQ(refused->message(), c.message);
    EXPECT_EQ(run.stock().frozen_cash(), 0);
    // The account buys on as before.
    EXPECT_EQ(run.order(kStock, 100)->status(), ORDER_STATUS::FILLED);
    EXPECT_DOUBLE_EQ(run.stock().total_cash(), 1000000 - 1050 - 5);
  }
  // A whole count beyond an int's range stays a float, refused for want of cash.
  TradingRun run;
  run.set_day(kDay1, {{kStock, {10.0, 10.5}}});
  run.open_day();
  auto huge = run.order(kStock, 1e19);
  EXPECT_EQ(huge->status(), ORDER_STATUS::REJECTED);
  EXPECT_EQ(huge->quantity().py_repr(), "1e+19");
}

TEST(MatcherTest, NextOpenMatchingFillsAtTheOpenOfTheNextBar) {
  TradingRun run(ztquant::SimulationBroker::Matching::NEXT_BAR_OPEN);
  run.set_day(kDay1, {{kStock, {10.0, 10.5}}});
  run.open_day();
  auto placed = run.order(kStock, 1000);
  EXPECT_EQ(placed->status(), ORDER_STATUS::ACTIVE);
  run.settle_day();
  EXPECT_EQ(placed->status(), ORDER_STATUS::ACTIVE);
  run.set_day(kDay2, {{kStock, {10.2, 10.8}}});
  run.open_day();
  ASSERT_EQ(placed->status(), ORDER_STATUS::FILLED);
  EXPECT_DOUBLE_EQ(run.stock().total_cash(), 1000000 - 10200 - 5);
  EXPECT_EQ(run.stock().frozen_cash(), 0);
}

// A stock commission that cannot be priced: its per-share cost is a text.
void break_stock_commission(TradingRun& run) {
  auto& model = dynamic_cast<corvanta::run::SystemTradingModel&>(run.broker->trading_model());
  model.stock_commission.set_symbol_cal_style(corvanta::mod::stock::model::PerShare({{"cost", "0.01"}}, "default"));
}

// A fill that fails to be priced books nothing and leaves nothing frozen: the order is
// rejected and the error reaches the caller. Orders waiting behind it wait on.
TEST(MatcherTest, AnOrderWhoseFillFailsIsRejectedAndFreesWhatItFroze) {
  {
    TradingRun run;
    run.set_day(kDay1, {{kStock, {10.0, 10.5}}});
    run.open_day();
    break_stock_commission(run);
    test_support::expect_error([&] { run.order(kStock, 1000); }, host::ErrorKind::TypeError);
    EXPECT_EQ(run.stock().frozen_cash(), 0);
    EXPECT_EQ(run.stock().cash(), 1000000);
    EXPECT_TRUE(run.broker->get_open_orders(kStock).empty());
  }
  TradingRun run(ztquant::SimulationBroker::Matching::NEXT_BAR_OPEN);
  run.set_day(kDay1, {{kStock, {10.0, 10.5}}, {kFuture, {3500, 3500, 3500}}});
  run.open_day();
  auto stock_order = run.order(kStock, 1000);
  auto future_order = run.order(kFuture, 1);
  EXPECT_DOUBLE_EQ(run.stock().frozen_cash(), 10500);
  run.settle_day();
  break_stock_commission(run);
  run.set_day(kDay2, {{kStock, {10.2, 10.8}}, {kFuture, {3510, 3520, 3520}}});
  test_support::expect_error([&] { run.open_day(); }, host::ErrorKind::TypeError);
  EXPECT_EQ(stock_order->status(), ORDER_STATUS::REJECTED);
  EXPECT_EQ(stock_order->message().rfind("Order Rejected: the order of 000001.SZ failed: ", 0), 0u)
      << stock_order->message();
  EXPECT_EQ(run.stock().frozen_cash(), 0);
  EXPECT_TRUE(run.broker->get_open_orders(kStock).empty());
  EXPECT_EQ(future_order->status(), ORDER_STATUS::ACTIVE);
  EXPECT_EQ(run.broker->get_open_orders(kFuture).size(), 1u);
}

// A listener that fails on an order's creation leaves nothing frozen for an order that
// no longer waits; one that fails on its fill leaves the fill booked once.
TEST(MatcherTest, AListenersErrorLeavesTheOrderBookedOnceAndNothingFrozen) {
  struct Case {
    std::string name;
    EVENT failing;
    int64_t held;
    double cash;
  };
  // 1,000 at 10.5 with the minimum fee of 5.
  const std::vector<Case> cases = {{"creation", EVENT::ORDER_CREATION_PASS, 0, 1000000},
                                   {"fill", EVENT::TRADE, 1000, 1000000 - 10500 - 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TradingRun run;
    run.set_day(kDay1, {{kStock, {10.0, 10.5}}});
    run.open_day();
    run.env.event_bus.add_listener(c.failing, [](ztquant::Event&) { throw host::ValueError("a listener fails"); });
    test_support::expect_error([&] { run.order(kStock, 1000); }, host::ErrorKind::ValueError);
    const auto& positions = run.stock().stock_positions().typed();
    EXPECT_EQ(positions.contains(kStock) ? positions.at(kStock).held_quantity() : host::Number(0), c.held);
    EXPECT_EQ(run.stock().frozen_cash(), 0);
    EXPECT_DOUBLE_EQ(run.stock().cash(), c.cash);
    EXPECT_TRUE(run.broker->get_open_orders(kStock).empty());
  }
  // A strategy's own code may throw what is no exception at all.
  TradingRun run;
  run.set_day(kDay1, {{kStock, {10.0, 10.5}}});
  run.open_day();
  run.env.event_bus.add_listener(EVENT::ORDER_CREATION_PASS, [](ztquant::Event&) { throw 42; });
  EXPECT_THROW(run.order(kStock, 1000), int);
  EXPECT_EQ(run.stock().frozen_cash(), 0);
}

const host::Timestamp kDay3 = host::Timestamp::of(2024, 1, 4);
const host::Timestamp kDay4 = host::Timestamp::of(2024, 1, 5);

// 1,000 shares bought on the first day, filled at the second day's open and sold in
// `sales` on the third, to fill at the fourth day's open, which splits them by `shares`.
std::vector<ztquant::OrderPtr> sales_before_a_split(TradingRun& run, double shares, std::vector<double> sales) {
  run.proxy->splits[{kStock, kDay4}] = shares;
  run.set_day(kDay1, {{kStock, {10.0, 10.0}}});
  run.open_day();
  run.order(kStock, 1000);
  run.settle_day();
  run.set_day(kDay2, {{kStock, {10.0, 10.0}}});
  run.open_day();
  run.settle_day();
  run.set_day(kDay3, {{kStock, {10.0, 10.0}}});
  run.open_day();
  std::vector<ztquant::OrderPtr> placed;
  for (double quantity : sales) placed.push_back(run.order(kStock, -quantity));
  run.settle_day();
  run.set_day(kDay4, {{kStock, {5.0, 5.0}}});
  return placed;
}

// A sale waiting overnight for the next open holds shares that a split at that start of
// day multiplies: the split cancels it first, and leaves no share held for it; a sale
// placed when the cancellation is told is of the shares after the split.
TEST(MatcherTest, ASplitCancelsTheSalesWaitingForTheNextOpen) {
  TradingRun run(ztquant::SimulationBroker::Matching::NEXT_BAR_OPEN);
  auto sale = sales_before_a_split(run, 2.0, {1000}).front();
  ASSERT_EQ(sale->status(), ORDER_STATUS::ACTIVE);
  // Told of the cancellation, the strategy sells again what it holds: the shares after
  // the split.
  ztquant::OrderPtr again;
  run.env.event_bus.add_listener(EVENT::ORDER_CANCELLATION_PASS, [&](ztquant::Event&) {
    if (!again)
      again = run.order(kStock, -run.stock().stock_positions().typed().at(kStock).held_quantity().to_double());
  });
  run.open_day();
  EXPECT_EQ(sale->status(), ORDER_STATUS::CANCELLED);
  EXPECT_EQ(sale->message(), "Order Cancelled: 000001.SZ splits its shares before the order filled.");
  // The new sale fills at the day's open, and with it every share it held.
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->quantity(), 2000);
  EXPECT_EQ(again->status(), ORDER_STATUS::FILLED);
  const auto& position = run.stock().stock_positions().typed().at(kStock);
  EXPECT_EQ(position.held_quantity(), 0);
  EXPECT_EQ(position.sellable_quantity(), 0);
  EXPECT_TRUE(run.broker->get_open_orders(kStock).empty());
}

// Every cancellation of a split is told, when a listener fails on one and when the split
// itself fails; the error goes on.
TEST(MatcherTest, ASplitTellsEveryCancellationWhateverFails) {
  struct Case {
    std::string name;
    double shares;
    bool listener_fails;
    host::ErrorKind error;
  };
  const std::vector<Case> cases = {{"a listener fails", 2.0, true, host::ErrorKind::ValueError},
                                   {"the split fails", 0.0, false, host::ErrorKind::ZeroDivisionError}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TradingRun run(ztquant::SimulationBroker::Matching::NEXT_BAR_OPEN);
    auto sales = sales_before_a_split(run, c.shares, {400, 600});
    int told = 0;
    run.env.event_bus.add_listener(EVENT::ORDER_CANCELLATION_PASS, [&](ztquant::Event&) {
      ++told;
      if (c.listener_fails) throw host::ValueError("a listener fails");
    });
    test_support::expect_error([&] { run.open_day(); }, c.error);
    EXPECT_EQ(told, 2);
    for (const auto& sale : sales) EXPECT_EQ(sale->status(), ORDER_STATUS::CANCELLED);
    EXPECT_EQ(run.stock().stock_positions().typed().at(kStock).sellable_quantity(), c.shares == 0 ? 1000 : 2000);
  }
}

// A purchase waiting overnight for the next open is of shares before the split at that
// start of day: it filled its count at the price after it, half the value meant at 2 for
// 1. The split cancels it as it cancels the sales, whether the stock is held or not, and
// gives back its cash; a purchase of a stock that does not split waits on.
TEST(MatcherTest, ASplitCancelsThePurchasesWaitingForTheNextOpen) {
  constexpr const char* kOtherStock = "600000.SH";
  TradingRun run(ztquant::SimulationBroker::Matching::NEXT_BAR_OPEN);
  run.proxy->add_instrument(INSTRUMENT_TYPE::CS, {{"order_book_id", kOtherStock}, {"symbol", "浦发银行"}});
  run.proxy->splits[{kStock, kDay2}] = 2.0;
  run.set_day(kDay1, {{kStock, {10.0, 10.0}}, {kOtherStock, {20.0, 20.0}}});
  run.open_day();
  auto purchase = run.order(kStock, 1000);
  auto other = run.order(kOtherStock, 100);
  ASSERT_EQ(purchase->status(), ORDER_STATUS::ACTIVE);
  run.settle_day();
  run.set_day(kDay2, {{kStock, {5.0, 5.0}}, {kOtherStock, {20.0, 20.0}}});
  run.open_day();
  EXPECT_EQ(purchase->status(), ORDER_STATUS::CANCELLED);
  EXPECT_EQ(purchase->message(), "Order Cancelled: 000001.SZ splits its shares before the order filled.");
  EXPECT_EQ(other->status(), ORDER_STATUS::FILLED);
  EXPECT_EQ(run.stock().frozen_cash(), 0);
  EXPECT_DOUBLE_EQ(run.stock().total_cash(), 1000000 - 2000 - 5);
}

// A close that waits is checked against what is held when it fills: another close may
// have taken the contracts meanwhile. It is rejected and books nothing, where it used to
// be marked filled before the position refused it.
TEST(MatcherTest, AWaitingCloseWhoseContractsWereClosedMeanwhileIsRejected) {
  TradingRun run;
  run.set_day(kDay1, {{kFuture, {3510, 3520, 3530}}});
  run.open_day();
  ASSERT_EQ(run.order(kFuture, 2)->status(), ORDER_STATUS::FILLED);
  auto waiting = run.broker->submit_order(run.future(), kFuture, 2, SIDE::SELL, ztquant::PriceStyle{3600.0},
                                          POSITION_EFFECT::CLOSE);
  ASSERT_EQ(waiting->status(), ORDER_STATUS::ACTIVE);
  auto today = run.broker->submit_order(run.future(), kFuture, 2, SIDE::SELL, {}, POSITION_EFFECT::CLOSE_ONLY_TODAY);
  ASSERT_EQ(today->status(), ORDER_STATUS::FILLED);
  const double cash = run.future().total_cash();
  // A later bar of the day reaches the limit.
  run.set_day(kDay1, {{kFuture, {3600, 3610, 3530, 1e6, 3590, 3620, 4000}}});
  test_support::publish_at(run.env, EVENT::BAR, kDay1.with_time(15, 1));
  EXPECT_EQ(waiting->status(), ORDER_STATUS::REJECTED);
  EXPECT_EQ(waiting->message(), "Order Rejected: not enough closable contracts of IF2401 to close 2, 0 closable.");
  EXPECT_DOUBLE_EQ(run.future().total_cash(), cash);
  EXPECT_TRUE(run.broker->get_open_orders(kFuture).empty());
}

TEST(MatcherTest, TargetOrdersTradeTheDifferenceToTheHolding) {
  TradingRun run;
  run.set_day(kDay1, {{kStock, {10.0, 10.0}}, {kFuture, {3500, 3500, 3500}}});
  run.open_day();
  run.portfolio->order(kStock, 300, {}, true);
  run.portfolio->order(kStock, 500, {}, true);
  EXPECT_EQ(run.stock().stock_positions().typed().at(kStock).held_quantity(), 500);
  EXPECT_TRUE(run.portfolio->order(kStock, 500, {}, true).empty());
  // A target of -1 from a long holding of 2: one sale closes both, one opens short.
  run.order(kFuture, 2);
  auto placed = run.portfolio->order(kFuture, -1, {}, true);
  ASSERT_EQ(placed.size(), 2u);
  EXPECT_EQ(placed[0]->offset_flag(), POSITION_EFFECT::CLOSE);
  EXPECT_EQ(placed[0]->quantity(), 2);
  EXPECT_EQ(placed[1]->offset_flag(), POSITION_EFFECT::OPEN);
  EXPECT_EQ(placed[1]->quantity(), 1);
}

constexpr const char* kLotStock = "600000.SH";
constexpr const char* kLotFund = "510300.SH";

// A run whose stock and fund are traded in lots of 100, beside kStock, whose record names
// no lot; all three at 10.0 to 10.5.
void add_lot_instruments(TradingRun& run) {
  run.proxy->add_instrument(INSTRUMENT_TYPE::CS,
                            {{"order_book_id", kLotStock}, {"symbol", "浦发银行"}, {"round_lot", 100}});
  run.proxy->add_instrument(INSTRUMENT_TYPE::ETF,
                            {{"order_book_id", kLotFund}, {"symbol", "沪深300ETF"}, {"round_lot", 100.0}});
  run.set_day(kDay1, {{kStock, {10.0, 10.5}}, {kLotStock, {10.0, 10.5}}, {kLotFund, {10.0, 10.5}}});
}

// A purchase is brought down to whole round lots of its instrument, and one of less than
// a lot is refused, paying nothing: 150 and 10.5 shares of stocks of lots of 100 were
// booked as asked, and 0.01 of a share paid the minimum fee of 5.
TEST(RoundLotTest, PurchasesAreOfWholeRoundLots) {
  struct Case {
    std::string name;
    const char* code;
    double quantity;
    bool target;
    host::Number bought;  // 0: refused
    std::string message;
  };
  const std::vector<Case> cases = {
      {"odd lot", kLotStock, 150, false, 100, ""},
      {"odd lot of a fund", kLotFund, 250.7, false, 200, ""},
      {"odd target", kLotStock, 150, true, 100, ""},
      {"whole lots", kLotStock, 300, false, 300, ""},
      {"fraction of a lot", kLotStock, 10.5, false, 0,
       "Order Rejected: a purchase of 600000.SH is made in whole round lots of 100: 10.5 shares are less than one "
       "lot."},
      {"fraction of a share", kLotStock, 0.01, false, 0,
       "Order Rejected: a purchase of 600000.SH is made in whole round lots of 100: 0.01 shares are less than one "
       "lot."},
      {"fraction of a fund's lot", kLotFund, 99, false, 0,
       "Order Rejected: a purchase of 510300.SH is made in whole round lots of 100: 99 shares are less than one lot."},
      // A record that names no lot is traded in whole shares.
      {"no lot named", kStock, 10.5, false, 10, ""},
      {"no share", kStock, 0.01, false, 0,
       "Order Rejected: a purchase of 000001.SZ is made in whole round lots of 1: 0.01 shares are less than one lot."},
  };
  // Alike whether the account reads a record at every order or once for a named list.
  for (const bool named : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name + (named ? ", instrument list named" : ""));
      TradingRun run;
      keep_trades(run);
      add_lot_instruments(run);
      if (named) run.proxy->list_stamp = std::make_shared<int>(1);
      run.open_day();
      auto placed = run.portfolio->order(c.code, c.quantity, {}, c.target);
      ASSERT_EQ(placed.size(), 1u);
      auto order = std::dynamic_pointer_cast<ztquant::EngineOrder>(placed.back());
      const auto& positions = run.stock().stock_positions().typed();
      const host::Number held = positions.contains(c.code) ? positions.at(c.code).held_quantity() : host::Number(0);
      EXPECT_EQ(held, c.bought);
      if (c.bought == 0) {
        EXPECT_EQ(order->status(), ORDER_STATUS::REJECTED);
        EXPECT_EQ(order->message(), c.message);
        EXPECT_TRUE(run.trades.empty());
        EXPECT_EQ(run.stock().total_cash(), 1000000);
      } else {
        EXPECT_EQ(order->status(), ORDER_STATUS::FILLED);
        EXPECT_EQ(order->quantity(), c.bought);
        // Each of these pays the minimum fee of 5.
        EXPECT_DOUBLE_EQ(run.stock().total_cash(), 1000000 - c.bought.to_double() * 10.5 - 5);
      }
      EXPECT_EQ(run.stock().frozen_cash(), 0);
    }
  }
}

// The lot read for a named instrument list holds while the list does; a new list is read
// again.
TEST(RoundLotTest, TheLotIsReadAgainForANewInstrumentList) {
  TradingRun run;
  add_lot_instruments(run);
  run.proxy->list_stamp = std::make_shared<int>(1);
  run.open_day();
  auto bought = [&] {
    auto placed = run.portfolio->order(kLotStock, 250, {});
    return std::dynamic_pointer_cast<ztquant::EngineOrder>(placed.back())->quantity();
  };
  EXPECT_EQ(bought(), 200);
  run.proxy->add_instrument(INSTRUMENT_TYPE::CS, {{"order_book_id", kLotStock}, {"round_lot", 50}});
  EXPECT_EQ(bought(), 200);
  run.proxy->list_stamp = std::make_shared<int>(2);
  EXPECT_EQ(bought(), 250);
}

// The matcher takes no odd lot past the account, whoever placed the order; a record's lot
// that is no number above 0 is an error, with nothing held for the order.
TEST(RoundLotTest, OddLotsAndBadLotsDoNotPassTheAccount) {
  TradingRun run;
  add_lot_instruments(run);
  run.proxy->add_instrument(INSTRUMENT_TYPE::CS, {{"order_book_id", "600004.SH"}, {"round_lot", 0}});
  run.set_day(kDay1, {{kLotStock, {10.0, 10.5}}, {"600004.SH", {10.0, 10.5}}});
  run.open_day();
  auto odd = run.broker->submit_order(run.stock(), kLotStock, 150, SIDE::BUY, {}, std::nullopt);
  EXPECT_EQ(odd->status(), ORDER_STATUS::REJECTED);
  EXPECT_EQ(odd->message(),
            "Order Rejected: a purchase of 600000.SH is made in whole round lots of 100: 150 shares are no whole "
            "number of lots.");
  test_support::expect_error([&] { run.order("600004.SH", 100); }, host::ErrorKind::ValueError,
                             "the round lot of '600004.SH' must be a number above 0, not 0");
  EXPECT_EQ(run.stock().frozen_cash(), 0);
  EXPECT_EQ(run.stock().total_cash(), 1000000);
}

// A holding a split left odd is sold whole, odd shares and all, while a purchase of the
// odd part that would round it up is refused.
TEST(RoundLotTest, AnOddHoldingIsSoldWhole) {
  TradingRun run;
  add_lot_instruments(run);
  run.proxy->splits[{kLotStock, kDay2}] = 1.05;
  run.open_day();
  ASSERT_EQ(run.order(kLotStock, 1000)->status(), ORDER_STATUS::FILLED);
  run.settle_day();
  run.set_day(kDay2, {{kLotStock, {10.0, 10.0}}});
  run.open_day();
  const auto& position = run.stock().stock_positions().typed().at(kLotStock);
  ASSERT_EQ(position.held_quantity(), 1050);
  EXPECT_EQ(run.order(kLotStock, 50)->status(), ORDER_STATUS::REJECTED);
  auto sale = run.order(kLotStock, -1050);
  EXPECT_EQ(sale->status(), ORDER_STATUS::FILLED);
  EXPECT_EQ(sale->quantity(), 1050);
  EXPECT_EQ(position.held_quantity(), 0);
}

// A contract closed out before the account's last day has no bar afterwards: the day's
// value of the account does not become NaN for it.
TEST(TradingLoopTest, AFlatPositionWithoutABarAddsNothingToTheValue) {
  TradingRun run;
  run.set_day(kDay1, {{kIndex, {3500, 3550}}, {kFuture, {3510, 3520, 3530}}});
  run.open_day();
  ASSERT_EQ(run.order(kFuture, 1)->status(), ORDER_STATUS::FILLED);
  ASSERT_EQ(run.order(kFuture, -1)->status(), ORDER_STATUS::FILLED);
  run.settle_day();
  const double value = run.future().total_value();
  ASSERT_TRUE(std::isfinite(value));

  run.proxy->bars.erase({kFuture, "1d"});
  run.set_day(kDay2, {{kIndex, {3550, 3560}}});
  run.open_day();
  EXPECT_DOUBLE_EQ(run.future().total_value(), value);
  EXPECT_DOUBLE_EQ(run.portfolio->total_value(), run.stock().total_value() + value);
}

// A closing order of a whole number of contracts given as a float fills as that number;
// a fraction of a contract is refused.
TEST(TradingLoopTest, AFuturesCloseOfAWholeFloatQuantityFills) {
  TradingRun run;
  run.set_day(kDay1, {{kIndex, {3500, 3550}}, {kFuture, {3510, 3520, 3530}}});
  run.open_day();
  ASSERT_EQ(run.order(kFuture, 2)->status(), ORDER_STATUS::FILLED);
  auto closed =
      run.broker->submit_order(run.future(), kFuture, host::Number(1.0), SIDE::SELL, {}, POSITION_EFFECT::CLOSE);
  EXPECT_EQ(closed->status(), ORDER_STATUS::FILLED);
  EXPECT_DOUBLE_EQ(run.future().margin(), 3520 * 300 * 0.12);
  auto half =
      run.broker->submit_order(run.future(), kFuture, host::Number(0.5), SIDE::SELL, {}, POSITION_EFFECT::CLOSE);
  EXPECT_EQ(half->status(), ORDER_STATUS::REJECTED);
  EXPECT_EQ(half->message(), "Order Rejected: futures orders of IF2401 take whole contracts, not 0.5.");
}

// A fill that would carry a position past the count it keeps is refused before anything
// is booked: a second purchase of 2**62 shares threw from the strategy's order after the
// order was marked filled, and its frozen cash stayed frozen for good; a second opening
// of 2**62 contracts was booked, and the position's count overflowed.
TEST(MatcherTest, AFillPastWhatAPositionCountsIsRefusedAndBooksNothing) {
  const double kHalfOfAllInts = 4611686018427387904.0;  // 2**62
  {
    TradingRun run;
    run.set_day(kDay1, {{kStock, {1e-14, 1e-14}}});
    run.open_day();
    ASSERT_EQ(run.order(kStock, kHalfOfAllInts)->status(), ORDER_STATUS::FILLED);
    const double total_cash = run.stock().total_cash();
    auto beyond = run.order(kStock, kHalfOfAllInts);
    EXPECT_EQ(beyond->status(), ORDER_STATUS::REJECTED);
    EXPECT_EQ(beyond->message(),
              "Order Rejected: buying 4611686018427387904 000001.SZ would hold more shares than a position counts, "
              "4611686018427387904 held.");
    EXPECT_EQ(run.stock().frozen_cash(), 0);
    EXPECT_EQ(run.stock().total_cash(), total_cash);
    EXPECT_EQ(run.stock().stock_positions().typed().at(kStock).held_quantity(), host::Number(int64_t{1} << 62));
  }
  TradingRun run;
  run.set_day(kDay1, {{kFuture, {1e-15, 1e-15, 1e-15}}});
  run.open_day();
  ASSERT_EQ(run.order(kFuture, kHalfOfAllInts)->status(), ORDER_STATUS::FILLED);
  const double total_cash = run.future().total_cash();
  const double margin = run.future().margin();
  auto beyond = run.order(kFuture, kHalfOfAllInts);
  EXPECT_EQ(beyond->status(), ORDER_STATUS::REJECTED);
  EXPECT_EQ(beyond->message(),
            "Order Rejected: opening 4611686018427387904 IF2401 would hold more contracts than a position counts, "
            "4611686018427387904 held.");
  EXPECT_EQ(run.future().total_cash(), total_cash);
  EXPECT_EQ(run.future().margin(), margin);
  EXPECT_EQ(run.future().futures_positions().typed().at(kFuture).long_quantity(), int64_t{1} << 62);
}

// Matching at the next open, a sale of shares bought at the day's open fills at the next
// day's open, when they are sellable: it was refused as placed ("0 sellable"). A sale of
// more than the day's start will make sellable is still refused, and so is, matching at
// the close, a sale of shares bought the same day.
TEST(MatcherTest, ANextOpenSaleOfTheDaysPurchaseFillsAtTheNextOpen) {
  TradingRun run(ztquant::SimulationBroker::Matching::NEXT_BAR_OPEN);
  run.set_day(kDay1, {{kStock, {10.0, 10.0}}});
  run.open_day();
  ASSERT_EQ(run.order(kStock, 1000)->status(), ORDER_STATUS::ACTIVE);
  run.settle_day();
  run.set_day(kDay2, {{kStock, {10.2, 10.4}}});
  run.open_day();
  ASSERT_EQ(run.stock().stock_positions().typed().at(kStock).sellable_quantity(), 0);
  auto beyond = run.order(kStock, -1001);
  EXPECT_EQ(beyond->status(), ORDER_STATUS::REJECTED);
  EXPECT_EQ(beyond->message(), "Order Rejected: not enough sellable shares of 000001.SZ to sell 1001, 1000 sellable.");
  auto sale = run.order(kStock, -1000);
  EXPECT_EQ(sale->status(), ORDER_STATUS::ACTIVE);
  run.settle_day();
  run.set_day(kDay3, {{kStock, {10.6, 10.8}}});
  run.open_day();
  ASSERT_EQ(sale->status(), ORDER_STATUS::FILLED);
  EXPECT_EQ(deal_price(sale), 10.6);
  // 1,000 bought at 10.2 (fee 5), sold at 10.6 (fee 5, tax 10.6).
  EXPECT_DOUBLE_EQ(run.stock().total_cash(), 1000000 - 10200 - 5 + 10600 - 5 - 10.6);
  EXPECT_EQ(run.stock().stock_positions().typed().at(kStock).held_quantity(), 0);
}

// A futures close takes today's contracts first: its close-today part, and fee, is what
// it took of them. With 2 carried and 1 opened today, a close of 1 was charged the close
// fee of a carried one, 3600 x 300 x 0.000023 = 24.84, for the one of today it took,
// whose fee is 3600 x 300 x 0.00069 = 745.2.
TEST(TradingLoopTest, AFuturesCloseIsChargedForTheTodaysContractsItTakes) {
  TradingRun run;
  keep_trades(run);
  run.set_day(kDay1, {{kFuture, {3510, 3520, 3530}}});
  run.open_day();
  ASSERT_EQ(run.order(kFuture, 2)->status(), ORDER_STATUS::FILLED);
  run.settle_day();
  run.set_day(kDay2, {{kFuture, {3600, 3600, 3600}}});
  run.open_day();
  ASSERT_EQ(run.order(kFuture, 1)->status(), ORDER_STATUS::FILLED);
  auto closed = run.broker->submit_order(run.future(), kFuture, 1, SIDE::SELL, {}, POSITION_EFFECT::CLOSE);
  ASSERT_EQ(closed->status(), ORDER_STATUS::FILLED);
  EXPECT_EQ(run.trades.back().close_today_amount, 1);
  EXPECT_NEAR(run.trades.back().commission, 745.2, 1e-9);
  const auto& position = run.future().futures_positions().typed().at(kFuture);
  EXPECT_EQ(position.today_closable(SIDE::SELL), 0);
  EXPECT_EQ(position.long_quantity(), 2);
}

// A held contract without a bar on a day is valued at its last settle price: the futures
// account's and the portfolio's market values were NaN.
TEST(TradingLoopTest, AHeldContractWithoutABarIsValuedAtItsLastSettlePrice) {
  TradingRun run;
  run.set_day(kDay1, {{kIndex, {3500, 3550}}, {kFuture, {3510, 3520, 3530}}});
  run.open_day();
  ASSERT_EQ(run.order(kFuture, 1)->status(), ORDER_STATUS::FILLED);
  run.settle_day();
  const double value = run.future().total_value();
  run.proxy->bars.erase({kFuture, "1d"});
  run.set_day(kDay2, {{kIndex, {3550, 3560}}});
  run.open_day();
  EXPECT_DOUBLE_EQ(run.future().market_value(), 3530.0 * 300);
  EXPECT_DOUBLE_EQ(run.portfolio->market_value(), run.stock().market_value() + 3530.0 * 300);
  EXPECT_DOUBLE_EQ(run.future().total_value(), value);
}

// The instrument `code` with its record's de-listing date set to `date`.
void de_list(TradingRun& run, const std::string& code, const char* date) {
  host::Dict fields = run.proxy->instruments(code)->fields();
  fields.set("de_listed_date", date);
  run.proxy->add_instrument(std::make_shared<const corvanta::mod::stock::model::Instrument>(std::move(fields)));
}

// A stock de-listed on day 2 leaves the account at its settlement: 1,000 shares bought at
// day 2's open 10.6 (fee 5) become 1,000 × 11.0, the day's close, in cash, the sale waiting
// for day 3's open is cancelled and the total value does not move.
TEST(DelistingTest, ADelistedStockIsTurnedIntoCashAtItsLastClose) {
  TradingRun run(ztquant::SimulationBroker::Matching::NEXT_BAR_OPEN);
  de_list(run, kStock, "2024-01-03");
  run.set_day(kDay1, {{kStock, {10.0, 10.5}}});
  run.open_day();
  auto bought = run.order(kStock, 1000);
  run.settle_day();
  run.set_day(kDay2, {{kStock, {10.6, 11.0}}});
  run.open_day();
  ASSERT_EQ(bought->status(), ORDER_STATUS::FILLED);
  auto sale = run.order(kStock, -1000);
  ASSERT_EQ(sale->status(), ORDER_STATUS::ACTIVE);
  const double value_at_close = 1000000 - 10600 - 5 + 11000;
  run.settle_day();
  EXPECT_EQ(sale->status(), ORDER_STATUS::CANCELLED);
  EXPECT_EQ(sale->message(), "Order Cancelled: 000001.SZ is de-listed before the order filled.");
  EXPECT_FALSE(run.stock().stock_positions().typed().contains(kStock));
  EXPECT_DOUBLE_EQ(run.stock().total_cash(), value_at_close);
  EXPECT_DOUBLE_EQ(run.stock().total_value(), value_at_close);
  EXPECT_EQ(run.stock().frozen_cash(), 0);
}

// Listed until its date, a stock is held through the settlements before it, and a record
// marked still listed ("0000-00-00") is held for ever.
TEST(DelistingTest, AStockIsHeldUntilItsDelistingDate) {
  for (const char* date : {"2024-01-04", "0000-00-00"}) {
    SCOPED_TRACE(date);
    TradingRun run;
    de_list(run, kStock, date);
    run.set_day(kDay1, {{kStock, {10.0, 10.5}}});
    run.open_day();
    ASSERT_EQ(run.order(kStock, 1000)->status(), ORDER_STATUS::FILLED);
    run.settle_day();
    run.set_day(kDay2, {{kStock, {10.6, 11.0}}});
    run.open_day();
    run.settle_day();
    EXPECT_EQ(run.stock().stock_positions().typed().at(kStock).held_quantity(), 1000);
    EXPECT_DOUBLE_EQ(run.stock().total_cash(), 1000000 - 10500 - 5);
  }
}

// The dates are read again from an instrument list the run renews: a stock the first
// list has still listed is de-listed on day 2 by the second.
TEST(DelistingTest, ARenewedInstrumentListIsReadAgain) {
  TradingRun run;
  run.proxy->list_stamp = std::make_shared<int>(1);
  run.set_day(kDay1, {{kStock, {10.0, 10.5}}});
  run.open_day();
  ASSERT_EQ(run.order(kStock, 1000)->status(), ORDER_STATUS::FILLED);
  run.settle_day();
  de_list(run, kStock, "2024-01-03");
  run.proxy->list_stamp = std::make_shared<int>(2);
  run.set_day(kDay2, {{kStock, {10.6, 11.0}}});
  run.open_day();
  run.settle_day();
  EXPECT_FALSE(run.stock().stock_positions().typed().contains(kStock));
  EXPECT_DOUBLE_EQ(run.stock().total_cash(), 1000000 - 10500 - 5 + 11000);
}

// A contract de-listed on day 2 is closed at that day's settlement at its settle price
// 3545. Opened at day 2's open 3540 (fee 3540 × 300 × 0.000023 = 24.426, margin
// 3540 × 300 × 0.12 = 127,440), it rolls (3545 − 3540) × 300 = 1,500 less the margin
// that adds, 180, and its margin of 127,620 comes back to cash. The order waiting for
// day 3's open is cancelled, and the account's total value does not move.
TEST(DelistingTest, AnExpiredContractIsClosedAtItsLastSettlePrice) {
  TradingRun run(ztquant::SimulationBroker::Matching::NEXT_BAR_OPEN);
  de_list(run, kFuture, "2024-01-03");
  run.set_day(kDay1, {{kFuture, {3510, 3520, 3530}}});
  run.open_day();
  auto opened = run.order(kFuture, 1);
  run.settle_day();
  run.set_day(kDay2, {{kFuture, {3540, 3550, 3545}}});
  run.open_day();
  ASSERT_EQ(opened->status(), ORDER_STATUS::FILLED);
  auto waiting = run.order(kFuture, 1);
  ASSERT_EQ(waiting->status(), ORDER_STATUS::ACTIVE);
  run.settle_day();
  EXPECT_EQ(waiting->status(), ORDER_STATUS::CANCELLED);
  EXPECT_EQ(waiting->message(), "Order Cancelled: IF2401 is de-listed before the order filled.");
  EXPECT_FALSE(run.future().positions().contains(kFuture));
  EXPECT_EQ(run.future().margin(), 0);
  EXPECT_EQ(run.future().frozen_cash(), 0);
  const double cash = 1000000 - 127440 - 24.426 + 1320 + 127620;
  EXPECT_NEAR(run.future().total_cash(), cash, 1e-6);
  EXPECT_NEAR(run.future().total_value(), cash, 1e-6);
}

}  // namespace

// A purchase that leaves the frozen cash a part at a time, no part outweighing what is
// left, leaves it what the open purchases hold: two of 2**60 shares at 1 and one of 300,
// the first cancelled and the second filled in halves down to 1,024 shares, hold
// 1,024 + 300; the sum of 2**61 + 300 had lost the 300's low digits.
TEST(MatcherTest, APurchaseFilledInPartsLeavesWhatTheOthersHold) {
  TradingRun run;
  run.set_day(kDay1, {{kStock, {10.0, 10.5}}});
  run.open_day();
  ztquant::TradingModel& model = run.broker->trading_model();
  StockAccount& account = run.stock();
  auto place = [&](double limit, int64_t quantity) {
    ztquant::OrderPtr order =
        model.create_order(kStock, host::Number(quantity), SIDE::BUY, ztquant::PriceStyle{limit}, std::nullopt, 10.5);
    account.on_order_pending_new(*order);
    order->active();
    return order;
  };
  const int64_t kBig = int64_t{1} << 60;
  ztquant::OrderPtr first = place(1.0, kBig);
  ztquant::OrderPtr second = place(1.0, kBig);
  ztquant::OrderPtr small = place(3.0, 100);
  first->mark_cancelled("cancelled");
  account.on_order_closed(*first);
  while (second->unfilled_quantity() > 1024) {
    auto trade = model.create_trade(*second, 1.0, host::Number(second->unfilled_quantity().as_int() / 2),
                                    host::Number(0), ztquant::Fees{});
    second->fill(*trade);
    account.on_trade(*trade, *second);
  }
  EXPECT_EQ(account.frozen_cash(), 1324);
  small->mark_cancelled("cancelled");
  account.on_order_closed(*small);
  EXPECT_EQ(account.frozen_cash(), 1024);
}

// The strategy API's order, positions and cash work on the portfolio's stock account: a
// market order fills at the close 10.5, a limit order waits below it, a sale of the
// holding fills the next day; cash and positions read the account's own figures.
TEST(StrategyApiTest, OrdersPositionsAndCashAreTheStockAccounts) {
  namespace api = corvanta::mod::stock;
  TradingRun run;
  run.set_day(kDay1, {{kStock, {10.0, 10.5}}});
  run.open_day();
  EXPECT_EQ(api::positions().find(kStock), nullptr);
  EXPECT_EQ(api::cash(), 1000000);

  // 1,000 × 10.5 = 10,500, fee 10,500 × 0.00025 = 2.625, below the least, 5.
  auto bought = api::order(kStock, 1000);
  ASSERT_EQ(bought.size(), 1u);
  EXPECT_EQ(std::dynamic_pointer_cast<ztquant::EngineOrder>(bought[0])->status(), ORDER_STATUS::FILLED);
  EXPECT_DOUBLE_EQ(api::cash(), 1000000 - 10500 - 5);
  ASSERT_NE(api::positions().find(kStock), nullptr);
  EXPECT_EQ(api::positions().find(kStock)->held_quantity(), 1000);

  // A limit of 9.5 waits, holding 100 × 9.5 = 950 of the cash.
  auto waiting = api::order(kStock, 100, 9.5);
  ASSERT_EQ(waiting.size(), 1u);
  EXPECT_EQ(std::dynamic_pointer_cast<ztquant::EngineOrder>(waiting[0])->status(), ORDER_STATUS::ACTIVE);
  EXPECT_DOUBLE_EQ(run.stock().frozen_cash(), 950);
  EXPECT_TRUE(api::order(kStock, 0).empty());
  run.settle_day();

  // Day 2: the 1,000 shares are sellable and sold at the close 11: 11,000, fee 5, tax 11.
  run.set_day(kDay2, {{kStock, {10.8, 11.0}}});
  run.open_day();
  auto sold = api::order(kStock, -api::positions().find(kStock)->held_quantity().to_double());
  ASSERT_EQ(sold.size(), 1u);
  EXPECT_EQ(std::dynamic_pointer_cast<ztquant::EngineOrder>(sold[0])->status(), ORDER_STATUS::FILLED);
  EXPECT_EQ(api::positions().find(kStock)->held_quantity(), 0);
  EXPECT_DOUBLE_EQ(api::cash(), 1000000 - 10500 - 5 + 11000 - 5 - 11);
}

// Without a stock account the strategy API says what the run lacks.
TEST(StrategyApiTest, ARunWithoutAStockAccountIsARuntimeError) {
  TradingRun run;
  auto futures_only = std::make_shared<ztquant::AccountMap>();
  (*futures_only)["FUTURE"] = (*run.accounts)["FUTURE"];
  run.env.portfolio = std::make_shared<Portfolio>(kDay1, 1.0, 1000000.0, futures_only);
  for (const auto& call : std::vector<std::function<void()>>{[] { corvanta::mod::stock::order(kStock, 100); },
                                                             [] { corvanta::mod::stock::cash(); },
                                                             [] { corvanta::mod::stock::positions(); }}) {
    test_support::expect_error(call, host::ErrorKind::RuntimeError,
                               "the strategy trades in the stock account: base.accounts needs a stock entry");
  }
}

// The run hooks on a real run: the result stream's run log and the strategy's order and
// trade callbacks, fed by the engine's bus, the simulation matcher, the stock account and
// the portfolio over a fake data proxy. Every figure is worked out by hand in the comments.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "corvanta/mod/stock/portfolio.hpp"
#include "corvanta/mod/stock/trade.hpp"
#include "corvanta/mod/zentro/api/callshared.hpp"
#include "corvanta/mod/zentro/hookreg.hpp"
#include "corvanta/mod/zentro/kafkasink.hpp"
#include "host/enum_names.hpp"
#include "host/value.hpp"
#include "support/fake_data_proxy.hpp"
#include "support/fake_services.hpp"
#include "support/system_trading_run.hpp"
#include "ztquant/abstract_trade.hpp"
#include "ztquant/api_registry.hpp"
#include "ztquant/environment.hpp"
#include "ztquant/events.hpp"
#include "ztquant/logger.hpp"
#include "ztquant/strategy.hpp"

namespace {

using corvanta::mod::stock::Portfolio;
using corvanta::mod::stock::account_model::StockAccount;
using corvanta::mod::stock::model::INSTRUMENT_TYPE;
using corvanta::mod::zentro::HookReg;
using corvanta::mod::zentro::KafkaSink;
using host::Dict;
using host::List;
using host::Value;
using ztquant::EVENT;
using ztquant::ORDER_STATUS;

constexpr const char* kStock = "000001.SZ";

const List kCalendar = Value::list({"20240102", "20240103", "20240104", "20240105"}).as_list();

host::Timestamp day_of(int index) { return host::Timestamp::of(2024, 1, 2 + index); }

// One run of four trading days over a stock account of 1,000,000 (the whole portfolio),
// the run log captured. Each day has one daily bar whose open is its close, so that the
// last price is the close all day.
class StockRun {
 public:
  StockRun()
      : env(ztquant::Environment::create(
            Dict{{"base", Dict{{"frequency", "1d"}, {"run_type", "b"}, {"trading_calendar", kCalendar}}}})) {
    corvanta::mod::stock::data::install_data_proxy(env, proxy);
    proxy->set_data_source(source);
    env.data_source = source;
    proxy->add_instrument(INSTRUMENT_TYPE::CS, {{"order_book_id", kStock}, {"symbol", "平安银行"}});
    broker = test_support::install_trading_run("1d");
    accounts = std::make_shared<ztquant::AccountMap>();
    (*accounts)["STOCK"] = env.get_account_model("STOCK")(1000000.0, env.get_position_model("STOCK")());
    env.portfolio = std::make_shared<Portfolio>(day_of(0), 1.0, 1000000.0, accounts);
    portfolio = std::dynamic_pointer_cast<Portfolio>(env.portfolio);
    ztquant::set_log_sink(log);
    env.event_bus.add_listener(EVENT::TRADE, [this](ztquant::Event& event) {
      const auto* trade = event.get<const ztquant::AbstractTrade>("trade");
      trade_ids.push_back(dynamic_cast<const corvanta::mod::stock::Trade&>(*trade).trade_id());
    });
  }
  ~StockRun() {
    ztquant::Environment::del_instance();
    ztquant::reset_loggers();
  }
  StockRun(const StockRun&) = delete;
  StockRun& operator=(const StockRun&) = delete;

  // The day's bar at `price`, the previous close (for the positions' markup) at `pre_close`.
  void open_day(int index, double price, double pre_close, double high_limit = std::nan("")) {
    day_ = day_of(index);
    source->pre_close[kStock] = pre_close;
    const Dict fields{{"open", price},
                      {"close", price},
                      {"high", price},
                      {"low", price},
                      {"volume", 1e6},
                      {"high_limit", std::isnan(high_limit) ? price * 1.1 : high_limit},
                      {"low_limit", price * 0.9}};
    proxy->set_bar(kStock, "1d",
                   std::make_shared<corvanta::mod::stock::BarObject>(proxy->instruments(kStock),
                                                                     test_support::make_record(fields)));
    publish(EVENT::PRE_BEFORE_TRADING, day_.with_time(9, 0));
    publish(EVENT::BEFORE_TRADING, day_.with_time(9, 0));
    publish(EVENT::POST_BEFORE_TRADING, day_.with_time(9, 0));
    publish(EVENT::PRE_BAR, day_.with_time(15, 0));
    publish(EVENT::BAR, day_.with_time(15, 0));
  }
  void settle_day() {
    publish(EVENT::SETTLEMENT, day_.with_time(15, 15));
    publish(EVENT::POST_SETTLEMENT, day_.with_time(15, 15));
  }
  void publish(EVENT type, host::Timestamp at) { test_support::publish_at(env, type, at); }

  ztquant::EngineOrder* order(double quantity, ztquant::PriceStyle style = {}) {
    placed.push_back(portfolio->order(kStock, quantity, style).back());
    return dynamic_cast<ztquant::EngineOrder*>(placed.back().get());
  }

  // The records of the run log, as the engine's user log received them.
  std::vector<Value> records() const {
    std::vector<Value> out;
    for (const auto& record : log->records()) out.push_back(record.message);
    return out;
  }

  std::shared_ptr<test_support::FakeDataProxy> proxy = std::make_shared<test_support::FakeDataProxy>();
  std::shared_ptr<test_support::FakeDataSource> source = std::make_shared<test_support::FakeDataSource>();
  std::shared_ptr<ztquant::CapturingSink> log = std::make_shared<ztquant::CapturingSink>();
  ztquant::Environment& env;
  std::shared_ptr<ztquant::SimulationBroker> broker;
  std::shared_ptr<ztquant::AccountMap> accounts;
  std::shared_ptr<Portfolio> portfolio;
  std::vector<std::shared_ptr<ztquant::AbstractOrder>> placed;
  std::vector<int64_t> trade_ids;

 private:
  host::Timestamp day_;
};

// Records compare key by key in order; numbers of one kind compare to 1e-9, so that
// hand-written decimals meet the run's sums.
void expect_same(const Value& actual, const Value& expected, const std::string& path) {
  SCOPED_TRACE(path);
  if (expected.is_float() && actual.is_float()) {
    EXPECT_NEAR(actual.to_double(), expected.to_double(), 1e-9);
  } else if (expected.is_dict() && actual.is_dict()) {
    ASSERT_EQ(actual.as_dict().keys(), expected.as_dict().keys());
    for (const auto& [key, value] : expected.as_dict()) expect_same(actual.at(key), value, path + "." + key);
  } else if (expected.is_list() && actual.is_list()) {
    ASSERT_EQ(actual.as_list().size(), expected.as_list().size());
    for (size_t i = 0; i < expected.as_list().size(); ++i) {
      expect_same(actual.as_list()[i], expected.as_list()[i], path + "[" + std::to_string(i) + "]");
    }
  } else {
    EXPECT_EQ(actual.py_repr(), expected.py_repr());
  }
}

Dict summary(double progress, double value, double cash) {
  return Dict{{"progress", progress}, {"portfolio_value", value}, {"ending_cash", cash}, {"pnl", value - 1000000.0}};
}

Dict snapshot(List trades, Dict positions, const Dict& figures) {
  Dict out{{"tradelogs", std::move(trades)}, {"positions", std::move(positions)}};
  for (const auto& [key, value] : figures) out.set(key, value);
  return out;
}

// A fill's row: `quantity` signed, the tax as its cost on a sale.
Value trade_row(const StockRun& run, size_t fill, int day, double price, int quantity, double commission,
                double tax) {
  return Dict{{"symbol_ty", "CUSTOM"},
              {"dt", day_of(day).with_time(15, 0)},
              {"order_id", run.trade_ids.at(fill)},
              {"asset_code", kStock},
              {"trade_price", price},
              {"commissions", commission},
              {"trade_amount", quantity},
              {"trade_value", price * quantity},
              {"operation_type", quantity > 0 ? "BUY" : "SALE"},
              {"cost", quantity > 0 ? Value(host::None) : Value(tax)}};
}

Dict holding(double avg_price, double price, int quantity, double pre_close) {
  return Dict{{kStock, List{Dict{{"symbol_ty", "CUSTOM"},
                                 {"asset_code", kStock},
                                 {"profit_and_loss", quantity * (price - avg_price)},
                                 {"avg_price", avg_price},
                                 {"close_price", price},
                                 {"pos_amount", quantity},
                                 {"pos_value", quantity * price},
                                 {"pos_type", "STOCK"},
                                 {"markup", (price - pre_close) / pre_close}}}}};
}

const Value kRefusedSale("Order Rejected: not enough sellable shares of 000001.SZ to sell 2000, 1000 sellable.");

void record(const Dict& values) { ztquant::strategy_api().call("record", {}, values); }

// The four days, the strategy trading and recording:
// 1. at 10 it buys 1,000 (fee the minimum 5, average 10.005) and records signal 1;
// 2. at 10.5 it does nothing;
// 3. at 11 a sale of 2,000 is refused, the 1,000 are sold (fee 5, tax 11) and it
//    records signal 2, then n 3;
// 4. at 10.8 it buys 100 (fee 5, average 10.85), records signal 3 and, as JSON text,
//    levels [1, 2].
void run_four_days(StockRun& run) {
  run.publish(EVENT::POST_SYSTEM_INIT, day_of(0));
  run.publish(EVENT::POST_USER_INIT, day_of(0));
  run.open_day(0, 10.0, 8.0);
  ASSERT_EQ(run.order(1000)->status(), ORDER_STATUS::FILLED);
  record({{"signal", 1}});
  run.settle_day();
  run.open_day(1, 10.5, 10.0);
  run.settle_day();
  run.open_day(2, 11.0, 10.5);
  ASSERT_EQ(run.order(-2000)->status(), ORDER_STATUS::REJECTED);
  ASSERT_EQ(run.order(-1000)->status(), ORDER_STATUS::FILLED);
  record({{"signal", 2}});
  record({{"n", 3}});
  run.settle_day();
  run.open_day(3, 10.8, 11.0);
  ASSERT_EQ(run.order(100)->status(), ORDER_STATUS::FILLED);
  record({{"signal", 3}});
  ztquant::strategy_api().call("record_json", {}, Dict{{"levels", Value::list({1, 2})}});
  run.settle_day();
}

class RunLogTest : public ::testing::Test {
 protected:
  void SetUp() override { corvanta::mod::zentro::api::export_api(); }
};

TEST_F(RunLogTest, FourDaysWriteSnapshotsSummariesAndRecordedValuesInOrder) {
  StockRun run;
  KafkaSink sink(run.env, EVENT::POST_SETTLEMENT);
  sink.register_event();
  run_four_days(run);
  ASSERT_EQ(run.trade_ids.size(), 3u);

  // Cash: 1,000,000 − 10,005 = 989,995; + 11,000 − 16 = 1,000,979; − 1,085 = 999,894.
  const Dict day1 = summary(0.25, 989995 + 10000, 989995);
  const Dict day2 = summary(0.5, 989995 + 10500, 989995);
  const Dict day3 = summary(0.75, 1000979, 1000979);
  const Dict day4 = summary(1.0, 999894 + 1080, 999894);
  const std::vector<Value> expected = {
      // Written once the trading length is known: progress 0 / 4.
      snapshot({}, {}, summary(0.0, 1000000, 1000000)),
      day1,
      snapshot({trade_row(run, 0, 0, 10.0, 1000, 5, 0)}, holding(10.005, 10.0, 1000, 8.0), day1),
      Dict{{"signal", 1}},
      // Yesterday's rows are gone; no values were recorded.
      day2,
      snapshot({}, holding(10.005, 10.5, 1000, 10.0), day2),
      // The engine's warning of the refused sale, a line of the shown log.
      kRefusedSale,
      day3,
      // The refused sale leaves no row; the position sold to zero stays without rows.
      snapshot({trade_row(run, 1, 2, 11.0, -1000, 5, 11)}, Dict{{kStock, List{}}}, day3),
      Dict{{"signal", 2}, {"n", 3}},
      day4,
      snapshot({trade_row(run, 2, 3, 10.8, 100, 5, 0)}, holding(10.85, 10.8, 100, 11.0), day4),
      // Only what was recorded since the last record.
      Dict{{"signal", 3}, {"levels", "[1, 2]"}},
  };
  const std::vector<Value> written = run.records();
  ASSERT_EQ(written.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) expect_same(written[i], expected[i], "record " + std::to_string(i));
  EXPECT_TRUE(run.env.record_dict.empty());
}

// Fills written one by one, at once, and recorded values written on the next morning's
// first event instead of the settlement.
TEST_F(RunLogTest, UncollectedFillsAreWrittenAsTheyComeAndValuesOnTheDailyLastEvent) {
  StockRun run;
  KafkaSink sink(run.env, EVENT::PRE_BEFORE_TRADING, false);
  sink.register_event();
  run_four_days(run);

  const Dict day1 = summary(0.25, 989995 + 10000, 989995);
  const Dict day2 = summary(0.5, 989995 + 10500, 989995);
  const Dict day3 = summary(0.75, 1000979, 1000979);
  const Dict day4 = summary(1.0, 999894 + 1080, 999894);
  auto fill = [](Value row) { return Dict{{"tradelogs", List{std::move(row)}}}; };
  const std::vector<Value> expected = {
      snapshot({}, {}, summary(0.0, 1000000, 1000000)),
      fill(trade_row(run, 0, 0, 10.0, 1000, 5, 0)),
      day1,
      snapshot({}, holding(10.005, 10.0, 1000, 8.0), day1),
      Dict{{"signal", 1}},
      day2,
      snapshot({}, holding(10.005, 10.5, 1000, 10.0), day2),
      kRefusedSale,
      fill(trade_row(run, 1, 2, 11.0, -1000, 5, 11)),
      day3,
      snapshot({}, Dict{{kStock, List{}}}, day3),
      Dict{{"signal", 2}, {"n", 3}},
      fill(trade_row(run, 2, 3, 10.8, 100, 5, 0)),
      day4,
      snapshot({}, holding(10.85, 10.8, 100, 11.0), day4),
  };
  const std::vector<Value> written = run.records();
  ASSERT_EQ(written.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) expect_same(written[i], expected[i], "record " + std::to_string(i));
  // The last day's values wait for a morning that never comes.
  expect_same(run.env.record_dict, Dict{{"signal", 3}, {"levels", "[1, 2]"}}, "record_dict");
}

// A context that notes every callback, with what the order and the trade showed.
class NotingContext final : public ztquant::UserContext {
 public:
  std::vector<std::string> calls;
};

std::string order_note(const ztquant::AbstractOrder& order) {
  const auto& engine_order = dynamic_cast<const ztquant::EngineOrder&>(order);
  std::string note = "order " + engine_order.order_book_id() + " " + engine_order.quantity().py_repr() + " " +
                     std::string(host::name_of(*engine_order.status()));
  if (!engine_order.message().empty()) note += ": " + engine_order.message();
  return note;
}

std::string trade_note(const ztquant::AbstractTrade& trade) {
  return "trade " + trade.order_book_id() + " " + trade.last_quantity().py_repr() + " at " +
         Value(trade.last_price()).py_repr();
}

std::shared_ptr<ztquant::UserStrategy> noting_strategy() {
  auto strategy = std::make_shared<ztquant::UserStrategy>();
  strategy->user_context = std::make_shared<NotingContext>();
  strategy->scope.set("on_order", ztquant::OrderCallback([](ztquant::UserContext& context,
                                                            const ztquant::AbstractOrder& order) {
                        dynamic_cast<NotingContext&>(context).calls.push_back(order_note(order));
                      }));
  strategy->scope.set("on_trade", ztquant::TradeCallback([](ztquant::UserContext& context,
                                                            const ztquant::AbstractTrade& trade) {
                        dynamic_cast<NotingContext&>(context).calls.push_back(trade_note(trade));
                      }));
  return strategy;
}

std::vector<std::string>& calls_of(const ztquant::UserStrategy& strategy) {
  return dynamic_cast<NotingContext&>(*strategy.user_context).calls;
}

TEST(StrategyCallbackTest, TheMatchersOrderEventsAndFillsReachTheStrategy) {
  StockRun run;
  HookReg hooks(run.env);
  hooks.register_event();
  run.env.user_strategy = noting_strategy();
  run.publish(EVENT::PRE_STRATEGY_RUN, day_of(0));

  // Day 1 at 10: a fill, a sale refused at creation, a limit order that waits.
  run.open_day(0, 10.0, 10.0);
  run.order(1000);
  run.order(-100);
  run.order(100, {9.0});
  EXPECT_EQ(calls_of(*run.env.user_strategy),
            (std::vector<std::string>{
                "order 000001.SZ 1000 PENDING_NEW",
                "order 000001.SZ 1000 ACTIVE",
                "order 000001.SZ 1000 FILLED",
                "trade 000001.SZ 1000 at 10.0",
                "order 000001.SZ 100 REJECTED: Order Rejected: not enough sellable shares of 000001.SZ to sell 100, "
                "0 sellable.",
                "order 000001.SZ 100 PENDING_NEW",
                "order 000001.SZ 100 ACTIVE",
            }));

  // A new context between two events: the settlement's cancellation and the next day's
  // events reach it, not the old one.
  auto first_context = run.env.user_strategy->user_context;
  run.env.user_strategy->user_context = std::make_shared<NotingContext>();
  run.settle_day();
  // Day 2 at its upper limit 11: the purchase passes creation, then the matcher refuses it.
  run.open_day(1, 11.0, 10.0, 11.0);
  run.order(200);
  EXPECT_EQ(calls_of(*run.env.user_strategy),
            (std::vector<std::string>{
                "order 000001.SZ 100 CANCELLED: Order Cancelled: the trading day ended before the order of 000001.SZ "
                "filled.",
                "order 000001.SZ 200 PENDING_NEW",
                "order 000001.SZ 200 ACTIVE",
                "order 000001.SZ 200 REJECTED: Order Rejected: 000001.SZ stands at its upper price limit 11.0, no "
                "buying.",
            }));
  EXPECT_EQ(dynamic_cast<NotingContext&>(*first_context).calls.size(), 7u);
}

// The callbacks bind behind the listeners already on the bus: by the time the strategy
// hears of a fill, the account has booked it and the result stream has its row.
TEST(StrategyCallbackTest, AFillReachesTheStrategyAfterTheAccountAndTheResultStream) {
  StockRun run;
  KafkaSink sink(run.env, EVENT::POST_SETTLEMENT);
  sink.register_event();
  HookReg hooks(run.env);
  hooks.register_event();
  auto strategy = std::make_shared<ztquant::UserStrategy>();
  std::vector<std::string> seen;
  strategy->scope.set("on_trade", ztquant::TradeCallback([&](ztquant::UserContext&, const ztquant::AbstractTrade&) {
                        const auto& account = dynamic_cast<const StockAccount&>(run.accounts->at("STOCK"));
                        seen.push_back(Value(account.cash()).py_repr() + " " + std::to_string(sink.trade_log().size()));
                      }));
  // An empty function binds nothing: called, it would throw.
  strategy->scope.set("on_order", ztquant::OrderCallback{});
  run.env.user_strategy = strategy;
  run.publish(EVENT::PRE_STRATEGY_RUN, day_of(0));
  run.open_day(0, 10.0, 10.0);
  run.order(1000);
  run.order(500);
  // 1,000,000 − 10,005, then − 5,005.
  EXPECT_EQ(seen, (std::vector<std::string>{"989995.0 1", "984990.0 2"}));
}

}  // namespace

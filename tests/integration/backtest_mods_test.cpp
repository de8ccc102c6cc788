// The run layer's backtest through the system mods over a small store: the benchmark
// account beside the run's portfolio, the summary's benchmark return taken from it, the
// strategy's order and trade callbacks, and the result stream, off unless the
// configuration asks. Every figure is worked out by hand in the comments.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "corvanta/mod/stock/data/dividend_store.hpp"
#include "corvanta/mod/stock/data/instrument_store.hpp"
#include "corvanta/mod/stock/data/swiftfeed.hpp"
#include "corvanta/mod/stock/data/trading_dates_store.hpp"
#include "host/enum_names.hpp"
#include "host/value.hpp"
#include "host/yaml.hpp"
#include "run/backtest_mods.hpp"
#include "run/report.hpp"
#include "run/system_mods.hpp"
#include "support/backtest_store.hpp"
#include "support/expect_error.hpp"
#include "ztquant/abstract_trade.hpp"
#include "ztquant/api_registry.hpp"
#include "ztquant/config.hpp"
#include "ztquant/environment.hpp"
#include "ztquant/logger.hpp"
#include "ztquant/mod_handler.hpp"
#include "ztquant/strategy_loader.hpp"
#include "ztquant/trading_model.hpp"

namespace {

using host::Dict;
using host::Value;
using test_support::at;

constexpr const char* kStock = "000001.SZ";
constexpr const char* kIndex = "000300.SH";
// An index the store lists without a bar.
constexpr const char* kBarlessIndex = "000016.SH";

// Four trading days. The stock closes at 10, 10.5, 11 and 10.8 (each bar flat, limits
// 10% around it); the index at 3300, 3366, 3333 and 3399.
void write_store() {
  static bool written = false;
  if (written) return;
  written = true;
  namespace data = corvanta::mod::stock::data;
  std::string root = test_support::backtest_root();
  std::filesystem::create_directories(root);
  data::write_instruments(root + "/instruments.pk",
                          {test_support::instrument(kStock, "stock"), test_support::instrument(kIndex, "INDX"),
                           test_support::instrument(kBarlessIndex, "INDX")});
  data::write_trading_dates(root + "/trading_dates.bcolz", {at(2), at(3), at(6), at(7)});
  data::write_dividends(root + "/dividends.pk", {}, {}, {});
  test_support::write_rows("daily", kStock, test_support::flat_daily_rows({2, 3, 6, 7}, {10, 10.5, 11, 10.8}));
  test_support::write_rows("daily", kIndex, test_support::flat_daily_rows({2, 3, 6, 7}, {3300, 3366, 3333, 3399}));
  // The index's minutes: two on the first day, one on each of the others.
  auto minute = [](int day, int hour, int minute_of_hour, double close) {
    return std::map<std::string, double>{{"trade_date", test_support::ns_at(day, hour, minute_of_hour)},
                                         {"open", close},
                                         {"high", close},
                                         {"low", close},
                                         {"close", close},
                                         {"volume", 1e4}};
  };
  test_support::write_rows("minute", kIndex,
                           {minute(2, 9, 31, 3300), minute(2, 15, 0, 3310), minute(3, 15, 0, 3366),
                            minute(6, 15, 0, 3333), minute(7, 15, 0, 3399)});
}

// The context of the probe below, noting every callback with what it showed.
class NotingContext final : public ztquant::UserContext {
 public:
  std::vector<std::string> calls;
};

std::shared_ptr<NotingContext>& last_context() {
  static std::shared_ptr<NotingContext> context;
  return context;
}

std::string order_note(const ztquant::AbstractOrder& order) {
  const auto& placed = dynamic_cast<const ztquant::EngineOrder&>(order);
  std::string note = "order " + placed.quantity().py_repr() + " " + std::string(host::name_of(*placed.status()));
  if (!placed.message().empty()) note += ": " + placed.message();
  return note;
}

// On its first bar: a purchase of 1,000 that fills at the close 10 (fee the minimum 5), a
// sale of shares it does not hold, and a limit purchase below the bar that waits until
// the day ends. The callbacks cast the context they get to the one it made.
class Probe final : public ztquant::StrategyProgram {
 public:
  std::shared_ptr<ztquant::UserContext> make_context() override {
    last_context() = std::make_shared<NotingContext>();
    return last_context();
  }
  void define_scope(ztquant::StrategyScope& scope) override {
    scope.set("on_order",
              ztquant::OrderCallback([](ztquant::UserContext& context, const ztquant::AbstractOrder& order) {
                dynamic_cast<NotingContext&>(context).calls.push_back(order_note(order));
              }));
    scope.set("on_trade",
              ztquant::TradeCallback([](ztquant::UserContext& context, const ztquant::AbstractTrade& trade) {
                dynamic_cast<NotingContext&>(context).calls.push_back("trade " + trade.last_quantity().py_repr() +
                                                                      " at " + Value(trade.last_price()).py_repr());
              }));
  }
  void handle_bar(ztquant::UserContext& /*context*/, ztquant::BarMap& /*bar_dict*/) override {
    if (placed_) return;
    placed_ = true;
    ztquant::AbstractAccount& account = ztquant::Environment::get_instance().portfolio->accounts().at("STOCK");
    account.order(kStock, 1000, {}, false);
    account.order(kStock, -100, {}, false);
    account.order(kStock, 100, {9.0}, false);
  }

 private:
  bool placed_ = false;
};

// On its first bar: a purchase of 1,000 and the sale of the same 1,000, each filling at
// the close 10 where the account lets it.
class RoundTrip final : public ztquant::StrategyProgram {
 public:
  std::shared_ptr<ztquant::UserContext> make_context() override { return std::make_shared<ztquant::UserContext>(); }
  void define_scope(ztquant::StrategyScope& /*scope*/) override {}
  void handle_bar(ztquant::UserContext& /*context*/, ztquant::BarMap& /*bar_dict*/) override {
    if (placed_) return;
    placed_ = true;
    ztquant::AbstractAccount& account = ztquant::Environment::get_instance().portfolio->accounts().at("STOCK");
    account.order(kStock, 1000, {}, false);
    account.order(kStock, -1000, {}, false);
  }

 private:
  bool placed_ = false;
};

// Names the index as its benchmark in its init, through the strategy functions the run
// hooks offer, and, when asked, tries again at its first bar, where that is refused.
class BenchmarkChooser final : public ztquant::StrategyProgram {
 public:
  static inline bool again_at_bar = false;
  std::shared_ptr<ztquant::UserContext> make_context() override { return std::make_shared<ztquant::UserContext>(); }
  void define_scope(ztquant::StrategyScope& /*scope*/) override {}
  void init(ztquant::UserContext& /*context*/) override {
    ztquant::strategy_api().call("set_benchmark", host::List{Value(kIndex)}, {});
  }
  void handle_bar(ztquant::UserContext& /*context*/, ztquant::BarMap& /*bar_dict*/) override {
    if (again_at_bar) ztquant::strategy_api().call("set_benchmark", host::List{Value(kStock)}, {});
  }
};

class BacktestModsTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    write_store();
    corvanta::mod::stock::data::SwiftFeed::reset_instance();
    corvanta::run::export_system_api();
    ztquant::StrategyRegistry::instance().add("probe", [] { return std::make_unique<Probe>(); });
    ztquant::StrategyRegistry::instance().add("chooser", [] { return std::make_unique<BenchmarkChooser>(); });
    ztquant::StrategyRegistry::instance().add("round_trip", [] { return std::make_unique<RoundTrip>(); });
  }
  void SetUp() override { ztquant::set_log_sink(log_); }
  void TearDown() override { ztquant::reset_loggers(); }

  // The run's configuration: a stock account of 1,000,000 over the four days, the
  // index as benchmark, `mod` as given.
  static Value config(Dict mod = {}, Value benchmark = Value(kIndex)) {
    return ztquant::parse_config(Dict{{"base", Dict{{"start_date", "2020-01-02"},
                                                    {"end_date", "2020-01-07"},
                                                    {"benchmark", benchmark},
                                                    {"accounts", Dict{{"stock", 1000000.0}}}}},
                                      {"mod", std::move(mod)}});
  }

  // The configuration with one key of "base" set to `value`.
  static Value with_base(const char* key, Value value, Dict mod = {}) {
    Value changed = config(std::move(mod));
    changed["base"][key] = std::move(value);
    return changed;
  }

  // What the result stream wrote (and the shown log's lines routed with it).
  std::vector<Value> stream_records() const {
    std::vector<Value> records;
    for (const auto& record : log_->records()) {
      if (record.logger == "user_normal_log") records.push_back(record.message);
    }
    return records;
  }

  std::shared_ptr<ztquant::CapturingSink> log_ = std::make_shared<ztquant::CapturingSink>();
};

// The benchmark account spends the 1,000,000 at the first close, 3300: 303 units, 100
// left; from then on its portfolio is worth 303 × close + 100, that over the 1,000,000
// units. The run's own portfolio does not count it.
TEST_F(BacktestModsTest, TheBenchmarkAccountBuysTheIndexOnDayOneBesideTheRunsPortfolio) {
  corvanta::run::Backtest run = corvanta::run::run_backtest(config(), "probe");
  ASSERT_TRUE(run.benchmark_unit_values);
  const std::vector<double>& unit_values = *run.benchmark_unit_values;
  const double closes[] = {3300, 3366, 3333, 3399};
  ASSERT_EQ(unit_values.size(), 4u);
  for (size_t day = 0; day < unit_values.size(); ++day) {
    EXPECT_DOUBLE_EQ(unit_values[day], (303 * closes[day] + 100) / 1e6) << "day " << day;
  }
  // 1,000,000 − 5 after buying 1,000 at 10; at the end 989,995 in cash and 1,000 at 10.8.
  EXPECT_DOUBLE_EQ(run.result.at("portfolio").as_list()[0].at("total_value").as_float(), 999995);
  EXPECT_DOUBLE_EQ(run.result.at("summary").at("final_value").as_float(), 989995 + 1000 * 10.8);

  EXPECT_EQ(run.benchmark, kIndex);
  // Without a benchmark there is no account.
  corvanta::run::Backtest alone = corvanta::run::run_backtest(config({}, Value()), "probe");
  EXPECT_FALSE(alone.benchmark_unit_values);
  EXPECT_FALSE(alone.benchmark);
}

// A benchmark that the strategy names in its init is the one the benchmark account
// follows, whatever the configuration named (the stock here, or nothing); elsewhere
// the call is refused.
TEST_F(BacktestModsTest, TheBenchmarkNamedInTheStrategysInitIsTheOneFollowed) {
  const double closes[] = {3300, 3366, 3333, 3399};
  for (const Value& configured : {Value(kStock), Value()}) {
    corvanta::run::Backtest run = corvanta::run::run_backtest(config({}, configured), "chooser");
    ASSERT_TRUE(run.benchmark_unit_values) << configured.py_repr();
    EXPECT_EQ(run.benchmark, kIndex);
    ASSERT_EQ(run.benchmark_unit_values->size(), 4u);
    for (size_t day = 0; day < 4; ++day) {
      EXPECT_DOUBLE_EQ((*run.benchmark_unit_values)[day], (303 * closes[day] + 100) / 1e6) << day;
    }
  }
  BenchmarkChooser::again_at_bar = true;
  test_support::expect_error([] { corvanta::run::run_backtest(config(), "chooser"); }, host::ErrorKind::RuntimeError,
                             "RuntimeError in the strategy's handle_bar on 2020-01-02: set_benchmark cannot be "
                             "called while executing ON_BAR");
  BenchmarkChooser::again_at_bar = false;
}

// What a run's benchmark account followed is that run's alone: neither a run that failed
// after following the index nor one that followed it to the end leaves it to the run
// after it, which follows none, whether its benchmark mod runs or is turned off.
TEST_F(BacktestModsTest, ARunSeesNoneOfTheBenchmarkValuesOfTheRunsBeforeIt) {
  BenchmarkChooser::again_at_bar = true;
  test_support::expect_error([] { corvanta::run::run_backtest(config(), "chooser"); }, host::ErrorKind::RuntimeError);
  BenchmarkChooser::again_at_bar = false;
  for (const Value& after : {config({}, Value()), config({{"sys_benchmark", Dict{{"enabled", false}}}})}) {
    SCOPED_TRACE(after.py_repr());
    corvanta::run::Backtest run = corvanta::run::run_backtest(after, "probe");
    EXPECT_FALSE(run.benchmark_unit_values);
    EXPECT_FALSE(run.benchmark);
    ASSERT_TRUE(corvanta::run::run_backtest(config(), "probe").benchmark_unit_values);
  }
}

// A minute run settles a quarter of an hour after the day's last minute, a time of no
// bar: the benchmark account values its units at the last minute's close. It buys 303
// units at the first minute's close, 3300, and keeps 100. The minutes are the
// benchmark's, also when the strategy names it only in its init.
TEST_F(BacktestModsTest, AMinuteRunValuesTheBenchmarkAtTheDaysLastMinute) {
  for (const Value& configured : {Value(kIndex), Value()}) {
    Value minute_config = config({}, configured);
    minute_config["base"]["frequency"] = Value("1m");
    corvanta::run::Backtest run = corvanta::run::run_backtest(minute_config, "chooser");
    ASSERT_TRUE(run.benchmark_unit_values) << configured.py_repr();
    const double closes[] = {3310, 3366, 3333, 3399};
    ASSERT_EQ(run.benchmark_unit_values->size(), 4u);
    for (size_t day = 0; day < 4; ++day) {
      EXPECT_DOUBLE_EQ((*run.benchmark_unit_values)[day], (303 * closes[day] + 100) / 1e6) << day;
    }
  }
}

// 1,029,997 / 1,000,000 − 1 = 0.029997, 0.03 to four decimals as the measures beside it,
// where the index's closes alone would give 3399 / 3300 − 1 = 3%: the account holds whole
// units and keeps the rest as cash. The printed line names the series it comes from.
TEST_F(BacktestModsTest, TheSummarysBenchmarkReturnIsTheBenchmarkAccounts) {
  Value run_config = config();
  corvanta::run::Backtest run = corvanta::run::run_backtest(run_config, "probe");
  corvanta::run::Report report =
      corvanta::run::make_report(run.result, std::move(run.benchmark_unit_values), run_config, 0.0);
  EXPECT_DOUBLE_EQ(report.summary.at("benchmark_total_returns").as_float(), 0.03);
  EXPECT_NE(
      report.text.find("benchmark return  3.00% (benchmark account: whole units bought at the run's first close)\n"),
      std::string::npos)
      << report.text;
  EXPECT_NE(report.text.find(" (daily closes of 000300.SH from the run's first day)\n"), std::string::npos)
      << report.text;
  ASSERT_TRUE(report.benchmark_unit_values);
  EXPECT_EQ(report.benchmark_unit_values->size(), 4u);

  // Without a benchmark, with one that never has a close to buy at, and with one whose
  // cash buys no unit (1,000 of an index at 3,300), there is no benchmark return: its cash
  // alone stays where it began.
  for (const Value& without :
       {config({}, Value()), config({}, Value(kBarlessIndex)), with_base("accounts", Dict{{"stock", 1000.0}})}) {
    SCOPED_TRACE(without.at("base").py_repr());
    run = corvanta::run::run_backtest(without, "probe");
    report = corvanta::run::make_report(run.result, std::move(run.benchmark_unit_values), without, 0.0);
    EXPECT_TRUE(report.summary.at("benchmark_total_returns").is_none());
    EXPECT_NE(report.text.find("benchmark return  n/a"), std::string::npos) << report.text;
    EXPECT_FALSE(report.benchmark_unit_values);
  }
}

TEST_F(BacktestModsTest, TheStrategysOrderAndTradeCallbacksSeeTheMatchersEvents) {
  const corvanta::run::Backtest run = corvanta::run::run_backtest(config(), "probe");
  EXPECT_EQ(last_context()->calls,
            (std::vector<std::string>{
                "order 1000 PENDING_NEW",
                "order 1000 ACTIVE",
                "order 1000 FILLED",
                "trade 1000 at 10.0",
                "order 100 REJECTED: Order Rejected: not enough sellable shares of 000001.SZ to sell 100, 0 sellable.",
                "order 100 PENDING_NEW",
                "order 100 ACTIVE",
                "order 100 CANCELLED: Order Cancelled: the trading day ended before the order of 000001.SZ filled.",
            }));
  // The result records the refused order, dated, and not the cancelled one.
  const host::List& rejections = run.result.at("rejections").as_list();
  ASSERT_EQ(rejections.size(), 1u);
  EXPECT_EQ(
      rejections[0],
      Value(Dict{{"datetime", "2020-01-02 15:00:00"},
                 {"order_book_id", kStock},
                 {"side", "SELL"},
                 {"quantity", 100.0},
                 {"reason", "Order Rejected: not enough sellable shares of 000001.SZ to sell 100, 0 sellable."}}));
}

TEST_F(BacktestModsTest, TheResultStreamRunsOnlyWhenTheConfigurationAsksForIt) {
  struct Case {
    const char* name;
    Dict zentro;
    bool streams;
  } cases[] = {
      {"nothing configured", {}, false},
      {"the simulation service's setting", {{"enabled", true}, {"daily_collect_trade", false}}, true},
      {"the real-time service's setting", {{"enabled", true}, {"enable_kafkasink", false}}, false},
      {"asked for alone", {{"enable_kafkasink", true}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A stream routes the engine's user loggers for the rest of the process.
    ztquant::reset_loggers();
    log_->clear();
    ztquant::set_log_sink(log_);
    corvanta::run::run_backtest(config({{"zentro", c.zentro}}), "probe");
    EXPECT_EQ(!stream_records().empty(), c.streams);
    // The callbacks are bound either way.
    EXPECT_EQ(last_context()->calls.size(), 8u);
  }
}

// The initial snapshot, then each day's summary and snapshot; the first day's holds its
// fill and the stock's position, never the benchmark's. The engine's warnings of the
// refused sale and of the limit order cancelled at the day's end are lines of the shown
// log once the stream routes the engine's user loggers through it.
TEST_F(BacktestModsTest, TheResultStreamRecordsTheRunsMilestones) {
  corvanta::run::run_backtest(config({{"zentro", Dict{{"enable_kafkasink", true}}}}), "probe");
  std::vector<Value> records = stream_records();
  ASSERT_EQ(records.size(), 3u + 2u * 4u);
  auto expect_figures = [](const Value& record, double progress, double value, double cash) {
    EXPECT_EQ(record.at("progress"), Value(progress));
    EXPECT_NEAR(record.at("portfolio_value").as_float(), value, 1e-6);
    EXPECT_NEAR(record.at("ending_cash").as_float(), cash, 1e-6);
    EXPECT_NEAR(record.at("pnl").as_float(), value - 1e6, 1e-6);
  };
  expect_figures(records[0], 0.0, 1e6, 1e6);
  EXPECT_TRUE(records[0].at("tradelogs").as_list().empty());
  EXPECT_TRUE(records[0].at("positions").as_dict().empty());
  EXPECT_EQ(records[1], Value("Order Rejected: not enough sellable shares of 000001.SZ to sell 100, 0 sellable."));
  EXPECT_EQ(records[2], Value("Order Cancelled: the trading day ended before the order of 000001.SZ filled."));
  const double closes[] = {10, 10.5, 11, 10.8};
  for (size_t day = 0; day < 4; ++day) {
    SCOPED_TRACE("day " + std::to_string(day));
    const Value& summary = records[3 + 2 * day];
    const Value& snapshot = records[4 + 2 * day];
    EXPECT_EQ(summary.as_dict().keys(),
              (std::vector<std::string>{"progress", "portfolio_value", "ending_cash", "pnl"}));
    for (const Value* record : {&summary, &snapshot}) {
      expect_figures(*record, (day + 1) / 4.0, 989995 + 1000 * closes[day], 989995);
    }
    EXPECT_EQ(snapshot.at("positions").as_dict().keys(), std::vector<std::string>{kStock});
    EXPECT_EQ(snapshot.at("tradelogs").as_list().size(), day == 0 ? 1u : 0u);
  }
  const Value& fill = records[4].at("tradelogs").as_list().at(0);
  EXPECT_EQ(fill.at("trade_amount"), Value(1000));
  EXPECT_EQ(fill.at("trade_price"), Value(10.0));
}

// A commission of 0.0003 of the turnover (the rate 0.00025 times 1.2), no minimum and
// no stamp tax: each fill of 1,000 at 10 costs 10 × 1,000 × 0.00025 × 1.2 = 3.0, where
// the defaults would charge the minimum 5 and the sale a tax of 10. The purchase leaves
// 1,000,000 − 10,000 − 3 = 989,997 in cash. Without T+1 the same day's sale fills and
// brings back 10,000 − 3: 999,994, nothing held. With T+1 it is refused, and the 1,000
// held end at 10.8: 989,997 + 10,800 = 1,000,797.
TEST_F(BacktestModsTest, TheConfiguredCostsAndT1RulePriceAndAllowTheFills) {
  const Dict costs{{"commission_multiplier", 1.2}, {"min_commission", 0}, {"tax_multiplier", 0}};
  struct Case {
    bool stock_t1;
    std::vector<std::string> sides;
    double cash_after_day_one;
    double final_value;
  } cases[] = {
      {false, {"BUY", "SELL"}, 999994, 999994},
      {true, {"BUY"}, 989997, 1000797},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stock_t1 ? "T+1" : "no T+1");
    const Value run_config =
        config({{"sys_transaction_cost", costs}, {"simulation", Dict{{"stock_t1", c.stock_t1}}}}, Value());
    const Value result = corvanta::run::run_backtest(run_config, "round_trip").result;
    const host::List& trades = result.at("trades").as_list();
    ASSERT_EQ(trades.size(), c.sides.size());
    for (size_t i = 0; i < trades.size(); ++i) {
      EXPECT_EQ(trades[i].at("side"), Value(c.sides[i])) << i;
      EXPECT_EQ(trades[i].at("last_price"), Value(10.0)) << i;
      EXPECT_DOUBLE_EQ(trades[i].at("commission").to_double(), 3.0) << i;
      EXPECT_DOUBLE_EQ(trades[i].at("tax").to_double(), 0.0) << i;
    }
    EXPECT_DOUBLE_EQ(result.at("portfolio").as_list()[0].at("cash").to_double(), c.cash_after_day_one);
    EXPECT_DOUBLE_EQ(result.at("summary").at("final_value").to_double(), c.final_value);
  }
}

// Left unset, the costs are the deciders' own: the purchase of 1,000 at 10 pays the
// minimum 5 and the sale is refused under T+1, as a configuration that sets the defaults
// has it.
TEST_F(BacktestModsTest, TheDefaultCostsAndT1RuleAreTheDecidersOwn) {
  const Dict defaults{{"commission_multiplier", 1}, {"min_commission", 5}, {"tax_multiplier", 1}};
  for (const Value& run_config :
       {config({}, Value()),
        config({{"sys_transaction_cost", defaults}, {"simulation", Dict{{"stock_t1", true}}}}, Value())}) {
    const Value result = corvanta::run::run_backtest(run_config, "round_trip").result;
    ASSERT_EQ(result.at("trades").as_list().size(), 1u);
    EXPECT_DOUBLE_EQ(result.at("trades").as_list()[0].at("commission").to_double(), 5.0);
    EXPECT_DOUBLE_EQ(result.at("portfolio").as_list()[0].at("cash").to_double(), 1e6 - 10000 - 5);
  }
}

TEST_F(BacktestModsTest, RefusesWhatTheModsCannotRun) {
  struct Case {
    Value config;
    std::string message;
  } cases[] = {
      {config({}, Value("000905.SH")), "base.benchmark names unknown instrument 000905.SH"},
      {config({{"zentro", Dict{{"enabled", true}, {"daily_last_event", "MIDNIGHT"}}}}),
       "mod.zentro.daily_last_event names no event: 'MIDNIGHT'"},
      // Two accounts of one type: the second replaced the first, whose listeners then
      // called an account that was gone.
      {with_base("accounts", Dict{{"stock", 1000000.0}, {"STOCK", 500000.0}}),
       "base.accounts.stock and base.accounts.STOCK both name the STOCK account"},
      // Each bad value is named by its key.
      {with_base("accounts", Dict{{"bond", 1000.0}}), "base.accounts.bond names no account type: give stock or future"},
      {with_base("start_date", "2020-02-30"), "base.start_date '2020-02-30': day is out of range for month"},
      {with_base("margin_multiplier", "x"), "base.margin_multiplier must be a positive number, not 'x'"},
      // A margin below nothing would pay the account for opening a contract.
      {with_base("margin_multiplier", -1), "base.margin_multiplier must be a positive number, not -1"},
      {with_base("margin_multiplier", 0.0), "base.margin_multiplier must be a positive number, not 0.0"},
      {with_base("margin_multiplier", std::nan("")), "base.margin_multiplier must be a positive number, not nan"},
      {with_base("margin_multiplier", HUGE_VAL), "base.margin_multiplier must be a positive number, not inf"},
      {config({{"simulation", Dict{{"matching_type", 5}}}}),
       "mod.simulation.matching_type must be current_bar or next_bar, not 5"},
      {config({{"simulation", "next_bar"}}), "mod.simulation must be a map of the mod's settings, not 'next_bar'"},
      {config({{"simulation", Dict{{"stock_t1", "off"}}}}), "mod.simulation.stock_t1 must be true or false, not 'off'"},
      {config({{"simulation", Dict{{"stock_t1", 0}}}}), "mod.simulation.stock_t1 must be true or false, not 0"},
      // A cost below nothing would pay the account for trading; a cost of no number at all
      // is none a fill can hold.
      {config({{"sys_transaction_cost", Dict{{"commission_multiplier", -1}}}}),
       "mod.sys_transaction_cost.commission_multiplier must be a finite number of 0 or more, not -1"},
      {config({{"sys_transaction_cost", Dict{{"min_commission", "5"}}}}),
       "mod.sys_transaction_cost.min_commission must be a finite number of 0 or more, not '5'"},
      {config({{"sys_transaction_cost", Dict{{"min_commission", -0.5}}}}),
       "mod.sys_transaction_cost.min_commission must be a finite number of 0 or more, not -0.5"},
      {config({{"sys_transaction_cost", Dict{{"tax_multiplier", std::nan("")}}}}),
       "mod.sys_transaction_cost.tax_multiplier must be a finite number of 0 or more, not nan"},
      {config({{"sys_transaction_cost", Dict{{"tax_multiplier", true}}}}),
       "mod.sys_transaction_cost.tax_multiplier must be a finite number of 0 or more, not True"},
      {config({{"sys_transaction_cost", Dict{{"commission_multiplier", HUGE_VAL}}}}),
       "mod.sys_transaction_cost.commission_multiplier must be a finite number of 0 or more, not inf"},
  };
  for (const Case& c : cases) {
    test_support::expect_error([&] { corvanta::run::run_backtest(c.config, "probe"); }, host::ErrorKind::ValueError,
                               c.message);
  }
}

// A key that no mod of the run reads is refused before the run, named in full with the
// known key it was likely meant to be, or with the keys its section knows; below a key
// whose value is a map of names of its own, base.accounts, its reader judges the names.
TEST_F(BacktestModsTest, RefusesAMisspeltKeyAtEachLevel) {
  Value extra = config();
  extra["extra"]["log_levl"] = "debug";
  struct Case {
    Value config;
    std::string message;
  } cases[] = {
      {with_base("univers", Value::list({kStock})),
       "unknown configuration key 'base.univers'; the nearest known one is 'base.universe'"},
      {with_base("stocks", Value::list({kStock})),
       "unknown configuration key 'base.stocks'; the known keys of base are start_date, end_date, frequency, "
       "run_type, accounts, benchmark, resume_mode, persist, persist_mode, data_bundle_path, current_dt, source_code, "
       "universe, margin_multiplier, "
       "trading_calendar"},
      {extra, "unknown configuration key 'extra.log_levl'; the nearest known one is 'extra.log_level'"},
      {config({{"simulaton", Dict{{"stock_t1", false}}}}),
       "unknown configuration key 'mod.simulaton'; the nearest known one is 'mod.simulation'"},
      {config({{"order_relay", Dict{{"priority", 110}}}}),
       "unknown configuration key 'mod.order_relay'; the known keys of mod are sys_data, realtime, stock_paper, "
       "simulation, sys_transaction_cost, sys_portfolio, sys_benchmark, zentro"},
      {config({{"sys_transaction_cost", Dict{{"commision_multiplier", 1.2}}}}),
       "unknown configuration key 'mod.sys_transaction_cost.commision_multiplier'; the nearest known one is "
       "'mod.sys_transaction_cost.commission_multiplier'"},
      // Named after its option, the key is near none of the section's keys.
      {config({{"simulation", Dict{{"fill", "next_bar"}}}}),
       "unknown configuration key 'mod.simulation.fill'; the known keys of mod.simulation are enabled, "
       "matching_type, stock_t1"},
      // A key cut short is taken for the one it begins.
      {config({{"simulation", Dict{{"matching", "next_bar"}}}}),
       "unknown configuration key 'mod.simulation.matching'; the nearest known one is "
       "'mod.simulation.matching_type'"},
      {config({{"zentro", Dict{{"enable_kafka_sink", true}}}}),
       "unknown configuration key 'mod.zentro.enable_kafka_sink'; the nearest known one is "
       "'mod.zentro.enable_kafkasink'"},
      {config({{"sys_portfolio", Dict{{"enabeld", false}}}}),
       "unknown configuration key 'mod.sys_portfolio.enabeld'; the nearest known one is 'mod.sys_portfolio.enabled'"},
      {config({{"sys_data", Dict{{"lib", "data.so"}}}}),
       "unknown configuration key 'mod.sys_data.lib'; the known keys of mod.sys_data are enabled"},
      {with_base("accounts", Dict{{"stok", 1000.0}}), "base.accounts.stok names no account type: give stock or future"},
  };
  for (const Case& c : cases) {
    last_context().reset();
    test_support::expect_error([&] { corvanta::run::run_backtest(c.config, "probe"); }, host::ErrorKind::ValueError,
                               c.message);
    // Refused before the strategy was made.
    EXPECT_FALSE(last_context()) << c.message;
  }
}

// Every key the README documents runs.
TEST_F(BacktestModsTest, RunsEveryDocumentedKey) {
  const Value documented = host::yaml_load(
      "base:\n  universe: ['000001.SZ']\n  benchmark: '000300.SH'\n"
      "mod:\n"
      "  simulation:\n    matching_type: next_bar\n    stock_t1: false\n"
      "  sys_transaction_cost:\n    commission_multiplier: 1.2\n    min_commission: 0\n    tax_multiplier: 0\n"
      "  zentro:\n    enabled: true\n    enable_kafkasink: false\n    daily_collect_trade: false\n"
      "    daily_last_event: POST_SETTLEMENT\n",
      "documented.yml");
  for (const Value& file : {documented, host::yaml_load("mod:\n  zentro:\n    enabled: false\n", "off.yml")}) {
    Value run_config = config();
    ztquant::deep_update(file, run_config);
    corvanta::run::Backtest run = corvanta::run::run_backtest(run_config, "probe");
    EXPECT_EQ(run.result.at("summary").at("trades"), Value(1)) << file.py_repr();
  }
}

// The configuration files that the end-to-end checks write hold only known keys.
TEST_F(BacktestModsTest, TakesTheEndToEndChecksConfigurationFiles) {
  corvanta::run::RunOutcome outcome;
  const std::vector<ztquant::ModKeys> known = ztquant::mod_keys(corvanta::run::system_mods(outcome));
  const char* files[] = {
      "base:\n  start_date: 2014-01-02\n  end_date: 2014-06-30\n  accounts:\n    stock: 1000000\n",
      "base:\n  start_date: 2014-01-02\n  end_date: 2014-06-30\n  accounts:\n    STOCK: 5000\n",
      "base:\n  benchmark: \"000300.SH\"\n",
      "mod:\n  sys_transaction_cost:\n    min_commission: -5\n",
      "mod:\n  simulation:\n    stock_t1: 1\n",
      "base:\n  source_code: 5\n",
      "base:\n  universe: 600000.SH\n",
  };
  for (const char* file : files) {
    EXPECT_NO_THROW(ztquant::check_config_keys(ztquant::parse_config(host::yaml_load(file, "run.yml")), known)) << file;
  }
}

}  // namespace

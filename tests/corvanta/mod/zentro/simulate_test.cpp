/*
 * Checks the tables of markets, accounts and mod settings that `SimulateService` builds, how it
 * merges them into a caller's configuration, its step and trading-day answers, and the start of an
 * engine run. The merge works in two directions: the caller's map is changed in place and a parsed
 * configuration comes back. Trading days come from a calendar override held by the test. The run
 * at the end uses a mod and a strategy made for it, and is expected to fail after the mod has
 * started. Expected paths are built from HOME, which must therefore be set.
 */
#include "corvanta/mod/zentro/simulate.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "corvanta/mod/zentro/research/studybench.hpp"
#include "host/timestamp.hpp"
#include "support/expect_error.hpp"
#include "ztquant/environment.hpp"
#include "ztquant/main.hpp"
#include "ztquant/mod_handler.hpp"
#include "ztquant/strategy_loader.hpp"

namespace {

using corvanta::mod::zentro::SimulateService;
using host::Dict;
using host::Value;

// The bundle path of `bundle` under the engine home of the test's HOME.
std::string bundle(const std::string& name) { return std::string(std::getenv("HOME")) + "/.ztquant/ztquant/" + name; }

// The order of the entries matters, because the tables are compared as printed text.
Value zentro() { return Dict{{"enabled", true}, {"daily_collect_trade", false}}; }
Value on() { return Dict{{"enabled", true}}; }
// `name` picks the bundle folder and `paper` is the key of the mod switched on beside `zentro`.
Value row(const std::string& name, const std::string& paper) {
  return Dict{{"base", Dict{{"data_bundle_path", bundle(name)}}}, {"mod", Dict{{"zentro", zentro()}, {paper, on()}}}};
}

TEST(SimulateServiceTest, BuildsTheThreeTablesInFullForEveryObject) {
  // One object is given nothing and the other has all four arguments set; the tables must come out
  // the same for both.
  for (const SimulateService& service : {SimulateService(std::nullopt, std::nullopt, host::None, host::None),
                                         SimulateService("STOCK", "MINUTE", Value("a"), Value("b"))}) {
    EXPECT_EQ(Value(service.map_frequncy()).py_repr(), "{'DAILY': '1d', 'MINUTE': '1m', 'TICK': 'tick'}");
    EXPECT_EQ(Value(service.market_accounts()).py_repr(),
              "{'stock': 'stock', 'futures': 'stock', 'stkfus': 'stock', 'metal': 'metal', 'forex': 'forex', "
              "'tick': 'stock', 'fund': 'fund'}");
    Value forex = row("forex", "forex_paper");
    // The one entry in which the forex row differs from the plain pattern.
    forex["mod"]["zentro"]["daily_last_event"] = "POST_SETTLEMENT";
    // The tick row does not come from `row`: it sets the frequency and matching type, leaves out
    // `daily_collect_trade` and switches the `memory` mod off.
    const Value tick =
        Dict{{"base", Dict{{"data_bundle_path", bundle("tick")}, {"frequency", "tick"}, {"matching_type", "last"}}},
             {"mod", Dict{{"zentro", on()}, {"tick", on()}, {"memory", Dict{{"enabled", false}}}}}};
    // The futures and mixed markets share the stock row, bundle included, just as they share the
    // stock account.
    const Value expected = Dict{{"stock", row("stock", "stock_paper")},
                                {"futures", row("stock", "stock_paper")},
                                {"stkfus", row("stock", "stock_paper")},
                                {"metal", row("metal", "metal_paper")},
                                {"forex", forex},
                                {"tick", tick},
                                {"fund", row("fund", "fund_paper")}};
    EXPECT_EQ(Value(service.market_mod_config()).py_repr(), expected.py_repr());
  }
}

TEST(SimulateServiceTest, StepsByAMinuteOnlyForMinuteRuns) {
  // The match is on the exact text "MINUTE". Lower case, "TICK" and no frequency at all fall back
  // to a step of one day.
  struct Case {
    std::optional<std::string> frequency;
    std::chrono::nanoseconds step;
  } cases[] = {{"MINUTE", std::chrono::minutes(1)},
               {"DAILY", std::chrono::hours(24)},
               {"TICK", std::chrono::hours(24)},
               {std::nullopt, std::chrono::hours(24)},
               {"minute", std::chrono::hours(24)}};
  for (const Case& c : cases) {
    const SimulateService service("STOCK", c.frequency, Value(1), Value(2));
    EXPECT_EQ(service.time_delta(), c.step) << c.frequency.value_or("None");
    EXPECT_EQ(service.start_time(), Value(1));
    EXPECT_EQ(service.end_time(), Value(2));
    EXPECT_EQ(service.stock_market(), "STOCK");
  }
}

TEST(SimulateServiceTest, MergesTheMarketIntoTheCallersMapAndKeepsItsOwnKeys) {
  const SimulateService service(std::nullopt, std::nullopt, host::None, host::None);
  struct Case {
    const char* market;
    const char* account;
    const char* bundle_name;
  } cases[] = {{"stock", "stock", "stock"}, {"futures", "stock", "stock"}};
  for (const Case& c : cases) {
    // The caller brings a frequency and an entry under `zentro`, both of which have to survive the
    // merge.
    Value mine = Dict{{"base", Dict{{"frequency", "1m"}}}, {"mod", Dict{{"zentro", Dict{{"mine", 1}}}}}};
    const Value parsed = service.gen_mod_config(mine, c.market, Value(5000.0), "ma_cross");
    // Both the map passed in and the one returned must hold the merged settings.
    for (const Value* config : {static_cast<const Value*>(&mine), &parsed}) {
      // The cash is filed under the account name and not the market: "futures" with 5000.0 gives
      // {'stock': 5000.0}.
      EXPECT_EQ(config->at("base").at("accounts").py_repr(), Value(Dict{{c.account, 5000.0}}).py_repr());
      EXPECT_EQ(config->at("base").at("frequency").as_str(), "1m");
      EXPECT_EQ(config->at("base").at("data_bundle_path").as_str(), bundle(c.bundle_name));
      // The caller's entry stays first and the market's entries follow it.
      EXPECT_EQ(config->at("mod").at("zentro").py_repr(), "{'mine': 1, 'enabled': True, 'daily_collect_trade': False}");
      EXPECT_EQ(config->at("mod").at("stock_paper").py_repr(), "{'enabled': True}");
    }
    EXPECT_EQ(parsed.at("base").at("source_code").as_str(), "ma_cross");
  }
  // An empty map has nothing of its own to keep, so the frequency here is the one from the tick
  // row.
  Value tick = Dict{};
  const Value parsed = service.gen_mod_config(tick, "tick", Value(1.0));
  EXPECT_EQ(parsed.at("base").at("frequency").as_str(), "tick");
  EXPECT_EQ(parsed.at("base").at("matching_type").as_str(), "last");
  EXPECT_EQ(parsed.at("mod").at("memory").py_repr(), "{'enabled': False}");
  // An upper-case key fails before the caller's map is touched.
  Value untouched = Dict{{"base", Dict{{"frequency", "1d"}}}};
  test_support::expect_error([&] { service.gen_mod_config(untouched, "STOCK", Value(1.0)); }, host::ErrorKind::KeyError,
                             "'STOCK'");
  EXPECT_EQ(untouched.py_repr(), "{'base': {'frequency': '1d'}}");
}

TEST(SimulateServiceTest, TellsTradingDaysOfTheFourMarketsFromTheCalendar) {
  const host::Timestamp listed = host::Timestamp::of(2024, 12, 31);
  // The calendar holds 30 and 31 December 2024, so 1 January 2025 is a day it does not list.
  const corvanta::mod::zentro::research::TradeDaysSourceOverride calendar([listed] {
    return corvanta::mod::zentro::research::TradeDays{host::Timestamp::of(2024, 12, 30), listed};
  });
  for (const char* market : {"STOCK", "FUTURES", "STKFUS", "FUND"}) {
    const SimulateService service(market, "DAILY", host::None, host::None);
    EXPECT_TRUE(service.is_trading_day(listed)) << market;
    EXPECT_FALSE(service.is_trading_day(host::Timestamp::of(2025, 1, 1))) << market;
    // The time of day counts here: 09:31 on a listed day is not a match.
    EXPECT_FALSE(service.is_trading_day(listed.with_time(9, 31))) << "a time that is not midnight";
  }
  // These market names are matched in upper case, so "stock" fails although "STOCK" works, and
  // "METAL" is not among the four.
  for (const char* market : {"stock", "METAL"}) {
    const SimulateService service(market, "DAILY", host::None, host::None);
    test_support::expect_error([&] { service.is_trading_day(listed); }, host::ErrorKind::KeyError);
  }
}

// A run that only counts its start.
class CountingMod final : public ztquant::Mod {
 public:
  // Static, because the engine makes the mod through a factory and the test has no hold on that
  // object.
  static inline int started = 0;
  void start_up(ztquant::Environment& /*env*/, const Value& /*mod_config*/) override { ++started; }
};

TEST(SimulateServiceTest, MainStartsAnEngineRun) {
  // The run finds its strategy by this name, so it has to be registered before `main` is called.
  ztquant::StrategyRegistry::instance().add("nothing", [] { return std::make_unique<ztquant::StrategyProgram>(); });
  const std::vector<ztquant::ModEntry> mods{{"counting", 100, [] { return std::make_unique<CountingMod>(); }}};
  // Start and end are the same date, which keeps the run to a single day.
  const Value config = Dict{{"base", Dict{{"start_date", "2024-12-31"}, {"end_date", "2024-12-31"}}}};
  // The counting mod installs no event source: the run fails after its mods started.
  test_support::expect_error([&] { SimulateService::main(config, "nothing", nullptr, mods); },
                             host::ErrorKind::RuntimeError, "the run has no event source");
  // A count of exactly one shows that the failure came after the mod's start and that the mod was
  // started once.
  EXPECT_EQ(CountingMod::started, 1);
}

}  // namespace

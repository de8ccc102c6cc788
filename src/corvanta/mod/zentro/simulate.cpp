/*
 * Builds the engine configuration of a run per market and hands runs to ztquant. The constructor
 * fills three lookup tables once; gen_mod_config later picks an account name and a market row from
 * them by lower-case key, merges both into the caller's configuration and has the engine parse the
 * result. is_trading_day goes by upper-case market names instead and reads the shared day list.
 * main uses no state of the object.
 */
#include "corvanta/mod/zentro/simulate.hpp"

#include <algorithm>
#include <utility>

#include "corvanta/mod/zentro/research/studybench.hpp"
#include "corvanta/mod/zentro/utils/paths.hpp"
#include "host/error.hpp"
#include "ztquant/config.hpp"

namespace corvanta::mod::zentro {
namespace {

host::Dict frequency_table() { return host::Dict{{"DAILY", "1d"}, {"MINUTE", "1m"}, {"TICK", "tick"}}; }

// Several markets share one account name: capital given for "futures", "stkfus" or "tick" ends up
// under the "stock" account.
host::Dict account_table() {
  return host::Dict{{"stock", "stock"}, {"futures", "stock"}, {"stkfus", "stock"}, {"metal", "metal"},
                    {"forex", "forex"}, {"tick", "stock"},    {"fund", "fund"}};
}

// One market's row: its bundle under the engine home, its further "base" entries, and its
// mods: the platform mod "zentro" and the market's paper mod.
host::Value market_row(const std::string& bundle, host::Dict base, host::Dict mods) {
  host::Dict section;
  section.set("data_bundle_path", host::Value(utils::backtest_path({"ztquant", bundle})));
  for (const auto& [key, value] : base) section.set(key, value);
  return host::Dict{{"base", host::Value(std::move(section))}, {"mod", host::Value(std::move(mods))}};
}

host::Value enabled() { return host::Dict{{"enabled", true}}; }

host::Value zentro_mod() { return host::Dict{{"enabled", true}, {"daily_collect_trade", false}}; }

host::Dict market_table() {
  host::Dict table;
  for (const char* market : {"stock", "futures", "stkfus"}) {
    table.set(market, market_row("stock", {}, host::Dict{{"zentro", zentro_mod()}, {"stock_paper", enabled()}}));
  }
  table.set("metal", market_row("metal", {}, host::Dict{{"zentro", zentro_mod()}, {"metal_paper", enabled()}}));
  // The day's recorded values are written after the day's post-settlement, which the
  // forex market's runs reach.
  host::Value forex_zentro = zentro_mod();
  // zentro_mod builds a new mapping at each call, so this key reaches the forex row alone.
  forex_zentro["daily_last_event"] = "POST_SETTLEMENT";
  table.set("forex", market_row("forex", {}, host::Dict{{"zentro", forex_zentro}, {"forex_paper", enabled()}}));
  // Unlike the other rows, this one gives "zentro" just its enabled flag, without
  // daily_collect_trade, and lists the memory mod switched off.
  table.set(
      "tick",
      market_row("tick", host::Dict{{"frequency", "tick"}, {"matching_type", "last"}},
                 host::Dict{{"zentro", enabled()}, {"tick", enabled()}, {"memory", host::Dict{{"enabled", false}}}}));
  table.set("fund", market_row("fund", {}, host::Dict{{"zentro", zentro_mod()}, {"fund_paper", enabled()}}));
  return table;
}

// The reference points into `table`, so it must not outlive the table.
const host::Value& entry_of(const host::Dict& table, const std::string& key) {
  const host::Value* found = table.find(key);
  if (found == nullptr) throw host::KeyError("{}", host::Value(key).py_repr());
  return *found;
}

}  // namespace

// An absent frequency compares unequal to "MINUTE" and so gets the 24-hour step, as "DAILY" and
// "TICK" do.
SimulateService::SimulateService(std::optional<std::string> stock_market, std::optional<std::string> frequency,
                                 host::Value start_time, host::Value end_time)
    : stock_market_(std::move(stock_market)),
      time_delta_(frequency == "MINUTE" ? std::chrono::nanoseconds(std::chrono::minutes(1))
                                        : std::chrono::nanoseconds(std::chrono::hours(24))),
      start_time_(std::move(start_time)),
      end_time_(std::move(end_time)),
      map_frequncy_(frequency_table()),
      market_accounts_(account_table()),
      market_mod_config_(market_table()) {}

bool SimulateService::is_trading_day(host::Timestamp run_date) const {
  // Every market of the calendar reads the one list of trading days.
  const host::Dict market_calendar{{"STOCK", true}, {"FUTURES", true}, {"STKFUS", true}, {"FUND", true}};
  // Looked up only for its KeyError; the value found is not used. An unset market is searched as
  // "None", which the table lacks, so it fails the same way.
  entry_of(market_calendar, stock_market_.value_or("None"));
  const research::TradeDays days = research::get_all_trade_days();
  // The binary search relies on the days being in ascending order.
  return std::binary_search(days.begin(), days.end(), run_date);
}

host::Value SimulateService::gen_mod_config(host::Value& base_config, const std::string& stock_market,
                                            const host::Value& capital_base,
                                            std::optional<std::string> source_code) const {
  const host::Value& account = entry_of(market_accounts_, stock_market);
  const host::Value& market = entry_of(market_mod_config_, stock_market);
  // With "futures" and a capital of 100000 this is {"base": {"accounts": {"stock": 100000}}}.
  const host::Value accounts =
      host::Dict{{"base", host::Dict{{"accounts", host::Dict{{account.as_str(), capital_base}}}}}};
  // Both sources carry a "base" section, so the merge must go level by level: a plain overwrite by
  // the market row would drop the accounts entry just added.
  ztquant::deep_update(accounts, base_config);
  ztquant::deep_update(market, base_config);
  return ztquant::parse_config(base_config, std::move(source_code));
}

host::Value SimulateService::main(const host::Value& config, const std::string& source_code,
                                  const ztquant::RunProgress& progress, const std::vector<ztquant::ModEntry>& mods,
                                  const ztquant::DiskPersistProvider* persist) {
  return ztquant::run(config, source_code, progress, mods, persist);
}

}  // namespace corvanta::mod::zentro

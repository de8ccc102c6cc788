#include "run/backtest_mods.hpp"

#include <utility>

#include "run/run_outcome.hpp"
#include "run/system_mods.hpp"
#include "ztquant/config.hpp"
#include "ztquant/mod_handler.hpp"

namespace corvanta::run {

Backtest run_backtest(const host::Value& config, const std::string& source_code, const ztquant::RunProgress& progress) {
  RunOutcome outcome;
  host::Value result = ztquant::run(config, source_code, progress, system_mods(outcome));
  if (!outcome.benchmark) return Backtest{std::move(result), std::nullopt, std::nullopt};
  FollowedBenchmark& followed = *outcome.benchmark;
  // A benchmark that never held a unit (no close to buy at, or a cash too small for one)
  // has no values: its cash alone would show a benchmark that neither rose nor fell.
  if (!followed.held) return Backtest{std::move(result), std::nullopt, std::move(followed.code)};
  return Backtest{std::move(result), std::move(followed.unit_values), std::move(followed.code)};
}

void check_backtest_keys(const host::Value& config) {
  RunOutcome outcome;
  ztquant::check_config_keys(config, ztquant::mod_keys(system_mods(outcome)));
}

}  // namespace corvanta::run

// A backtest: the engine's run through the system mods (run/system_mods.hpp), with the
// benchmark the run followed handed back beside the engine's result.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/value.hpp"
#include "ztquant/main.hpp"

namespace corvanta::run {

// A backtest's outcome: the engine's result dictionary, and the benchmark portfolio's
// unit net value (its total value over the run's units) after each settlement, none
// without base.benchmark.
struct Backtest {
  host::Value result;
  std::optional<std::vector<double>> benchmark_unit_values;
  // The benchmark those values follow: the configuration's, or the one the strategy
  // named in its init.
  std::optional<std::string> benchmark;
};

// ztquant::run through a table of the system mods of its own (system_mods). What the
// run's mods found belongs to this run alone, whether it ends well or not.
Backtest run_backtest(const host::Value& config, const std::string& source_code,
                      const ztquant::RunProgress& progress = nullptr);

// Refuses a key of the parsed `config` that no part of a backtest reads, as run_backtest
// would before its run: for errors that must not come before that one.
void check_backtest_keys(const host::Value& config);

}  // namespace corvanta::run

// The mods that install this system's pieces into a run, started in this order: the data
// source and its data proxy ("sys_data"), the account and position models, bar map, price
// board and matcher ("simulation"), the portfolio of the configured accounts
// ("sys_portfolio"), the benchmark account ("sys_benchmark") and the run hooks ("zentro").
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/value.hpp"
#include "ztquant/main.hpp"

namespace corvanta::run {

// Enters the mods into the engine's table; called once at program start.
//
// "sys_benchmark", with base.benchmark set, holds the benchmark account beside the run's
// portfolio in a portfolio of its own with the same units and start date, so that the
// run's values never count it. A benchmark the store does not know is a ValueError.
//
// "zentro" binds the strategy's on_order and on_trade, and runs the result stream only
// when its section asks for it: enable_kafkasink decides when given; otherwise
// `enabled: true`, as the simulation service's market configurations write it, turns it
// on. A run that configures neither has no stream. Its other keys: daily_collect_trade
// (true unless false) and daily_last_event (the name of the event on which the day's
// recorded values are written, AFTER_TRADING unless given).
void register_system_mods();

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

// ztquant::run through these mods.
Backtest run_backtest(const host::Value& config, const std::string& source_code,
                      const ztquant::RunProgress& progress = nullptr);

}  // namespace corvanta::run

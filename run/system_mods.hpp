// The mods that install this system's pieces into a run of any kind: the data source, the
// matcher and models, the portfolio, the benchmark account and the run hooks; a run
// kind's own file (run/backtest_mods.hpp) runs through them.
#pragma once

namespace corvanta::run {

// Enters the mods into the engine's table; called once at program start. They start in
// this order: the data source and its data proxy ("sys_data"), the account and position
// models, bar map, price board and matcher ("simulation"), the portfolio of the configured
// accounts ("sys_portfolio"), the benchmark account ("sys_benchmark") and the run hooks
// ("zentro").
//
// "sys_benchmark", with base.benchmark set, holds the benchmark account beside the run's
// portfolio in a portfolio of its own with the same units and start date, so that the
// run's values never count it. A benchmark the store does not know is a ValueError. It
// hands what it followed to the run's outcome (run/run_outcome.hpp), when there is one.
//
// "zentro" binds the strategy's on_order and on_trade, and runs the result stream only
// when its section asks for it: enable_kafkasink decides when given; otherwise
// `enabled: true`, as the simulation service's market configurations write it, turns it
// on. A run that configures neither has no stream. Its other keys: daily_collect_trade
// (true unless false) and daily_last_event (the name of the event on which the day's
// recorded values are written, AFTER_TRADING unless given).
void register_system_mods();

}  // namespace corvanta::run

// The mods that install this system's pieces into a backtest: the data source with the
// backtest's event source, the matcher and models, the portfolio, the benchmark account
// and the run hooks; the backtest's own file (run/backtest_mods.hpp) runs through them.
#pragma once

#include <vector>

#include "run/run_outcome.hpp"
#include "ztquant/mod_handler.hpp"

namespace corvanta::run {

// Enters the run hooks' strategy functions (record, record_json, set_benchmark,
// enable_profile) and the real-time runs' sync_trade_api into the strategy API; called
// once at program start.
void export_system_api();

// The mods of one run, whose outcome goes to `outcome`, which must outlive the run. They
// start in this order: the data source, its data proxy and the backtest's event source
// ("sys_data", which in a paper run keeps the tables it read for the process's next run,
// and for the paper account view reads none ahead), the real-time runs' trade logs
// ("realtime", off unless enabled; see ztquant/realtime_mod.hpp), the paper runs' event source in its place where
// mod.stock_paper.enabled is true ("stock_paper"), the account and position models, bar map, price board and matcher
// ("simulation"), the stock fills' costs ("sys_transaction_cost"), the portfolio of the
// configured accounts ("sys_portfolio"), the benchmark account ("sys_benchmark") and the
// run hooks ("zentro"). Each entry names the keys of its mod's section that the mod
// reads, below; the run refuses any other but `enabled`.
//
// "simulation" reads matching_type (see ztquant::SimulationBroker::matching_of) and
// stock_t1: true (the default) or false, whether shares bought today are sellable only
// from the next trading day on (convertible bonds always at once).
//
// "sys_transaction_cost" reads commission_multiplier (1: the stock commission's rate of
// 0.00025 times it), min_commission (5, the least commission of a stock fill; 0 for
// none) and tax_multiplier (1: the stamp tax's rate of 0.001 on sales times it). Each
// must be a finite number of 0 or more; another value is a ValueError naming the key.
//
// "sys_portfolio" makes the accounts of base.accounts; its "stock" entry makes the futures
// account instead where every instrument of the run's universe trades there and no
// "future" entry is given (the simulation service's futures markets name "stock").
//
// "sys_benchmark", with base.benchmark set, holds the benchmark account beside the run's
// portfolio in a portfolio of its own with the same units and start date, so that the
// run's values never count it. A benchmark the store does not know is a ValueError. It
// hands what it followed to `outcome` as it is torn down.
//
// "zentro" binds the strategy's on_order and on_trade, and runs the result stream only
// when its section asks for it: enable_kafkasink decides when given; otherwise
// `enabled: true`, as the simulation service's market configurations write it, turns it
// on. A run that configures neither has no stream. Its other keys: daily_collect_trade
// (true unless false) and daily_last_event (the name of the event on which the day's
// recorded values are written, AFTER_TRADING unless given).
std::vector<ztquant::ModEntry> system_mods(RunOutcome& outcome);

// Registers the same mods as the program's table (ztquant::register_mod), where the
// benchmark's outcome goes nowhere: the table of paper runs and of the paper account
// view's ModHandler, and registers the real-time mod's order relay (a DealRelay over a
// mod::realtime::TradeBinding in the run's slot). Once a process; a second call does
// nothing.
void register_system_mods();

}  // namespace corvanta::run

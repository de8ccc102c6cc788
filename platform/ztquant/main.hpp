// The engine's run: one run from its configuration and its strategy locator, through its
// mods, the event source they install and the strategy's callbacks.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "host/value.hpp"
#include "ztquant/disk_persist_provider.hpp"
#include "ztquant/mod_handler.hpp"

namespace ztquant {

// Runs `config` (the engine's configuration keys, merged over its defaults) with the
// strategy that `source_code` locates (a registered name or a library path), through the
// mods of `mods`: the registered table by default, or a table of the run's own, whose
// factories may hand the mods what belongs to this run alone. A key that no part of the
// run reads is refused before anything starts (see check_config_keys, which takes the
// keys of the mods from their table). Needs base.start_date and
// base.end_date ("YYYY-MM-DD") and an event source installed by a mod. Returns the result
// dictionary:
//   "summary": start and end date, starting and final value, trade count;
//   "portfolio": one {"date", "total_value", "cash"} per trading date, after settlement;
//   "trades": one {"datetime", "order_book_id", "side", "last_price", "last_quantity",
//             "commission", "tax"} per fill, in fill order.
// Besides the event source's events the run publishes POST_SYSTEM_INIT, POST_USER_INIT
// and PRE_STRATEGY_RUN before the first day and POST_SETTLEMENT after each settlement,
// and keeps the run's trading dates under base.trading_calendar of the configuration.
// The result's lists are made after the mods are torn down, so that a mod may release
// the run's data first. Mods are torn down whatever happens; errors reach the caller.
// `progress`, when given, is told after each trading date's settlement how many of the
// run's trading dates are done.
//
// base.start_date and base.end_date may carry a time ("YYYY-MM-DD HH:MM[:SS]"), which
// the event source is handed with them: a paper run sets both, and base.current_dt, to
// its moment. A BEFORE_TRADING of a source that gives it bare is published between a
// PRE_BEFORE_TRADING and a POST_BEFORE_TRADING, as the backtest's source gives them.
//
// Persist and resume, through `persist` (the state folder's provider; none keeps
// nothing): with base.resume_mode the run loads, before its first event, what the last
// one stored: "portfolio" (the portfolio's get_state), "broker" (the broker's
// get_state_conf, where it keeps one) and "context" (the strategy context's persisted
// fields, JSON); the strategy's init then runs only when nothing was loaded or
// extra.force_run_init_when_pt_resume is true. With base.persist a run that ends normally
// (base.persist_mode "on_normal_exit", the one mode) stores those three, and the orders
// still waiting stay open for the next run instead of ending cancelled; a run that fails
// stores nothing.
using RunProgress = std::function<void(size_t done, size_t total)>;
host::Value run(const host::Value& config, const std::string& source_code, const RunProgress& progress = nullptr,
                const std::vector<ModEntry>& mods = registered_mods(), const DiskPersistProvider* persist = nullptr);

}  // namespace ztquant

// The engine's run: one run from its configuration and its strategy locator, through its
// mods, the event source they install and the strategy's callbacks.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "host/value.hpp"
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
using RunProgress = std::function<void(size_t done, size_t total)>;
host::Value run(const host::Value& config, const std::string& source_code, const RunProgress& progress = nullptr,
                const std::vector<ModEntry>& mods = registered_mods());

}  // namespace ztquant

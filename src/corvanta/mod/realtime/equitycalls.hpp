// The strategy function of real-time runs: `sync_trade_api`, by which a strategy copies the
// cash and stock positions of the real account bound to its run into its own portfolio,
// through the order relay that the engine's real-time mod attaches to the environment.
#pragma once

#include <string>
#include <vector>

#include "host/value.hpp"
#include "ztquant/api_registry.hpp"

namespace corvanta::mod::realtime {

// `__all__`: sync_trade_api.
const std::vector<std::string>& equity_api_names();
// Binds every name of equity_api_names() to its function, as the engine's import of the
// module into the strategy API does.
void export_equity_api(ztquant::ApiRegistry& registry = ztquant::strategy_api());

// sync_trade_api(): true when the account was copied. With nothing bound, or outside
// signal mode, it warns the user and gives false without a query; a failed copy warns the
// user and, with the reason, the system log, and gives false. A run without the relay
// (no real-time mod) fails, through the engine's API error marking. No arguments.
host::Value sync_trade_api(const host::List& args, const host::Dict& kwargs);

}  // namespace corvanta::mod::realtime

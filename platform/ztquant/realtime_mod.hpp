// The engine's real-time mod "realtime": a real-time run's fills kept in the strategy's
// folder as its trade logs, one JSON line per fill, for the trade-log reader and the
// statistics that read them back; and the run's order relay, which sends the strategy's
// orders on to a bound trading account.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ztquant/mod_handler.hpp"
#include "ztquant/order_relay.hpp"

namespace ztquant {

// The file of the trade logs in a strategy's folder.
inline constexpr const char* kTradeLogsFile = "trade_logs";

// Reads mod.realtime: enabled (off unless true), priority (the table's, 110), persist_path
// (the strategy's folder, required when enabled), trade_api (always none: the bound API is
// `trade_api` here, beside the configuration) and signal_mode (default true). At start-up
// it creates an empty trade_logs where there is none. Each fill of the run becomes one
// line of the fill's record form (its `dt` as text "YYYY-MM-DD HH:MM:SS", and for a
// futures contract `trade_value` times the contract's multiplier); the lines are appended
// in one write when the run ends normally, so that a failed run, which persists nothing,
// leaves the logs as they were.
//
// The order relay: at start-up the registered factory makes the environment's relay from
// `trade_api` and the signal mode (a binding without a registered factory is refused;
// nothing bound and none registered leaves none). While an account that takes orders is
// bound, each order the strategy places is relayed as it is accepted: its code, its
// signed quantity, its limit price (none for a market order) and, for a futures
// contract, the comb_offset_flag of its position effect. A failure of the account reaches
// the strategy's order call, and the paper order is rejected with it. A catch-up run (its
// trigger, base.current_dt, more than one step of the service's clock, a minute, before
// the clock's now) relays nothing: a real order placed late on a stale bar is a loss
// nobody asked for; each of its orders is booked in the paper portfolio only and warned
// of once on the user's log, "not relayed: trigger ... is past". An account that takes no
// orders is warned of once a run.
ModEntry realtime_mod_entry(TradeApiSlot trade_api = {});

}  // namespace ztquant

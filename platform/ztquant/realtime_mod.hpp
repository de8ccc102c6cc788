// The engine's real-time mod "realtime": a real-time run's fills kept in the strategy's
// folder as its trade logs, one JSON line per fill, for the trade-log reader and the
// statistics that read them back.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ztquant/mod_handler.hpp"

namespace ztquant {

// The file of the trade logs in a strategy's folder.
inline constexpr const char* kTradeLogsFile = "trade_logs";

// Reads mod.realtime: enabled (off unless true), priority (the table's, 110), persist_path
// (the strategy's folder, required when enabled), trade_api and signal_mode (for the order
// relay; none binds nothing). At start-up it creates an empty trade_logs where there is
// none. Each fill of the run becomes one line of the fill's record form (its `dt` as text
// "YYYY-MM-DD HH:MM:SS", and for a futures contract `trade_value` times the contract's
// multiplier); the lines are appended in one write when the run ends normally, so that a
// failed run, which persists nothing, leaves the logs as they were.
ModEntry realtime_mod_entry();

}  // namespace ztquant

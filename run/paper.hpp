// Paper trading over the local store: one engine run per moment of the trading day, each
// handing out the event due then and resuming from and persisting into a state folder,
// and the paper account read back from that folder.
#pragma once

#include <optional>
#include <string>

#include "host/timestamp.hpp"
#include "host/value.hpp"

namespace corvanta::run {

struct PaperSettings {
  // The state folder the runs resume from and persist into.
  std::string state;
  // "STOCK", "FUTURES" or "STKFUS"; "DAILY" or "MINUTE".
  std::string market = "STOCK";
  std::string frequency = "DAILY";
  // A registered strategy's name or a strategy library's path.
  std::string strategy = "ma_cross";
  double cash = 1000000.0;
  std::optional<std::string> benchmark;
};

// The engine configuration of the run at `at`: the simulation service's for the market,
// the capital and the strategy, with start, end and current time all at `at`, resuming
// and persisting on normal exit.
host::Value paper_config(const PaperSettings& settings, host::Timestamp at);

// One engine run at `at` through the program's table of mods (register_system_mods);
// gives the engine's result. A moment not later than the last one the state folder has
// served is refused before anything runs; a run that ends well records `at` as that one
// (the folder's last_run file).
host::Value paper_run(const PaperSettings& settings, host::Timestamp at);

// Whether a paper run has ended well in the state folder (its last_run file).
bool served_a_moment(const std::string& state);

// The paper account of the state folder, as the paper account view reads it: total
// value, cash, market value, profit, then one line per position record.
std::string paper_account(const PaperSettings& settings);

}  // namespace corvanta::run

// The mods that install this system's pieces into a run: the data source and its data
// proxy ("sys_data"), the account and position models, bar map, price board and matcher
// ("simulation"), and the portfolio of the configured accounts ("sys_portfolio").
#pragma once

namespace corvanta::app {

// Enters the mods into the engine's table; called once at program start.
void register_system_mods();

}  // namespace corvanta::app

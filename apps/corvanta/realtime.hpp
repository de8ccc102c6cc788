// `corvanta realtime run`: one trading day of a real-time strategy, one engine run at each
// trigger time of its market, resumed from the strategy's folder in the user's folder;
// with --replay, a past day of the local store on a clock of its own.
#pragma once

namespace corvanta::app {

// The command's work; a bad input is a ValueError naming it, raised before anything runs.
int realtime(int argc, char** argv);

}  // namespace corvanta::app

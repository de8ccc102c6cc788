// Live bars of paper and real-time runs: while live bars are on, a paper run's stores of
// its frequency serve, for each instrument whose last stored bar lies before the run's
// current time, the stored bars followed by those the quote services published since,
// asked once per instrument and run through the real-time bar fetch.
#pragma once

#include <string>
#include <vector>

#include "corvanta/mod/stock/data/bar_table.hpp"
#include "corvanta/mod/stock/data/stock_bar_store.hpp"
#include "corvanta/mod/stock/data/swiftfeed.hpp"
#include "corvanta/mod/stock/model.hpp"
#include "host/scoped_override.hpp"
#include "host/timestamp.hpp"
#include "ztquant/environment.hpp"

namespace corvanta::run {

// Live bars are on for the paper runs made while one is in force: the paper and real-time
// commands hold one, a replayed day does not.
class LiveBarsOverride {
 public:
  LiveBarsOverride();

 private:
  host::ScopedOverride<const bool> scope_;
};
bool live_bars_on();

// The table a live run serves for an instrument's stored table at `now` in `frequency`
// ("1d" daily, else minutes): the stored one when its last bar is the bar of `now` or
// later, when it has none, or when nothing new came; else the stored bars followed by the
// fetched ones from the bar after the last stored one to `now`.
mod::stock::data::BarTablePtr live_table(const mod::stock::model::InstrumentPtr& instrument,
                                         const mod::stock::data::BarTablePtr& stored, host::Timestamp now,
                                         const std::string& frequency);

// Turns live bars on in the stores of the run's frequency, at the run's current time;
// gives the stores, for stop_live_bars at the run's end.
std::vector<const mod::stock::data::StockColVault*> start_live_bars(
    const ztquant::Environment& env, const std::shared_ptr<const mod::stock::data::SwiftFeed>& feed);
void stop_live_bars(const std::vector<const mod::stock::data::StockColVault*>& stores);

}  // namespace corvanta::run

// The paper-trading event source: in each engine run it hands out only the event of the
// trading day that falls due at the run's current time (base.current_dt), so that one
// short run per moment walks the day one event at a time.
//
// The night session of a futures trading date belongs to that date, but falls due on the
// evening before it: events are keyed by the trading minutes as they lie on the clock,
// and only the calendar times of the before-trading, open-auction and daily bar events
// move onto the trading date.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "corvanta/mod/paper/simulation_event_source.hpp"
#include "host/timestamp.hpp"
#include "ztquant/event_source.hpp"

namespace corvanta::mod::stock_paper {

// The events of one trading date whose first trading minute is `begin_min` and last
// `end_min`, keyed by trading time, in the order they are entered (a later entry of the
// same time replaces an earlier one): split and dividend, before trading, open auction,
// the daily bar (`daily` runs only), settlement and after trading. `date` is the trading
// date, whose day the calendar times of the before-trading, open-auction and bar events
// take.
struct DaySchedule {
  ztquant::ScheduledEvent before_trading;
  std::vector<ztquant::ScheduledEvent> events;
};
DaySchedule day_schedule(host::Timestamp date, host::Timestamp begin_min, host::Timestamp end_min, bool daily);

class SimulateEventSource : public paper::SimulationEventSource {
 public:
  using SimulationEventSource::SimulationEventSource;

  // A stream that does nothing until its first pull. At the first pull it asks the data
  // proxy for the trading dates of `start_date` to `end_date` (none while the proxy says
  // the date is invalid) and checks `frequency`: "1d" or "1m", else a NotImplementedError
  // "Frequency {} is not support.". Then, for each trading date, it sets the bar map's time
  // to the current time and hands out the date's event due then, if any: in a minute run a
  // trading minute that no table entry holds is a BAR. A due BAR or OPEN_AUCTION is
  // preceded by the date's BEFORE_TRADING while the broker says is_running_before is
  // false (not when it is unset). A date without trading minutes ends the stream with an
  // IndexError.
  std::unique_ptr<ztquant::EventStream> events(host::Timestamp start_date, host::Timestamp end_date,
                                               const std::string& frequency) const override;

  // The trading minutes of `date` (the base's _get_trading_minutes), for the stream.
  std::vector<host::Timestamp> day_minutes(host::Timestamp date) const { return trading_minutes(date); }
  ztquant::Environment& env() const { return env_; }
};

}  // namespace corvanta::mod::stock_paper

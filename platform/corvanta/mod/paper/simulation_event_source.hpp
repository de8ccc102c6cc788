// The base of the event sources of paper runs: the run's environment, its trading dates
// and the trading minutes of a date, on which a source builds the day's schedule.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/timestamp.hpp"
#include "ztquant/environment.hpp"
#include "ztquant/event_source.hpp"

namespace corvanta::mod::paper {

class SimulationEventSource : public ztquant::AbstractEventSource {
 public:
  // `env` is the run's, which outlives everything installed in it.
  explicit SimulationEventSource(ztquant::Environment& env) : env_(env) {}

  // The data proxy's trading dates of the range (see DataProxy::get_trading_dates).
  std::vector<host::Timestamp> trading_dates(host::Timestamp start, host::Timestamp end) const override;

 protected:
  // `_get_trading_minutes`: the trading minutes of the trading date `date`, first to
  // last, as stored minutes are labelled (by their end). The stock session, 09:31 to
  // 11:30 and 13:01 to 15:00, unless a futures contract of the run's universe has
  // minutes stored for the date: then that contract's, whose night minutes lie on the
  // evening before the date.
  virtual std::vector<host::Timestamp> trading_minutes(host::Timestamp date) const;

  // `_env`
  ztquant::Environment& env_;
};

// The stock session's minutes of `date`.
std::vector<host::Timestamp> stock_session_minutes(host::Timestamp date);

}  // namespace corvanta::mod::paper

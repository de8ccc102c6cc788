#include "ztquant/event_source.hpp"

#include <algorithm>

#include "host/error.hpp"

namespace ztquant {

BacktestEventSource::BacktestEventSource(std::vector<host::Timestamp> trading_dates)
    : BacktestEventSource(std::move(trading_dates), nullptr) {}

BacktestEventSource::BacktestEventSource(std::vector<host::Timestamp> trading_dates, MinuteLookup minutes)
    : trading_dates_(std::move(trading_dates)), minutes_(std::move(minutes)) {
  if (!std::is_sorted(trading_dates_.begin(), trading_dates_.end())) {
    throw host::ValueError("the trading calendar of an event source must be ascending");
  }
}

std::vector<host::Timestamp> BacktestEventSource::trading_dates(host::Timestamp start, host::Timestamp end) const {
  auto first = std::lower_bound(trading_dates_.begin(), trading_dates_.end(), start.floor_day());
  auto last = std::upper_bound(trading_dates_.begin(), trading_dates_.end(), end.floor_day());
  return first < last ? std::vector<host::Timestamp>(first, last) : std::vector<host::Timestamp>{};
}

std::vector<ScheduledEvent> BacktestEventSource::day_events(host::Timestamp trading_date) const {
  host::Timestamp day = trading_date.floor_day();
  std::vector<host::Timestamp> bars = minutes_ ? minutes_(day) : std::vector<host::Timestamp>{day.with_time(15, 0)};
  std::vector<ScheduledEvent> events;
  events.reserve(9 + 2 * bars.size());
  auto add = [&](EVENT type, host::Timestamp at) { events.push_back({type, at, at}); };
  add(EVENT::SPLIT_AND_DIVIDEND, day.with_time(4, 0));
  for (EVENT type : {EVENT::PRE_BEFORE_TRADING, EVENT::BEFORE_TRADING, EVENT::POST_BEFORE_TRADING}) {
    add(type, day.with_time(9, 0));
  }
  add(EVENT::OPEN_AUCTION, day.with_time(9, 25));
  for (host::Timestamp bar : bars) {
    add(EVENT::PRE_BAR, bar);
    add(EVENT::BAR, bar);
  }
  host::Timestamp last = bars.empty() ? day.with_time(15, 0) : bars.back();
  add(EVENT::SETTLEMENT, last + std::chrono::minutes(15));
  add(EVENT::AFTER_TRADING, last + std::chrono::minutes(30));
  return events;
}

void BacktestEventSource::for_each_event(host::Timestamp start, host::Timestamp end,
                                         const std::function<void(const ScheduledEvent&)>& sink) const {
  for (host::Timestamp date : trading_dates(start, end)) {
    for (const ScheduledEvent& event : day_events(date)) sink(event);
  }
}

}  // namespace ztquant

// The backtest event sources: the events of each trading date between two dates, in the
// order the engine publishes them, for daily runs (one bar a day at 15:00) and minute
// runs (one bar at each trading minute of the date).
#pragma once

#include <functional>
#include <vector>

#include "host/timestamp.hpp"
#include "ztquant/events.hpp"

namespace ztquant {

struct ScheduledEvent {
  EVENT type;
  host::Timestamp calendar_dt;
  host::Timestamp trading_dt;

  bool operator==(const ScheduledEvent&) const = default;
};

class BacktestEventSource {
 public:
  // The bar times of a trading date, ascending; an empty list skips the date's bars.
  using MinuteLookup = std::function<std::vector<host::Timestamp>(host::Timestamp trading_date)>;

  // A daily source over the 00:00 time stamps of the trading calendar.
  explicit BacktestEventSource(std::vector<host::Timestamp> trading_dates);
  // A minute source: the bars of each date are the minutes that `minutes` gives.
  BacktestEventSource(std::vector<host::Timestamp> trading_dates, MinuteLookup minutes);

  // The trading dates with start <= date <= end (compared by date).
  std::vector<host::Timestamp> trading_dates(host::Timestamp start, host::Timestamp end) const;
  // The events of one trading date: SPLIT_AND_DIVIDEND at 04:00, PRE_BEFORE_TRADING,
  // BEFORE_TRADING and POST_BEFORE_TRADING at 09:00, OPEN_AUCTION at 09:25, PRE_BAR and
  // BAR at each bar time, SETTLEMENT 15 minutes and AFTER_TRADING 30 minutes after the
  // last bar (15:00 without bars).
  std::vector<ScheduledEvent> day_events(host::Timestamp trading_date) const;
  // Calls `sink` with every event of the dates between `start` and `end`, day by day, so
  // that a long minute run never holds more than one day of events.
  void for_each_event(host::Timestamp start, host::Timestamp end,
                      const std::function<void(const ScheduledEvent&)>& sink) const;

 private:
  std::vector<host::Timestamp> trading_dates_;
  MinuteLookup minutes_;
};

}  // namespace ztquant

// Where a run's events come from. The engine pulls them from the event source installed
// in the run's environment: the backtest's, over the trading calendar, or another kind of
// run's own. The backtest source gives the events of each trading date between two dates,
// for daily runs (one bar a day at 15:00) and minute runs (one bar at each trading minute
// of the date).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/timestamp.hpp"
#include "ztquant/events.hpp"

namespace ztquant {

class BaseDataSource;
class Environment;

struct ScheduledEvent {
  EVENT type;
  host::Timestamp calendar_dt;
  host::Timestamp trading_dt;
  // The bar name the event's times carry ("open_auction"), set on the bar map with them.
  std::optional<std::string> bar_name = std::nullopt;

  bool operator==(const ScheduledEvent&) const = default;
};

// The events of one run, pulled one at a time in the order the engine publishes them.
class EventStream {
 public:
  virtual ~EventStream() = default;
  // The next event; none once the last has passed.
  virtual std::optional<ScheduledEvent> next() = 0;
};

class AbstractEventSource {
 public:
  virtual ~AbstractEventSource() = default;
  // The trading dates with start <= date <= end (compared by date), by which the run
  // counts its progress.
  virtual std::vector<host::Timestamp> trading_dates(host::Timestamp start, host::Timestamp end) const = 0;
  // The events of the dates between `start` and `end` at the bar `frequency`. Fails with
  // a ValueError for a frequency the source gives no bars at.
  virtual std::unique_ptr<EventStream> events(host::Timestamp start, host::Timestamp end,
                                              const std::string& frequency) const = 0;
};

class BacktestEventSource final : public AbstractEventSource, public std::enable_shared_from_this<BacktestEventSource> {
 public:
  // The bar times of a trading date, ascending; an empty list skips the date's bars.
  using MinuteLookup = std::function<std::vector<host::Timestamp>(host::Timestamp trading_date)>;

  // A source over the 00:00 time stamps of the trading calendar; without `minutes` it
  // gives daily bars only.
  explicit BacktestEventSource(std::vector<host::Timestamp> trading_dates, MinuteLookup minutes = nullptr);

  std::vector<host::Timestamp> trading_dates(host::Timestamp start, host::Timestamp end) const override;
  // "1d", or "1m" where the source has its minutes. The stream holds one day of events
  // at a time, so that a long minute run never holds more, and holds the source: a run
  // that replaces its environment's source goes on with this one.
  std::unique_ptr<EventStream> events(host::Timestamp start, host::Timestamp end,
                                      const std::string& frequency) const override;
  // The events of one trading date: SPLIT_AND_DIVIDEND at 04:00, PRE_BEFORE_TRADING,
  // BEFORE_TRADING and POST_BEFORE_TRADING at 09:00, OPEN_AUCTION at 09:25, PRE_BAR and
  // BAR at each bar time, SETTLEMENT 15 minutes and AFTER_TRADING 30 minutes after the
  // last bar (15:00 without bars). `minute_bars` takes the bars from the minutes.
  std::vector<ScheduledEvent> day_events(host::Timestamp trading_date, bool minute_bars) const;

 private:
  std::vector<host::Timestamp> trading_dates_;
  MinuteLookup minutes_;
};

// The backtest source of a run over its data source's trading calendar. A minute run's
// bars are the minutes of base.benchmark, read as each day comes, so that a benchmark
// the strategy names in its init gives them; without a benchmark a minute run fails.
// The source holds `source`; `env` is the run's, which outlives everything installed in it.
std::shared_ptr<BacktestEventSource> backtest_event_source(const Environment& env,
                                                           std::shared_ptr<const BaseDataSource> source);

// The event source installed in `env`; fails with a RuntimeError when there is none.
AbstractEventSource& event_source_of(const Environment& env);

}  // namespace ztquant

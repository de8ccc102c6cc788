/*
 * Turns a trading calendar into the ordered events of a backtest. events() checks the frequency,
 * picks the dates and hands back a stream, which calls day_events() for the next date when the
 * current day has run out. The calendar must be sorted, as the dates are found by binary search. A
 * minute run gets its bar times from a lookup called once for each date the stream reaches.
 */
#include "ztquant/event_source.hpp"

#include <algorithm>
#include <utility>

#include "host/error.hpp"
#include "ztquant/data_source.hpp"
#include "ztquant/environment.hpp"

namespace ztquant {
namespace {

// The events of the dates, one day's worth made at a time.
class DayByDayStream final : public EventStream {
 public:
  DayByDayStream(std::shared_ptr<const BacktestEventSource> source, std::vector<host::Timestamp> dates,
                 bool minute_bars)
      : source_(std::move(source)), dates_(std::move(dates)), minute_bars_(minute_bars) {}

  std::optional<ScheduledEvent> next() override {
    // Both counters start at 0 over an empty day, so the first call loads the first date. After
    // the last event the condition stays true, so further calls keep giving none.
    while (next_event_ == day_.size()) {
      if (next_date_ == dates_.size()) return std::nullopt;
      day_ = source_->day_events(dates_[next_date_++], minute_bars_);
      next_event_ = 0;
    }
    return day_[next_event_++];
  }

 private:
  std::shared_ptr<const BacktestEventSource> source_;
  std::vector<host::Timestamp> dates_;
  bool minute_bars_;
  size_t next_date_ = 0;
  std::vector<ScheduledEvent> day_;
  size_t next_event_ = 0;
};

}  // namespace

BacktestEventSource::BacktestEventSource(std::vector<host::Timestamp> trading_dates, MinuteLookup minutes)
    : trading_dates_(std::move(trading_dates)), minutes_(std::move(minutes)) {
  if (!std::is_sorted(trading_dates_.begin(), trading_dates_.end())) {
    throw host::ValueError("the trading calendar of an event source must be ascending");
  }
}

std::vector<host::Timestamp> BacktestEventSource::trading_dates(host::Timestamp start, host::Timestamp end) const {
  // Flooring both ends makes the range inclusive by date: with trading days 2, 3 and 6, a start on
  // the 3rd at 10:30 and an end on the 6th at 09:00 give 3 and 6.
  auto first = std::lower_bound(trading_dates_.begin(), trading_dates_.end(), start.floor_day());
  auto last = std::upper_bound(trading_dates_.begin(), trading_dates_.end(), end.floor_day());
  // A start after the end can put first past last, which would not be a valid range to copy.
  return first < last ? std::vector<host::Timestamp>(first, last) : std::vector<host::Timestamp>{};
}

std::unique_ptr<EventStream> BacktestEventSource::events(host::Timestamp start, host::Timestamp end,
                                                         const std::string& frequency) const {
  const bool minute_bars = frequency == "1m";
  if (!minute_bars && frequency != "1d") {
    throw host::ValueError("frequency {} is not one a backtest runs at: use 1d or 1m", frequency);
  }
  if (minute_bars && !minutes_) throw host::ValueError("this event source has no trading minutes: it runs at 1d only");
  // shared_from_this() needs a source already owned by a shared_ptr; on any other it throws
  // std::bad_weak_ptr.
  return std::make_unique<DayByDayStream>(shared_from_this(), trading_dates(start, end), minute_bars);
}

std::vector<ScheduledEvent> BacktestEventSource::day_events(host::Timestamp trading_date, bool minute_bars) const {
  host::Timestamp day = trading_date.floor_day();
  std::vector<host::Timestamp> bars = minute_bars ? minutes_(day) : std::vector<host::Timestamp>{day.with_time(15, 0)};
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
  // Relies on the bars being ascending. A daily run's bar at 15:00 puts SETTLEMENT at 15:15 and
  // AFTER_TRADING at 15:30.
  host::Timestamp last = bars.empty() ? day.with_time(15, 0) : bars.back();
  add(EVENT::SETTLEMENT, last + std::chrono::minutes(15));
  add(EVENT::AFTER_TRADING, last + std::chrono::minutes(30));
  return events;
}

std::shared_ptr<BacktestEventSource> backtest_event_source(const Environment& env,
                                                           std::shared_ptr<const BaseDataSource> source) {
  const std::vector<host::Timestamp>& calendar = source->get_trading_calendar();
  // The environment is captured by reference, so it must outlive the source and its streams.
  return std::make_shared<BacktestEventSource>(calendar, [&env, source = std::move(source)](host::Timestamp date) {
    const host::Value& benchmark = env.config().at("base").at("benchmark");
    if (!benchmark.is_str()) throw host::ValueError("a minute backtest needs base.benchmark for its trading minutes");
    std::vector<host::Timestamp> minutes;
    for (host::Timestamp minute : source->get_trading_minutes_of(benchmark.as_str(), date)) minutes.push_back(minute);
    return minutes;
  });
}

AbstractEventSource& event_source_of(const Environment& env) {
  if (!env.event_source) throw host::RuntimeError("the run has no event source");
  return *env.event_source;
}

}  // namespace ztquant

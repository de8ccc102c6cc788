/*
 * Walks trading dates pull by pull and compares a table of the day's moments with the run's
 * current time. The first pull loads the dates and checks the frequency; after that a date is
 * scanned once, and a match is returned at once or held for one pull behind the day's
 * before-trading event. `day_schedule` builds the table by offsets from the first and last trading
 * minute, and `due_on` searches it by trading time, not calendar time. A failure during a pull
 * ends the stream for good.
 */
#include "corvanta/mod/stock_paper/papertape.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "corvanta/mod/stock/data/data_proxy.hpp"
#include "corvanta/mod/stock/utils/custcandle.hpp"
#include "host/error.hpp"
#include "ztquant/bar.hpp"
#include "ztquant/config.hpp"
#include "ztquant/environment.hpp"
#include "ztquant/i18n.hpp"

namespace corvanta::mod::stock_paper {
namespace {

using stock::utils::DateTime;
using ztquant::EVENT;
using ztquant::ScheduledEvent;

constexpr const char* kOpenAuction = "open_auction";

std::chrono::minutes minutes_of(int64_t count) { return std::chrono::minutes(count); }

// `dt` on the calendar day of `date`, its time of day kept.
host::Timestamp on_day_of(host::Timestamp dt, host::Timestamp date) {
  const host::CivilTime day = date.civil();
  return DateTime::make_dt(dt).replace({.year = day.year, .month = day.month, .day = day.day}).wall_clock();
}

// The run's current time, read afresh at each use; none matches no event.
std::optional<host::Timestamp> current_dt(const ztquant::Environment& env) {
  const host::Value& base = env.config().at("base");
  const host::Value& given = base.at("current_dt");
  if (given.is_none()) return std::nullopt;
  if (given.is_datetime()) return given.as_datetime();
  return ztquant::config_time(base, "current_dt");
}

// The stream's states, as they follow each other across pulls.
enum class State { CREATED, SCANNING, HOLDING, AFTER_EVENT, ENDED };

class PaperStream final : public ztquant::EventStream {
 public:
  PaperStream(const SimulateEventSource& source, host::Timestamp start, host::Timestamp end, std::string frequency)
      : source_(source), start_(start), end_(end), frequency_(std::move(frequency)) {}

  std::optional<ScheduledEvent> next() override {
    try {
      return step();
    } catch (...) {
      // The failing date has already been passed in `next_date_`, so ending here keeps a later
      // pull from going on silently with the dates after it.
      state_ = State::ENDED;
      held_.reset();
      throw;
    }
  }

 private:
  std::optional<ScheduledEvent> step() {
    switch (state_) {
      case State::ENDED: return std::nullopt;
      case State::CREATED: begin(); break;
      // The held event goes out without a new look at the clock; the pull after it resumes with
      // the next date.
      case State::HOLDING: state_ = State::AFTER_EVENT; return std::exchange(held_, std::nullopt);
      case State::AFTER_EVENT:
      case State::SCANNING: break;
    }
    state_ = State::SCANNING;
    return scan();
  }

  // Steps 1 to 3 of the first pull: the dates, then the frequency.
  void begin() {
    ztquant::Environment& env = source_.env();
    dates_ = stock::data::data_proxy_of(env).get_trading_dates(start_, end_);
    // The dates come from the source's environment, but this question goes to the process-wide
    // one. An invalid date empties the list without an error, and the frequency is still checked.
    if (stock::data::data_proxy_of(ztquant::Environment::get_instance()).is_invalid_date()) dates_.clear();
    if (frequency_ != "1d" && frequency_ != "1m") {
      throw host::NotImplementedError(
          "{}", fmt::format(fmt::runtime(ztquant::gettext("Frequency {} is not support.")), frequency_));
    }
  }

  std::optional<ScheduledEvent> scan() {
    while (next_date_ < dates_.size()) {
      // The index moves on before the date is examined, so a date yields at most one due event,
      // plus the before-trading event put in front of it.
      std::optional<ScheduledEvent> due = due_on(dates_[next_date_++]);
      if (due) return due;
    }
    state_ = State::ENDED;
    return std::nullopt;
  }

  // Sets the bar map's time for the date and hands out what falls due, if anything.
  std::optional<ScheduledEvent> due_on(host::Timestamp trading_date) {
    const host::Timestamp date = trading_date.floor_day();
    const std::vector<host::Timestamp> minutes = source_.day_minutes(date);
    if (minutes.empty()) throw host::IndexError("list index out of range");
    const bool daily = frequency_ == "1d";
    const DaySchedule schedule = day_schedule(date, minutes.front(), minutes.back(), daily);
    ztquant::Environment& env = source_.env();
    const std::optional<host::Timestamp> now = current_dt(env);
    std::optional<ScheduledEvent> event;
    if (now) {
      for (const ScheduledEvent& entry : schedule.events) {
        // No break is needed: `day_schedule` keeps trading times distinct, so at most one entry
        // matches.
        if (entry.trading_dt == *now) event = entry;
      }
      // The search needs the minutes in ascending order, as does taking front and back for the
      // first and last minute.
      if (!event && !daily && std::binary_search(minutes.begin(), minutes.end(), *now)) {
        event = ScheduledEvent{EVENT::BAR, *now, *now};
      }
    }
    ztquant::Environment& current = ztquant::Environment::get_instance();
    if (current.bar_dict) {
      current.bar_dict->update_dt(now ? std::optional<ztquant::BarTime>(*now) : std::nullopt);
    }
    if (!event) return std::nullopt;
    const bool opens = event->type == EVENT::BAR || event->type == EVENT::OPEN_AUCTION;
    const std::optional<bool> ran_before = env.broker ? env.broker->is_running_before() : std::nullopt;
    // An unset answer, or no broker at all, does not equal false, so the event then goes out
    // alone.
    if (opens && ran_before == false) {
      held_ = event;
      state_ = State::HOLDING;
      return schedule.before_trading;
    }
    state_ = State::AFTER_EVENT;
    return event;
  }

  const SimulateEventSource& source_;
  host::Timestamp start_;
  host::Timestamp end_;
  std::string frequency_;
  State state_ = State::CREATED;
  std::vector<host::Timestamp> dates_;
  size_t next_date_ = 0;
  std::optional<ScheduledEvent> held_;
};

}  // namespace

DaySchedule day_schedule(host::Timestamp date, host::Timestamp begin_min, host::Timestamp end_min, bool daily) {
  const host::CivilTime begin = begin_min.civil();
  const int64_t m = begin.minute;
  // For a first minute of 09:31 this takes off 571 minutes to reach midnight and adds 4 hours:
  // 04:00 on the clock day of that minute, which for a night session is the evening's day.
  const host::Timestamp split_dividend = begin_min - minutes_of(begin.hour * 60 + m) + std::chrono::hours(4);
  // 09:31 and 09:30 both give 09:00, while 09:01 gives 08:30 and 21:01 gives 20:30.
  const host::Timestamp before_trading = begin_min - minutes_of(m % 30 == 1 ? 31 : m);
  // 09:31 goes back 5 minutes and 09:30 goes back 4, so both give 09:26; 21:01 gives 20:56.
  const DateTime open_auction = DateTime::make_dt(begin_min - minutes_of(4 + m % 30), std::nullopt, kOpenAuction);
  const host::Timestamp open_auction_at = open_auction.wall_clock();
  DaySchedule schedule{{EVENT::BEFORE_TRADING, on_day_of(before_trading, date), before_trading}, {}};
  std::vector<ScheduledEvent>& events = schedule.events;
  // A replacing entry takes over the earlier one's place. In a daily run that begins at 09:00, the
  // bar replaces the before-trading entry of the same time, yet `schedule.before_trading` still
  // holds that event for `due_on`.
  auto enter = [&events](ScheduledEvent event) {
    auto same = std::find_if(events.begin(), events.end(),
                             [&event](const ScheduledEvent& entry) { return entry.trading_dt == event.trading_dt; });
    if (same != events.end()) {
      *same = std::move(event);
    } else {
      events.push_back(std::move(event));
    }
  };
  enter({EVENT::SPLIT_AND_DIVIDEND, split_dividend, split_dividend});
  enter(schedule.before_trading);
  enter({EVENT::OPEN_AUCTION, on_day_of(open_auction_at, date), open_auction_at, kOpenAuction});
  if (daily) enter({EVENT::BAR, on_day_of(begin_min, date), begin_min});
  // A last minute of 15:00 gives settlement at 15:15 and after trading at 15:30, with calendar and
  // trading time alike.
  enter({EVENT::SETTLEMENT, end_min + minutes_of(15), end_min + minutes_of(15)});
  enter({EVENT::AFTER_TRADING, end_min + minutes_of(30), end_min + minutes_of(30)});
  return schedule;
}

std::unique_ptr<ztquant::EventStream> SimulateEventSource::events(host::Timestamp start_date, host::Timestamp end_date,
                                                                  const std::string& frequency) const {
  // The stream keeps a reference to this source, so the source must outlive it.
  return std::make_unique<PaperStream>(*this, start_date, end_date, frequency);
}

}  // namespace corvanta::mod::stock_paper

/*
 * Compares the event sequences of a backtest source, at daily and minute frequency, with schedules
 * built by hand. expected_day writes out the events of one trading day, and pulled drains a stream
 * until next() returns nothing, so that whole vectors can be compared. Further tests cover refused
 * frequencies, the lifetime of a stream and the choice of trading dates.
 */
#include "ztquant/event_source.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/expect_error.hpp"

namespace {

using host::Timestamp;
using ztquant::BacktestEventSource;
using ztquant::EVENT;
using ztquant::ScheduledEvent;

// Days are in January 2020, so day(3, 9, 31) is 09:31 on the 3rd.
Timestamp day(int d, int hour = 0, int minute = 0) { return Timestamp::of(2020, 1, d, hour, minute); }

// Builds one day's events in the order they must arrive: the fixed morning events, a PRE_BAR and
// BAR pair for each bar, then the close. The last argument is passed separately from the bars
// because a day without bars still needs a time to settle from.
std::vector<ScheduledEvent> expected_day(int d, const std::vector<Timestamp>& bars, Timestamp last) {
  std::vector<ScheduledEvent> events{{EVENT::SPLIT_AND_DIVIDEND, day(d, 4), day(d, 4)},
                                     {EVENT::PRE_BEFORE_TRADING, day(d, 9), day(d, 9)},
                                     {EVENT::BEFORE_TRADING, day(d, 9), day(d, 9)},
                                     {EVENT::POST_BEFORE_TRADING, day(d, 9), day(d, 9)},
                                     {EVENT::OPEN_AUCTION, day(d, 9, 25), day(d, 9, 25)}};
  for (Timestamp bar : bars) {
    events.push_back({EVENT::PRE_BAR, bar, bar});
    events.push_back({EVENT::BAR, bar, bar});
  }
  // Settlement and after-trading are offset from the last bar: 15:00 gives 15:15 and 15:30, and a
  // last bar at 11:30 gives 11:45 and 12:00.
  events.push_back({EVENT::SETTLEMENT, last + std::chrono::minutes(15), last + std::chrono::minutes(15)});
  events.push_back({EVENT::AFTER_TRADING, last + std::chrono::minutes(30), last + std::chrono::minutes(30)});
  return events;
}

std::vector<ScheduledEvent> pulled(const ztquant::AbstractEventSource& source, Timestamp start, Timestamp end,
                                   const std::string& frequency) {
  std::vector<ScheduledEvent> events;
  std::unique_ptr<ztquant::EventStream> stream = source.events(start, end, frequency);
  while (std::optional<ScheduledEvent> event = stream->next()) events.push_back(*event);
  return events;
}

TEST(BacktestEventSource, DailyDaysInEventOrder) {
  auto source = std::make_shared<BacktestEventSource>(std::vector<Timestamp>{day(2), day(3), day(6), day(7)});
  std::vector<ScheduledEvent> expected = expected_day(3, {day(3, 15)}, day(3, 15));
  for (const ScheduledEvent& event : expected_day(6, {day(6, 15)}, day(6, 15))) expected.push_back(event);
  // The range is taken by date: the 3rd comes whole, with its 04:00 event, although the start is
  // 10:00. The 2nd and the 7th are trading days outside the range, and the 4th and 5th are not in
  // the calendar.
  EXPECT_EQ(pulled(*source, day(3, 10), day(6, 23), "1d"), expected);
}

// A day without minute bars still opens and settles; the stream goes on past it.
TEST(BacktestEventSource, MinuteDaysHaveABarEachMinuteAndSettleAfterTheLast) {
  std::vector<Timestamp> minutes{day(3, 9, 31), day(3, 9, 32), day(3, 11, 30)};
  auto source = std::make_shared<BacktestEventSource>(std::vector<Timestamp>{day(2), day(3)}, [&](Timestamp date) {
    return date == day(3) ? minutes : std::vector<Timestamp>{};
  });
  // The 2nd has no minutes, so its close is measured from 15:00 and it settles at 15:15 without
  // any bar events.
  std::vector<ScheduledEvent> expected = expected_day(2, {}, day(2, 15));
  for (const ScheduledEvent& event : expected_day(3, minutes, day(3, 11, 30))) expected.push_back(event);
  EXPECT_EQ(pulled(*source, day(2), day(3), "1m"), expected);
  // With false, day_events gives the daily schedule with its single 15:00 bar, even though this
  // source can supply minutes.
  EXPECT_EQ(source->day_events(day(3), false), expected_day(3, {day(3, 15)}, day(3, 15)));
}

// A frequency the source has no bars at is refused when the stream is asked for.
TEST(BacktestEventSource, RefusesFrequenciesItHasNoBarsAt) {
  auto daily = std::make_shared<BacktestEventSource>(std::vector<Timestamp>{day(2)});
  auto minutes = std::make_shared<BacktestEventSource>(std::vector<Timestamp>{day(2)},
                                                       [](Timestamp) { return std::vector<Timestamp>{}; });
  const std::string no_backtest = "is not one a backtest runs at: use 1d or 1m";
  struct Refusal {
    std::shared_ptr<BacktestEventSource> source;
    std::string frequency;
    std::string message;
  };
  // The two messages tell the causes apart: 1m is a valid frequency that the daily source has no
  // minutes for, while tick and 5m are refused as frequencies, the latter even by a source with
  // minutes.
  for (const Refusal& refused : {Refusal{daily, "1m", "this event source has no trading minutes: it runs at 1d only"},
                                 Refusal{daily, "tick", "frequency tick " + no_backtest},
                                 Refusal{minutes, "5m", "frequency 5m " + no_backtest}}) {
    test_support::expect_error([&] { refused.source->events(day(2), day(2), refused.frequency); },
                               host::ErrorKind::ValueError, refused.message);
  }
}

// A stream holds its source: the events go on after the last other hold on it is gone.
TEST(BacktestEventSource, AStreamOutlivesTheHoldsOnItsSource) {
  std::vector<Timestamp> minutes{day(3, 9, 31)};
  auto source =
      std::make_shared<BacktestEventSource>(std::vector<Timestamp>{day(3)}, [minutes](Timestamp) { return minutes; });
  std::unique_ptr<ztquant::EventStream> stream = source->events(day(3), day(3), "1m");
  // This drops the test's only pointer to the source before the first event is pulled, so the
  // stream itself must keep the source and its minutes callback alive.
  source.reset();
  std::vector<ScheduledEvent> events;
  while (std::optional<ScheduledEvent> event = stream->next()) events.push_back(*event);
  EXPECT_EQ(events, expected_day(3, minutes, day(3, 9, 31)));
}

TEST(BacktestEventSource, DateRanges) {
  BacktestEventSource source({day(2), day(3), day(6)});
  struct Case {
    Timestamp start;
    Timestamp end;
    std::vector<Timestamp> dates;
  } cases[] = {{day(1), day(31), {day(2), day(3), day(6)}},
               {day(3, 15), day(3, 9), {day(3)}},
               {day(4), day(5), {}},
               {day(6), day(2), {}}};
  // Only dates count: 15:00 to 09:00 on the 3rd still gives the 3rd. A range between trading days
  // and one whose end date is before its start both give an empty list, not an error.
  for (const Case& c : cases) EXPECT_EQ(source.trading_dates(c.start, c.end), c.dates) << c.start.py_str();
  // The calendar must be in ascending order, and the constructor refuses it otherwise.
  test_support::expect_error([] { BacktestEventSource({day(3), day(2)}); }, host::ErrorKind::ValueError);
}

}  // namespace

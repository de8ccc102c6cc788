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

Timestamp day(int d, int hour = 0, int minute = 0) { return Timestamp::of(2020, 1, d, hour, minute); }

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
  BacktestEventSource source({day(2), day(3), day(6), day(7)});
  std::vector<ScheduledEvent> expected = expected_day(3, {day(3, 15)}, day(3, 15));
  for (const ScheduledEvent& event : expected_day(6, {day(6, 15)}, day(6, 15))) expected.push_back(event);
  EXPECT_EQ(pulled(source, day(3, 10), day(6, 23), "1d"), expected);
}

// A day without minute bars still opens and settles; the stream goes on past it.
TEST(BacktestEventSource, MinuteDaysHaveABarEachMinuteAndSettleAfterTheLast) {
  std::vector<Timestamp> minutes{day(3, 9, 31), day(3, 9, 32), day(3, 11, 30)};
  BacktestEventSource source({day(2), day(3)},
                             [&](Timestamp date) { return date == day(3) ? minutes : std::vector<Timestamp>{}; });
  std::vector<ScheduledEvent> expected = expected_day(2, {}, day(2, 15));
  for (const ScheduledEvent& event : expected_day(3, minutes, day(3, 11, 30))) expected.push_back(event);
  EXPECT_EQ(pulled(source, day(2), day(3), "1m"), expected);
  EXPECT_EQ(source.day_events(day(3), false), expected_day(3, {day(3, 15)}, day(3, 15)));
}

// A frequency the source has no bars at is refused when the stream is asked for.
TEST(BacktestEventSource, RefusesFrequenciesItHasNoBarsAt) {
  BacktestEventSource daily({day(2)});
  BacktestEventSource minutes({day(2)}, [](Timestamp) { return std::vector<Timestamp>{}; });
  for (const auto& refused : {std::pair{&daily, "1m"}, {&daily, "tick"}, {&minutes, "5m"}}) {
    test_support::expect_error([&] { refused.first->events(day(2), day(2), refused.second); },
                               host::ErrorKind::ValueError,
                               fmt::format("frequency {} is not one a backtest runs at: use 1d or 1m", refused.second));
  }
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
  for (const Case& c : cases) EXPECT_EQ(source.trading_dates(c.start, c.end), c.dates) << c.start.py_str();
  test_support::expect_error([] { BacktestEventSource({day(3), day(2)}); }, host::ErrorKind::ValueError);
}

}  // namespace

/*
 * Checks the trading-day lookups, ranges and opening hours against a nine-day calendar for January
 * 2024. The suite fixture installs a source function that counts its calls and can be told to
 * fail, and the tests then call the free functions as a user would. What one test loads stays
 * cached for the next, so a test that counts or fails reads needs a market key that no other test
 * has used. Calendar entries sit at midnight, and the case tables set them against times of day to
 * tell whole-time comparison from date-only comparison.
 */
#include "corvanta/mod/zentro/modules/vlcelery_utils/dayalmanac.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "corvanta/mod/zentro/research/studybench.hpp"
#include "host/clock.hpp"
#include "support/expect_error.hpp"

namespace {

using namespace corvanta::mod::zentro::modules::vlcelery_utils;
using host::ErrorKind;
using host::Timestamp;
using Texts = std::vector<std::string>;

// Raised on entry to calendar(), ahead of the failure check, so a failing read counts as well.
std::atomic<int> source_calls{0};
// While this is set calendar() throws; a test that sets it must clear it again, or a later first
// read of another market would fail.
std::atomic<bool> source_fails{false};

// January 2024 up to the 15th, with Wednesday the 10th a holiday; entries at 00:00.
std::vector<Timestamp> calendar() {
  ++source_calls;
  if (source_fails) throw host::OSError("calendar unavailable");
  std::vector<Timestamp> days;
  for (int day : {2, 3, 4, 5, 8, 9, 11, 12, 15}) days.push_back(Timestamp::of(2024, 1, day));
  return days;
}

// The caches live for the process, so every test reads the one calendar.
class DayAlmanac : public ::testing::Test {
 protected:
  // Held by pointer so that the override spans the whole suite instead of a single test.
  static void SetUpTestSuite() { source_ = new corvanta::mod::zentro::research::TradeDaysSourceOverride(calendar); }
  static void TearDownTestSuite() { delete source_; }
  static corvanta::mod::zentro::research::TradeDaysSourceOverride* source_;
};
corvanta::mod::zentro::research::TradeDaysSourceOverride* DayAlmanac::source_ = nullptr;

Timestamp jan(int day, int hour = 0, int minute = 0) { return Timestamp::of(2024, 1, day, hour, minute); }

// Changes made to a returned list must not reach the cache. The 6th is a Saturday, so if the
// appended "20240106" had leaked, the range from the 6th to the 9th and the trading-day check at
// the end would show it. Index 6 is the 11th because the holiday on the 10th has no entry.
TEST_F(DayAlmanac, ListsAreTheCallersOwn) {
  Texts days = all_trade_days();
  ASSERT_EQ(days.size(), 9u);
  EXPECT_EQ(days.front(), "20240102");
  days.push_back("20240106");
  std::sort(days.begin(), days.end());
  EXPECT_EQ(all_trade_days().size(), 9u);
  std::vector<Timestamp> raw = raw_trade_days();
  raw.clear();
  EXPECT_EQ(raw_trade_days().size(), 9u);
  EXPECT_EQ(raw_trade_days()[6], jan(11));
  EXPECT_EQ(date_range(jan(6), jan(9)), (Texts{"20240108", "20240109"}));
  EXPECT_FALSE(is_trade_day(jan(6)));
}

TEST_F(DayAlmanac, EveryMarketKeyReadsTheOneCalendar) {
  // "FUND" is left to the test of the source reads, which needs it unread.
  for (const Market& market :
       {Market(), Market("A"), Market("STOCK"), Market("FUTURES"), Market("STKFUS"), Market("METAL")}) {
    SCOPED_TRACE(market.value_or("None"));
    EXPECT_EQ(all_trade_days(market), all_trade_days());
    EXPECT_EQ(next_trade_day(jan(9, 10), market), jan(11));
  }
  // The six keys of the loop and "FUND" make seven.
  EXPECT_EQ(market_calendar_api().size(), 7u);
  // The second round shows that a refused key leaves nothing behind that would let it pass later.
  // Keys are case-sensitive: "A" is accepted above, "a" is not.
  for (int attempt = 0; attempt < 2; ++attempt) {
    test_support::expect_error([] { all_trade_days("a"); }, ErrorKind::KeyError, "'a'");
    test_support::expect_error([] { is_trade_day(jan(9), "BOND"); }, ErrorKind::KeyError, "'BOND'");
  }
}

// The source is read once per market; a failing read stores nothing, so the next call
// reads again.
TEST_F(DayAlmanac, SourceIsReadOncePerMarket) {
  source_fails = true;
  test_support::expect_error([] { all_trade_days("FUND"); }, ErrorKind::OSError, "calendar unavailable");
  source_fails = false;
  // Loads the default market before the count is taken; when this test runs alone, that read would
  // otherwise be counted as one of "FUND".
  Texts days = all_trade_days();
  int before = source_calls;
  EXPECT_EQ(all_trade_days("FUND"), days);
  EXPECT_EQ(all_trade_days("FUND").size(), 9u);
  EXPECT_TRUE(is_trade_day(jan(9), "FUND"));
  // Three calls for "FUND" add one read, so is_trade_day shares the cache that all_trade_days
  // filled.
  EXPECT_EQ(source_calls, before + 1);
}

// Both steps are strict. At 10:00 on the 9th the previous entry is the 9th itself, whose midnight
// has passed, while at midnight on the 11th it is the 9th. The ends differ: before the first entry
// the previous day falls back to that entry, but past the last one the next day is an IndexError.
TEST_F(DayAlmanac, SteppingCompareWholeDateTimes) {
  struct Case {
    Timestamp at;
    Timestamp previous;
    std::optional<Timestamp> next;  // none: past the last entry
  };
  const Case cases[] = {
      {Timestamp::of(2023, 12, 29), jan(2), jan(2)},  // before the first day
      {jan(9, 10), jan(9), jan(11)},                  // over the holiday
      {jan(11), jan(9), jan(12)},                     // exactly on an entry
      {jan(10, 12), jan(9), jan(11)},                 // on the holiday
      {jan(15), jan(12), std::nullopt},
      {jan(15, 10), jan(15), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.at.py_str());
    EXPECT_EQ(prev_trade_day(c.at), c.previous);
    if (c.next) {
      EXPECT_EQ(next_trade_day(c.at), *c.next);
    } else {
      test_support::expect_error([&] { next_trade_day(c.at); }, ErrorKind::IndexError);
    }
  }
}

// A market counts as open from 09:30 on a trading day with no closing time, hence open at 23:59.
// Midnight on the 9th is a trading day but not yet open.
TEST_F(DayAlmanac, TradingDaysAndOpening) {
  struct Case {
    Timestamp at;
    bool trade_day, open;
  };
  const Case cases[] = {
      {jan(9, 9, 29), true, false}, {jan(9, 9, 30), true, true}, {jan(9, 23, 59), true, true}, {jan(9), true, false},
      {jan(10, 10), false, false},  {jan(6, 10), false, false},  {jan(15, 14), true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.at.py_str());
    EXPECT_EQ(is_trade_day(c.at), c.trade_day);
    EXPECT_EQ(is_market_open(c.at), c.open);
  }
  host::ManualClock clock(jan(9, 9, 30));
  host::ClockOverride now(clock);
  EXPECT_TRUE(is_market_open()) << "an absent time is the current one";
  EXPECT_EQ(last_trade_day(), "20240108");
}

// Goes by date, unlike prev_trade_day: any time on the 9th gives the 8th, never the 9th. With
// nothing earlier, the first entry is returned, even for a date before the calendar.
TEST_F(DayAlmanac, LastTradeDay) {
  struct Case {
    Timestamp at;
    const char* expected;
  };
  const Case cases[] = {
      {jan(9, 15), "20240108"},
      {jan(11), "20240109"},
      {jan(13), "20240112"},
      {jan(2), "20240102"},
      {Timestamp::of(2023, 12, 1), "20240102"},
      {Timestamp::of(2024, 2, 1), "20240115"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.at.py_str());
    EXPECT_EQ(last_trade_day(c.at), c.expected);
  }
}

// Both ends are included and an end before the start gives an empty list, not an error.
TEST_F(DayAlmanac, DateRange) {
  struct Case {
    Timestamp start, end;
    Texts expected;
  };
  const Case cases[] = {
      {jan(6), jan(9), {"20240108", "20240109"}},  // from a Saturday
      {jan(6), jan(6), {}},
      {jan(9, 16), jan(9, 8), {"20240109"}},  // only dates count
      {jan(12), jan(9), {}},
      {jan(9), jan(10), {"20240109"}},  // a holiday only bounds the run
      {jan(10), jan(10), {}},
      {Timestamp::of(2023, 12, 1), Timestamp::of(2024, 3, 1), all_trade_days()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start.py_str() + " to " + c.end.py_str());
    EXPECT_EQ(date_range(c.start, c.end), c.expected);
  }
}

// A positive count runs forward and a negative one backward, each including the start date if it
// trades, and the result is ascending either way: -3 from the 9th gives the 5th, 8th and 9th. A
// start off the calendar's end yields nothing when the count leads further away.
TEST_F(DayAlmanac, DateCount) {
  struct Case {
    Timestamp start;
    int64_t count;
    Texts expected;
  };
  // The 64-bit extremes guard the index arithmetic: INT64_MIN has no positive counterpart to
  // negate into, and adding INT64_MAX to a position above zero overflows.
  const Case cases[] = {
      {jan(9), 1, {"20240109"}},
      {jan(9), -1, {"20240109"}},
      {jan(9), -3, {"20240105", "20240108", "20240109"}},
      {jan(9), 0, {}},
      {jan(9), 3, {"20240109", "20240111", "20240112"}},
      {jan(6), 1, {"20240108"}},
      {jan(6), -1, {"20240105"}},
      {jan(10), 2, {"20240111", "20240112"}},
      {jan(10), -2, {"20240108", "20240109"}},
      {jan(12), 5, {"20240112", "20240115"}},
      {jan(3), -5, {"20240102", "20240103"}},
      {Timestamp::of(2023, 12, 1), -2, {}},
      {Timestamp::of(2024, 2, 1), 2, {}},
      // Counts beyond the calendar reach its ends, however large.
      {jan(12), INT64_MAX, {"20240112", "20240115"}},
      {jan(3), INT64_MIN, {"20240102", "20240103"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.start.py_str() << " count " << c.count);
    EXPECT_EQ(date_count(c.start, c.count), c.expected);
  }
}

TEST_F(DayAlmanac, ConcurrentCallersShareTheCaches) {
  std::vector<std::thread> threads;
  // Threads only count mismatches; the one assertion runs after they have all been joined.
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        if (all_trade_days("STKFUS").size() != 9 || next_trade_day(jan(9, 10), "METAL") != jan(11)) ++wrong;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
}

}  // namespace

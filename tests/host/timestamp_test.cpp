/*
 * Pins the timestamp type and the replaceable clock to exact results: nanosecond counts, text
 * forms, and the wording and kind of refusals. Most timestamp tests walk a table of cases,
 * building an instant from calendar fields, from text or from a raw count, then reading it back by
 * another route, so that an error in one direction shows in the other. The clock tests reach the
 * current clock through host::clock(), which a ClockOverride points at a ManualClock for as long
 * as the override lives. That clock moves by sleep and advance, so elapsed time can be compared
 * exactly, without waiting.
 */
#include "host/timestamp.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "host/clock.hpp"
#include "host/error.hpp"
#include "support/expect_error.hpp"
#include "support/tagged_value.hpp"

namespace {

using host::Timestamp;

// The cases take in a leap day at its last nanosecond, one microsecond into the last second before
// 1970, and 1 March 1900, which follows 28 February because 1900 is no leap year.
TEST(TimestampTest, CivilFieldsRoundTrip) {
  const host::CivilTime cases[] = {
      {1970, 1, 1, 0, 0, 0, 0},          {2023, 1, 5, 9, 30, 0, 0},           {2024, 2, 29, 23, 59, 59, 999'999'999},
      {1969, 12, 31, 23, 59, 59, 1'000}, {1900, 3, 1, 12, 0, 0, 500'000'000}, {2261, 12, 31, 20, 1, 2, 3},
  };
  for (const auto& c : cases) {
    host::CivilTime back = Timestamp::from_civil(c).civil();
    EXPECT_EQ(std::tie(back.year, back.month, back.day, back.hour, back.minute, back.second, back.nanosecond),
              std::tie(c.year, c.month, c.day, c.hour, c.minute, c.second, c.nanosecond));
  }
  // One day is 86,400 seconds of 1,000,000,000 ns each; the second before the epoch must count as
  // negative.
  EXPECT_EQ(Timestamp::of(1970, 1, 2).ns(), 86'400'000'000'000);
  EXPECT_EQ(Timestamp::from_civil({1969, 12, 31, 23, 59, 59, 0}).ns(), -1'000'000'000);
  // A signed 64-bit count of nanoseconds reaches about 292 years either side of 1970, so these
  // valid calendar dates cannot be held.
  EXPECT_THROW(Timestamp::of(9999, 12, 31), host::Error);
  EXPECT_THROW(Timestamp::of(1600, 1, 1), host::Error);
}

TEST(TimestampTest, FieldsAreCheckedInTheHostOrderAndNeverWrap) {
  struct Case {
    host::CivilTime civil;
    const char* message;
  };
  // Two rows are wrong in two fields and so fix the order of checks: month 13 is reported before
  // nanosecond -1, and 29 February 2023 before hour 24. Day 257 would become 1 if it were narrowed
  // to eight bits before its check.
  const Case cases[] = {
      {{0, 1, 1, 0, 0, 0, 0}, "year 0 is out of range"},
      {{2024, 13, 1, 0, 0, 0, -1}, "month must be in 1..12"},
      {{2024, 1, 257, 0, 0, 0, 0}, "day is out of range for month"},
      {{2023, 2, 29, 24, 0, 0, 0}, "day is out of range for month"},
      {{2024, 1, 0, 0, 0, 0, 0}, "day is out of range for month"},
      {{2024, 1, 31, 24, 0, 0, 0}, "hour must be in 0..23"},
      {{2024, 1, 31, 0, 60, 0, 0}, "minute must be in 0..59"},
      {{2024, 1, 31, 0, 0, 60, 0}, "second must be in 0..59"},
      {{2024, 1, 31, 0, 0, 0, 1'000'000'000}, "nanosecond must be in 0..999999999"},
  };
  for (const auto& c : cases) {
    try {
      Timestamp::from_civil(c.civil);
      // Reached only when nothing was thrown; it records a failure and lets the remaining rows
      // run.
      ADD_FAILURE() << c.message;
    } catch (const host::Error& error) {
      EXPECT_STREQ(error.what(), c.message);
    }
  }
  EXPECT_EQ(Timestamp::of(2024, 2, 29).day(), 29);
}

TEST(TimestampTest, TextFormsOfTheHostRuntime) {
  // The fraction is left out when it is zero and has six digits otherwise; the repr likewise drops
  // seconds that are zero.
  EXPECT_EQ(Timestamp::of(2023, 1, 5, 9, 30).py_str(), "2023-01-05 09:30:00");
  EXPECT_EQ(Timestamp::from_civil({2023, 1, 5, 9, 30, 0, 500'000'000}).py_str(), "2023-01-05 09:30:00.500000");
  EXPECT_EQ(Timestamp::of(2023, 1, 5, 9, 30).py_repr(), "datetime.datetime(2023, 1, 5, 9, 30)");
  EXPECT_EQ(Timestamp::of(2023, 1, 5).strftime("%Y%m%d"), "20230105");
  // Day of the year for 1 March 2023: 31 + 28 + 1 = 60, padded to three digits.
  EXPECT_EQ(Timestamp::of(2023, 3, 1, 7, 8, 9).strftime("%y/%j %H%M%S %%"), "23/060 070809 %");
  // 1 January 1677 lies before the nanosecond range; the day of the year does not.
  EXPECT_EQ(Timestamp::of(1677, 12, 31).strftime("%j"), "365");
  // Every field zero-padded to its width, the microseconds too.
  const Timestamp early = Timestamp::from_civil({1700, 2, 3, 4, 5, 6, 7'000});
  EXPECT_EQ(early.py_str(), "1700-02-03 04:05:06.000007");
  EXPECT_EQ(early.strftime("%Y %y %m %d %H %M %S %f %j"), "1700 00 02 03 04 05 06 000007 034");
  // 999,999,000 ns is 999,999 microseconds; rounding it up would carry into the next year.
  EXPECT_EQ(Timestamp::from_civil({2261, 12, 31, 23, 59, 59, 999'999'000}).py_str(), "2261-12-31 23:59:59.999999");
}

TEST(TimestampTest, ParsesWhatItFormats) {
  struct Case {
    const char* text;
    const char* format;
    Timestamp expected;
  };
  // Numeric directives prefer two digits and fall back to one. In "93000" no hour 93 exists, so %H
  // takes 9 and leaves 30 and 00; in "2023011" the month takes 01 and the day the last 1. A
  // fraction is padded on the right, so .25 is 250,000 microseconds. A blank in the format matches
  // a run of blanks, and letters match in either case.
  const Case cases[] = {
      {"20230105", "%Y%m%d", Timestamp::of(2023, 1, 5)},
      {"20231012", "%Y%m%d", Timestamp::of(2023, 10, 12)},
      {"2023011", "%Y%m%d", Timestamp::of(2023, 1, 1)},
      {"2023-01-05 09:30:15", "%Y-%m-%d %H:%M:%S", Timestamp::of(2023, 1, 5, 9, 30, 15)},
      {"2023-1-5", "%Y-%m-%d", Timestamp::of(2023, 1, 5)},
      // Without a date the host runtime takes 1900-01-01.
      {"09:30:00.25", "%H:%M:%S.%f", Timestamp::from_civil({1900, 1, 1, 9, 30, 0, 250'000'000})},
      // Its one-digit alternatives: a time stored as the number 93000.
      {"93000", "%H%M%S", Timestamp::of(1900, 1, 1, 9, 30)},
      {"2023010593000", "%Y%m%d%H%M%S", Timestamp::of(2023, 1, 5, 9, 30)},
      {"2023  1\t5", "%Y %m %d", Timestamp::of(2023, 1, 5)},
      {"T0930", "t%H%M", Timestamp::of(1900, 1, 1, 9, 30)},
  };
  for (const auto& c : cases) EXPECT_EQ(Timestamp::strptime(c.text, c.format), c.expected) << c.text;
}

TEST(TimestampTest, BadTextsFailWithTheHostMessages) {
  struct Case {
    const char* text;
    const char* format;
    const char* message;
  };
  // The same fallback decides which error appears. "20231301" reads as month 1, day 30, with a 1
  // left over, while "230105" spends 2301 on the year and 05 on the month and has nothing left for
  // the day. Second 60 passes the pattern and is refused by the field check. A text holding an
  // apostrophe is quoted with double quotes.
  const Case cases[] = {
      {"2023-13-01", "%Y-%m-%d", "time data '2023-13-01' does not match format '%Y-%m-%d'"},
      {"230105", "%Y%m%d", "time data '230105' does not match format '%Y%m%d'"},
      {"20230230", "%Y%m%d", "day is out of range for month"},
      {"20230105x", "%Y%m%d", "unconverted data remains: x"},
      {"20231301", "%Y%m%d", "unconverted data remains: 1"},
      {"20230931", "%Y%m%d", "day is out of range for month"},
      {"1312", "%m%d", "unconverted data remains: 2"},
      {"12:00:60", "%H:%M:%S", "second must be in 0..59"},
      {"it's", "%Y", "time data \"it's\" does not match format '%Y'"},
      {"2023", "%Y%", "stray % in format '%Y%'"},
  };
  for (const auto& c : cases) {
    try {
      Timestamp::strptime(c.text, c.format);
      ADD_FAILURE() << c.text;
    } catch (const host::Error& error) {
      EXPECT_EQ(error.kind(), host::ErrorKind::ValueError);
      EXPECT_STREQ(error.what(), c.message);
    }
  }
}

// Blanks of any script, and the formats the host refuses before it reads the text. Its
// refusal of a repeated directive is an error of its pattern engine, a ValueError here.
TEST(TimestampTest, StrptimeMatchesTheHost) {
  for (const auto& c : test_support::load_json_fixture("host/strptime.json")) {
    std::string text = c["text"];
    std::string format = c["format"];
    SCOPED_TRACE(format);
    if (c.contains("error")) {
      std::string expected = c["error"];
      // Swaps the error name before the first colon for ValueError and keeps the message. Each
      // expected error needs that colon: without one the whole text would be replaced.
      expected.replace(0, expected.find(':'), "ValueError");
      // Stays empty if the parse succeeds, which then fails the comparison below.
      std::string got;
      try {
        Timestamp::strptime(text, format);
      } catch (const host::Error& error) {
        got = std::string(host::kind_name(error.kind())) + ": " + error.what();
      }
      EXPECT_EQ(got, expected);
      continue;
    }
    const auto& f = c["fields"];
    // The seventh field of the fixture is in microseconds, hence the factor of 1000 to
    // nanoseconds.
    EXPECT_EQ(Timestamp::strptime(text, format),
              Timestamp::from_civil({f[0].get<int>(), f[1].get<int>(), f[2].get<int>(), f[3].get<int>(),
                                     f[4].get<int>(), f[5].get<int>(), f[6].get<int64_t>() * 1000}));
  }
}

// The nanosecond range holds the days from 1677-09-22 whole, and 2262-04-11 up to
// 23:47:16.854775807; a date whose 00:00 lies before it is refused, so that every
// Timestamp made from fields has a day start.
TEST(TimestampTest, TheEndsOfTheRange) {
  struct Case {
    const char* text;
    const char* refusal;  // nullptr when the text is taken
  };
  const Case cases[] = {
      {"1677-09-21 12:00:00", "1677-09-21 is out of the nanosecond time range"},
      {"1677-09-21 23:59:59", "1677-09-21 is out of the nanosecond time range"},
      {"1677-09-22 00:00:00", nullptr},
      {"2262-04-11 23:47:15", nullptr},
      {"2262-04-11 23:47:16", "2262-04-11 is out of the nanosecond time range"},
      {"2262-04-12 00:00:00", "2262-04-12 is out of the nanosecond time range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parse = [&] { return Timestamp::strptime(c.text, "%Y-%m-%d %H:%M:%S"); };
    if (c.refusal) {
      test_support::expect_error(parse, host::ErrorKind::ValueError, c.refusal);
      continue;
    }
    Timestamp t = parse();
    EXPECT_EQ(t.strftime("%Y-%m-%d %H:%M:%S"), c.text);
    // The first ten characters are the date, so each accepted text must floor to its own midnight.
    EXPECT_EQ(t.floor_day().strftime("%Y-%m-%d %H:%M:%S"), std::string(c.text).substr(0, 10) + " 00:00:00");
  }
}

// Instants made from nanoseconds reach past the first whole day; their fields are read
// without overflow, and only the day start that does not exist is refused.
TEST(TimestampTest, TheFieldsOfTheExtremeInstants) {
  struct Case {
    int64_t ns;
    const char* text;
    int64_t nanosecond;
    const char* day_start;  // nullptr when it is out of range
  };
  // Seconds are rounded down, never toward zero, so the nanosecond part stays in 0..999999999: -1
  // ns is second -1 plus 999,999,999 ns. The third row is exactly -106,751 days, the first
  // midnight in range; one nanosecond less falls on a day whose midnight cannot be held.
  const Case cases[] = {
      {std::numeric_limits<int64_t>::min(), "1677-09-21 00:12:43", 145'224'192, nullptr},
      {-9'223'286'400'000'000'001, "1677-09-21 23:59:59", 999'999'999, nullptr},
      {-9'223'286'400'000'000'000, "1677-09-22 00:00:00", 0, "1677-09-22 00:00:00"},
      {std::numeric_limits<int64_t>::max(), "2262-04-11 23:47:16", 854'775'807, "2262-04-11 00:00:00"},
      {-1, "1969-12-31 23:59:59", 999'999'999, "1969-12-31 00:00:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Timestamp t = Timestamp::from_ns(c.ns);
    EXPECT_EQ(t.strftime("%Y-%m-%d %H:%M:%S"), c.text);
    EXPECT_EQ(t.civil().nanosecond, c.nanosecond);
    if (c.day_start) {
      EXPECT_EQ(t.floor_day().strftime("%Y-%m-%d %H:%M:%S"), c.day_start);
    } else {
      // Flooring out of the range is an OverflowError, unlike the ValueError for refused fields.
      test_support::expect_error([&] { t.floor_day(); }, host::ErrorKind::OverflowError, "date value out of range");
    }
  }
}

TEST(TimestampTest, CalendarHelpers) {
  // Monday is 0. The second date checks that a day number below zero still gives a weekday in
  // range, Wednesday.
  EXPECT_EQ(Timestamp::of(2024, 1, 1).weekday(), 0);
  EXPECT_EQ(Timestamp::of(1969, 12, 31).weekday(), 2);
  EXPECT_EQ(Timestamp::of(2024, 1, 1, 15, 30).floor_day(), Timestamp::of(2024, 1, 1));
  // This instant is 8.5 hours before the epoch; dividing toward zero would floor it to 1 January
  // 1970, a day too late.
  EXPECT_EQ(Timestamp::of(1969, 12, 31, 15, 30).floor_day(), Timestamp::of(1969, 12, 31));
  EXPECT_EQ(Timestamp::of(2024, 1, 1, 9, 31).with_time(15, 30), Timestamp::of(2024, 1, 1, 15, 30));
  EXPECT_THROW(Timestamp::of(2024, 1, 1).with_time(24, 0), host::Error);
  // Midnight of 12 April 2262 lies past the largest count, so the addition must throw instead of
  // wrapping.
  try {
    (void)(Timestamp::of(2262, 4, 11) + std::chrono::hours(24));
    ADD_FAILURE() << "no overflow";
  } catch (const host::Error& error) {
    EXPECT_EQ(error.kind(), host::ErrorKind::OverflowError);
  }
}

TEST(ClockTest, ManualClockMovesOnlyWhenTold) {
  host::ManualClock manual(Timestamp::of(2024, 1, 2, 9, 30));
  host::ClockOverride scope(manual);
  double start = host::clock().time();
  host::clock().sleep(90.5);
  // A negative sleep neither moves the clock back nor reduces the total slept.
  host::clock().sleep(-3);
  EXPECT_DOUBLE_EQ(host::clock().time() - start, 90.5);
  EXPECT_EQ(host::clock().now(), Timestamp::from_civil({2024, 1, 2, 9, 31, 30, 500'000'000}));
  EXPECT_DOUBLE_EQ(manual.slept(), 90.5);
}

// An epoch count of seconds in a double resolves a quarter microsecond only: the time
// slept adds up exactly, in whole nanoseconds, however many steps it takes.
TEST(ClockTest, ManualClockSleepsAddUpExactly) {
  const Timestamp start = Timestamp::of(2024, 1, 2, 9, 30);
  host::ManualClock tenths(start);
  // 36,000 steps of 0.1 s make one hour. 0.1 has no exact binary form, so a running sum in doubles
  // would drift; each step has to become 100,000,000 ns before it is added.
  for (int i = 0; i < 36'000; ++i) tenths.sleep(0.1);
  EXPECT_EQ(tenths.now(), Timestamp::of(2024, 1, 2, 10, 30));
  host::ManualClock micro(start);
  micro.sleep(0.000001);
  EXPECT_EQ(micro.now() - start, std::chrono::microseconds(1));
}

TEST(ClockTest, CoarseTimeFollowsTheClock) {
  host::SystemClock system;
  for (int i = 0; i < 100; ++i) {
    double fine = system.time();
    double coarse = system.coarse_time();
    // The two readings are taken one after the other, so they are allowed to differ, by up to 0.1
    // s.
    ASSERT_NEAR(coarse, fine, 0.1);
  }
  host::ManualClock manual;
  host::ClockOverride scope(manual);
  for (double step : {0.0, 0.001, 3600.0}) {
    manual.advance(step);
    // On a manual clock no time passes between the calls, so the two must be equal, also after a
    // step of zero.
    EXPECT_EQ(host::clock().coarse_time(), host::clock().time()) << step;
  }
}

TEST(ClockTest, OverrideEndsWithItsScope) {
  host::ManualClock manual;
  {
    host::ClockOverride scope(manual);
    EXPECT_EQ(&host::clock(), &manual);
  }
  // The manual clock is still alive here, so the differing address shows that the override was
  // undone.
  EXPECT_NE(&host::clock(), &manual);
}

}  // namespace

// Plain "YYYY-MM-DD" dates take a short path: each gives what the general matcher gives
// for the same date at midnight, refusals included.
TEST(TimestampTest, PlainDatesReadAsTheGeneralMatcherReadsThem) {
  const char* texts[] = {"2024-01-05", "2024-02-29", "2023-02-29", "2024-04-31", "2024-12-31", "1970-01-01",
                         "1677-09-22", "1677-09-21", "2262-04-11", "2262-04-12", "0000-01-01", "9999-12-31"};
  // Turns a parsed date or a refusal into one string, so that both kinds of outcome compare alike.
  auto outcome = [](const std::string& text, const std::string& format) {
    try {
      return Timestamp::strptime(text, format).strftime("%Y-%m-%d %H:%M:%S");
    } catch (const host::Error& error) {
      return std::string(host::kind_name(error.kind())) + ": " + error.what();
    }
  };
  // Each row has the full shape of the format. A text that did not match would be quoted in its
  // message along with the format, and the two outcomes would differ for that reason alone.
  for (const std::string text : texts) {
    SCOPED_TRACE(text);
    EXPECT_EQ(outcome(text, "%Y-%m-%d"), outcome(text + " 00:00:00", "%Y-%m-%d %H:%M:%S"));
  }
}

/*
 * Tests a date-time value that carries an optional bar name and an optional time zone. The cases
 * go from building and printing it, through comparison, hashing and replace(), to make_dt(), which
 * puts a time of day written as text onto another value's date. Failures are checked by kind and
 * mostly by exact text, since the messages follow those of the host's date-time. Many cases start
 * from at_0930() and change one thing at a time with replace().
 */
#include "corvanta/mod/stock/utils/custcandle.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "host/error.hpp"
#include "support/expect_error.hpp"

namespace {

using corvanta::mod::stock::utils::DateTime;
using corvanta::mod::stock::utils::DateTimeFields;
using corvanta::mod::stock::utils::TimeZone;

// The offset is in seconds: 8 * 3600 = 28800, the number the repr tests expect to see.
const TimeZone kShanghai{8 * 3600};

// Second and microsecond are left to their defaults, which the printed forms below show to be
// zero.
DateTime at_0930(std::optional<std::string> bar_name = std::nullopt) {
  return DateTime({.year = 2020, .month = 1, .day = 2, .hour = 9, .minute = 30}, std::move(bar_name));
}

// Runs make() for its exception alone. FAIL() leaves this helper and not the calling test, so the
// later checks of that test still run. An exception that is not a host::Error passes through to
// GoogleTest.
void expect_value_error(const std::function<void()>& make, const std::string& message) {
  try {
    make();
    FAIL() << "no error for " << message;
  } catch (const host::Error& error) {
    EXPECT_EQ(error.kind(), host::ErrorKind::ValueError);
    EXPECT_EQ(std::string(error.what()), message);
  }
}

TEST(DateTimeTest, CarriesItsBarName) {
  EXPECT_EQ(at_0930().bar_name(), std::nullopt);
  EXPECT_EQ(at_0930("open_bar").bar_name(), "open_bar");
  // The repr drops the zero seconds, whereas the str form below prints them; neither shows the bar
  // name.
  EXPECT_EQ(at_0930("open_bar").py_repr(), "DateTime(2020, 1, 2, 9, 30)");
  EXPECT_EQ(at_0930().py_str(), "2020-01-02 09:30:00");
}

TEST(DateTimeTest, BarNameTakesNoPartInEqualityOrHashing) {
  DateTime auction = at_0930("open_auction");
  EXPECT_EQ(auction, at_0930());
  EXPECT_EQ(auction, host::Timestamp::of(2020, 1, 2, 9, 30));
  // Equal values must hash alike. As the bar name takes no part in equality, two different names
  // at 09:30 have to give the same hash.
  EXPECT_EQ(std::hash<DateTime>{}(auction), std::hash<DateTime>{}(at_0930("open_bar")));
  EXPECT_LT(auction, at_0930().replace({.minute = 31}));
}

TEST(DateTimeTest, NaiveAndAwareNeverEqualAndDoNotOrder) {
  DateTime aware = at_0930().replace({.tzinfo = kShanghai});
  // Equality between a zoned and a zoneless value answers false, while ordering them throws, as
  // the check with < below shows.
  EXPECT_FALSE(aware == at_0930());
  EXPECT_FALSE(aware == host::Timestamp::of(2020, 1, 2, 9, 30));
  // Two zoned values are equal when they are the same instant: 09:30 at +8 hours is 01:30 at
  // offset 0.
  EXPECT_EQ(aware, DateTime({.year = 2020, .month = 1, .day = 2, .hour = 1, .minute = 30, .tzinfo = TimeZone{0}}));
  EXPECT_THROW((void)(aware < at_0930()), host::Error);
  EXPECT_EQ(aware.py_str(), "2020-01-02 09:30:00+08:00");
  EXPECT_EQ(aware.py_repr(),
            "DateTime(2020, 1, 2, 9, 30, tzinfo=datetime.timezone(datetime.timedelta(seconds=28800)))");
}

TEST(DateTimeTest, ReplaceKeepsBarNameAndTimeZoneUnlessTold) {
  DateTime aware =
      DateTime({.year = 2020, .month = 1, .day = 2, .hour = 9, .minute = 30, .tzinfo = kShanghai}, "open_auction");
  // With no fields given, replace() yields an equal value that keeps the bar name and the zone.
  DateTime same = aware.replace();
  EXPECT_EQ(same, aware);
  EXPECT_EQ(same.bar_name(), "open_auction");
  EXPECT_EQ(same.tzinfo(), kShanghai);

  DateTime next_day = aware.replace({.day = 3});
  EXPECT_EQ(next_day.day(), 3);
  EXPECT_EQ(next_day.hour(), 9);
  EXPECT_EQ(next_day.bar_name(), "open_auction");

  // An empty zone that is given clears the zone, while one left out keeps it, so the argument type
  // has to tell the two apart. The hour below works likewise: a given 0 replaces the 9.
  EXPECT_EQ(aware.replace({.tzinfo = std::optional<TimeZone>()}).tzinfo(), std::nullopt);
  EXPECT_EQ(aware.replace({.hour = 0}).hour(), 0);
}

TEST(DateTimeTest, MakeDtTakesTheDateAndATimeOfDay) {
  // Carries half a second (500,000,000 ns), which make_dt() must drop: the result is 09:25:30 with
  // microsecond 0.
  host::Timestamp dt = host::Timestamp::from_civil({2020, 1, 2, 9, 25, 30, 500'000'000});
  DateTime own_time = DateTime::make_dt(dt);
  EXPECT_EQ(own_time, host::Timestamp::of(2020, 1, 2, 9, 25, 30));
  EXPECT_EQ(own_time.microsecond(), 0);
  EXPECT_EQ(own_time.tzinfo(), std::nullopt);
  EXPECT_EQ(own_time.bar_name(), std::nullopt);

  DateTime open_bar = DateTime::make_dt(dt, "09:31:00", "open_bar");
  EXPECT_EQ(open_bar, host::Timestamp::of(2020, 1, 2, 9, 31));
  EXPECT_EQ(open_bar.bar_name(), "open_bar");
  // An empty time text counts as none, so the time of day comes from dt. The name "x" does not
  // disturb the comparison.
  EXPECT_EQ(DateTime::make_dt(dt, "", "x"), own_time);
  EXPECT_EQ(DateTime::make_dt(dt, "9:5:0"), host::Timestamp::of(2020, 1, 2, 9, 5));
  // The source's zone is dropped as well as its time of day; the result is zoneless.
  EXPECT_EQ(DateTime::make_dt(at_0930("open_auction").replace({.tzinfo = kShanghai}), "10:00:00").tzinfo(),
            std::nullopt);
}

TEST(DateTimeTest, BadFieldsAndDeltasFail) {
  host::Timestamp dt = host::Timestamp::of(2020, 1, 2);
  // Splitting at the colons must give exactly three parts: "9:31" gives two, the next text four. A
  // part that is no number is quoted alone in the message, and "24" is a valid number that the
  // hour's range then refuses.
  expect_value_error([&] { DateTime::make_dt(dt, "9:31"); }, "not enough values to unpack (expected 3, got 2)");
  expect_value_error([&] { DateTime::make_dt(dt, "09:31:00:00"); }, "too many values to unpack (expected 3)");
  expect_value_error([&] { DateTime::make_dt(dt, "09:3x:00"); }, "invalid literal for int() with base 10: '3x'");
  expect_value_error([&] { DateTime::make_dt(dt, "24:00:00"); }, "hour must be in 0..23");
  expect_value_error([] { DateTime({.year = 2020, .month = 1, .day = 32}); }, "day is out of range for month");
  expect_value_error([] { at_0930().replace({.microsecond = 1'000'000}); }, "microsecond must be in 0..999999");
}

// The delta's parts are read as the host's int() reads them, then narrowed to the C int
// of a date-time field as the host narrows them.
TEST(DateTimeTest, DeltaPartsAreReadAsTheHostReadsThem) {
  host::Timestamp dt = host::Timestamp::of(2020, 1, 2);
  // Full-width digits count as digits. The next two lines show that blanks around a part are
  // ignored and that an underscore may stand between digits, so "1_0" is 10.
  EXPECT_EQ(DateTime::make_dt(dt, "０９:３１:００"), host::Timestamp::of(2020, 1, 2, 9, 31));
  EXPECT_EQ(DateTime::make_dt(dt, " 9 : 5 : 0 "), host::Timestamp::of(2020, 1, 2, 9, 5));
  EXPECT_EQ(DateTime::make_dt(dt, "1_0:0:0"), host::Timestamp::of(2020, 1, 2, 10));
  // The numbers sit on the limits of a 32-bit int: 2147483648 is one above the highest,
  // -2147483649 one below the lowest. The twenty-digit number does not even fit a 64-bit long, so
  // it gets another message. -1 fits an int and fails only at the hour's range, and a blank inside
  // "3 1" makes it no number.
  const struct {
    const char* delta;
    host::ErrorKind kind;
    const char* message;
  } cases[] = {
      {"-1:0:0", host::ErrorKind::ValueError, "hour must be in 0..23"},
      {"2147483648:00:00", host::ErrorKind::OverflowError, "signed integer is greater than maximum"},
      {"9:2147483648:0", host::ErrorKind::OverflowError, "signed integer is greater than maximum"},
      {"-2147483649:0:0", host::ErrorKind::OverflowError, "signed integer is less than minimum"},
      {"99999999999999999999:0:0", host::ErrorKind::OverflowError, "Python int too large to convert to C long"},
      {"9:3 1:0", host::ErrorKind::ValueError, "invalid literal for int() with base 10: '3 1'"},
  };
  for (const auto& c : cases) {
    test_support::expect_error([&] { DateTime::make_dt(dt, c.delta); }, c.kind, c.message);
  }
}

// The years of the host's date-time, 1 to 9999; only the run's clock stops at the
// nanosecond range.
TEST(DateTimeTest, HoldsTheYearsOfTheHostsDateTime) {
  // Dates that the value itself holds and prints but wall_clock() refuses. Noon on 1677-09-21 is
  // refused and midnight on the 22nd is accepted further down, so the lower limit is tested from
  // both sides.
  const struct {
    DateTimeFields fields;
    const char* str;
    const char* repr;
  } cases[] = {
      {{.year = 1}, "0001-01-01 00:00:00", "DateTime(1, 1, 1, 0, 0)"},
      {{.year = 1677, .month = 9, .day = 21, .hour = 12}, "1677-09-21 12:00:00", "DateTime(1677, 9, 21, 12, 0)"},
      {{.year = 9999, .month = 12, .day = 31, .hour = 23, .minute = 59, .second = 59, .microsecond = 999'999},
       "9999-12-31 23:59:59.999999",
       "DateTime(9999, 12, 31, 23, 59, 59, 999999)"},
      {{.year = 1, .hour = 9, .tzinfo = kShanghai},
       "0001-01-01 09:00:00+08:00",
       "DateTime(1, 1, 1, 9, 0, tzinfo=datetime.timezone(datetime.timedelta(seconds=28800)))"},
  };
  for (const auto& c : cases) {
    DateTime dt(c.fields, "open_bar");
    EXPECT_EQ(dt.py_str(), c.str);
    EXPECT_EQ(dt.py_repr(), c.repr);
    // replace() builds a new value from the fields, so it too must work for years outside the
    // nanosecond range.
    EXPECT_EQ(dt.replace().py_str(), c.str);
    test_support::expect_error([&] { dt.wall_clock(); }, host::ErrorKind::ValueError);
  }
  DateTime first({.year = 1});
  DateTime last({.year = 9999, .month = 12, .day = 31});
  // Comparisons must hold for years that wall_clock() refuses, so they cannot be built on it.
  EXPECT_LT(first, at_0930());
  EXPECT_LT(at_0930(), last);
  EXPECT_FALSE(first == host::Timestamp::from_ns(std::numeric_limits<int64_t>::min()));
  // 09:00 at +8 hours is 01:00 at offset 0, still the first day of year 1, so the conversion stays
  // within the supported years.
  EXPECT_EQ(DateTime({.year = 1, .hour = 9, .tzinfo = kShanghai}),
            DateTime({.year = 1, .hour = 1, .tzinfo = TimeZone{0}}));
  EXPECT_EQ(DateTime::make_dt(last, "10:00:00", "open_auction").py_str(), "9999-12-31 10:00:00");
  EXPECT_EQ(DateTime({.year = 1677, .month = 9, .day = 22}).wall_clock(), host::Timestamp::of(1677, 9, 22));
  test_support::expect_error([] { DateTime({.year = 1}).wall_clock(); }, host::ErrorKind::ValueError,
                             "0001-01-01 is out of the nanosecond time range");
  test_support::expect_error([] { DateTime({.year = 0}); }, host::ErrorKind::ValueError, "year 0 is out of range");
  test_support::expect_error([] { DateTime({.year = 10000}); }, host::ErrorKind::ValueError,
                             "year 10000 is out of range");
}

TEST(DateTimeTest, FieldsAreCheckedInTheHostOrderAndNeverWrap) {
  // 257 and -255 would both turn into 1 if squeezed into eight bits, so they show that the check
  // comes before any narrowing. Rows with two bad fields fix the order: month 13 is reported
  // before the microsecond, day 32 before hour 24, minute 60 before the microsecond.
  const struct {
    DateTimeFields fields;
    const char* message;
  } cases[] = {
      {{.year = 2020, .month = 1, .day = 257}, "day is out of range for month"},
      {{.year = 2020, .month = 1, .day = -255}, "day is out of range for month"},
      {{.year = 2021, .month = 2, .day = 29}, "day is out of range for month"},
      {{.year = 2020, .month = 13, .day = 1, .microsecond = 1'000'000}, "month must be in 1..12"},
      {{.year = 2020, .month = 1, .day = 32, .hour = 24}, "day is out of range for month"},
      {{.year = 2020, .month = 1, .day = 1, .minute = 60, .microsecond = 1'000'000}, "minute must be in 0..59"},
  };
  for (const auto& c : cases) expect_value_error([&] { DateTime{c.fields}; }, c.message);
  // The leap-year counterpart of the 2021-02-29 row above: the same day is valid in 2020.
  EXPECT_EQ(DateTime({.year = 2020, .month = 2, .day = 29}), host::Timestamp::of(2020, 2, 29));
}

}  // namespace

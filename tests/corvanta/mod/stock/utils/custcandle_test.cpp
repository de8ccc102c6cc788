#include "corvanta/mod/stock/utils/custcandle.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "host/error.hpp"

namespace {

using corvanta::mod::stock::utils::DateTime;
using corvanta::mod::stock::utils::DateTimeFields;
using corvanta::mod::stock::utils::TimeZone;

const TimeZone kShanghai{8 * 3600};

DateTime at_0930(std::optional<std::string> bar_name = std::nullopt) {
  return DateTime({.year = 2020, .month = 1, .day = 2, .hour = 9, .minute = 30}, std::move(bar_name));
}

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
  EXPECT_EQ(at_0930("open_bar").py_repr(), "DateTime(2020, 1, 2, 9, 30)");
  EXPECT_EQ(at_0930().py_str(), "2020-01-02 09:30:00");
}

TEST(DateTimeTest, BarNameTakesNoPartInEqualityOrHashing) {
  DateTime auction = at_0930("open_auction");
  EXPECT_EQ(auction, at_0930());
  EXPECT_EQ(auction, host::Timestamp::of(2020, 1, 2, 9, 30));
  EXPECT_EQ(std::hash<DateTime>{}(auction), std::hash<DateTime>{}(at_0930("open_bar")));
  EXPECT_LT(auction, at_0930().replace({.minute = 31}));
}

TEST(DateTimeTest, NaiveAndAwareNeverEqualAndDoNotOrder) {
  DateTime aware = at_0930().replace({.tzinfo = kShanghai});
  EXPECT_FALSE(aware == at_0930());
  EXPECT_FALSE(aware == host::Timestamp::of(2020, 1, 2, 9, 30));
  EXPECT_EQ(aware, DateTime({.year = 2020, .month = 1, .day = 2, .hour = 1, .minute = 30, .tzinfo = TimeZone{0}}));
  EXPECT_THROW((void)(aware < at_0930()), host::Error);
  EXPECT_EQ(aware.py_str(), "2020-01-02 09:30:00+08:00");
  EXPECT_EQ(aware.py_repr(),
            "DateTime(2020, 1, 2, 9, 30, tzinfo=datetime.timezone(datetime.timedelta(seconds=28800)))");
}

TEST(DateTimeTest, ReplaceKeepsBarNameAndTimeZoneUnlessTold) {
  DateTime aware =
      DateTime({.year = 2020, .month = 1, .day = 2, .hour = 9, .minute = 30, .tzinfo = kShanghai}, "open_auction");
  DateTime same = aware.replace();
  EXPECT_EQ(same, aware);
  EXPECT_EQ(same.bar_name(), "open_auction");
  EXPECT_EQ(same.tzinfo(), kShanghai);

  DateTime next_day = aware.replace({.day = 3});
  EXPECT_EQ(next_day.day(), 3);
  EXPECT_EQ(next_day.hour(), 9);
  EXPECT_EQ(next_day.bar_name(), "open_auction");

  EXPECT_EQ(aware.replace({.tzinfo = std::optional<TimeZone>()}).tzinfo(), std::nullopt);
  EXPECT_EQ(aware.replace({.hour = 0}).hour(), 0);
}

TEST(DateTimeTest, MakeDtTakesTheDateAndATimeOfDay) {
  host::Timestamp dt = host::Timestamp::from_civil({2020, 1, 2, 9, 25, 30, 500'000'000});
  DateTime own_time = DateTime::make_dt(dt);
  EXPECT_EQ(own_time, host::Timestamp::of(2020, 1, 2, 9, 25, 30));
  EXPECT_EQ(own_time.microsecond(), 0);
  EXPECT_EQ(own_time.tzinfo(), std::nullopt);
  EXPECT_EQ(own_time.bar_name(), std::nullopt);

  DateTime open_bar = DateTime::make_dt(dt, "09:31:00", "open_bar");
  EXPECT_EQ(open_bar, host::Timestamp::of(2020, 1, 2, 9, 31));
  EXPECT_EQ(open_bar.bar_name(), "open_bar");
  EXPECT_EQ(DateTime::make_dt(dt, "", "x"), own_time);
  EXPECT_EQ(DateTime::make_dt(dt, "9:5:0"), host::Timestamp::of(2020, 1, 2, 9, 5));
  EXPECT_EQ(DateTime::make_dt(at_0930("open_auction").replace({.tzinfo = kShanghai}), "10:00:00").tzinfo(),
            std::nullopt);
}

TEST(DateTimeTest, BadFieldsAndDeltasFail) {
  host::Timestamp dt = host::Timestamp::of(2020, 1, 2);
  expect_value_error([&] { DateTime::make_dt(dt, "9:31"); }, "not enough values to unpack (expected 3, got 2)");
  expect_value_error([&] { DateTime::make_dt(dt, "09:31:00:00"); }, "too many values to unpack (expected 3)");
  expect_value_error([&] { DateTime::make_dt(dt, "09:3x:00"); }, "invalid literal for int() with base 10: '3x'");
  expect_value_error([&] { DateTime::make_dt(dt, "24:00:00"); }, "hour must be in 0..23");
  expect_value_error([] { DateTime({.year = 2020, .month = 1, .day = 32}); }, "day is out of range for month");
  expect_value_error([] { at_0930().replace({.microsecond = 1'000'000}); }, "microsecond must be in 0..999999");
}

TEST(DateTimeTest, FieldsAreCheckedInTheHostOrderAndNeverWrap) {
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
  EXPECT_EQ(DateTime({.year = 2020, .month = 2, .day = 29}), host::Timestamp::of(2020, 2, 29));
}

}  // namespace

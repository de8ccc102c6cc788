#include "ztquant/record.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

#include "host/error.hpp"
#include "support/expect_error.hpp"

namespace {

using ztquant::kNotATime;
using ztquant::to_datetime;

TEST(ToDatetimeTest, TimesAtMicrosecondPrecision) {
  struct Case {
    const char* name;
    host::Value time;
    std::optional<host::Timestamp> expected;
  };
  const Case cases[] = {
      {"epoch", 0, host::Timestamp::of(1970, 1, 1)},
      {"digits below the microsecond dropped", 1500, host::Timestamp::from_ns(1000)},
      {"before 1970, floored", -1500, host::Timestamp::from_ns(-2000)},
      {"float count", 1578014100000000000.0, host::Timestamp::of(2020, 1, 3, 1, 15)},
      {"date-time", host::Timestamp::from_ns(1578014100000000999), host::Timestamp::of(2020, 1, 3, 1, 15)},
      {"text", "2020-01-03 09:30:00", host::Timestamp::of(2020, 1, 3, 9, 30)},
      {"compact text", "20200103", host::Timestamp::of(2020, 1, 3)},
      {"first whole microsecond", kNotATime + 808, host::Timestamp::from_ns(kNotATime + 808)},
      {"the not-a-time marker", kNotATime, std::nullopt},
      {"the marker as a date-time", host::Timestamp::from_ns(kNotATime), std::nullopt},
      {"float NaN", std::nan(""), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(to_datetime(c.time), c.expected);
  }
}

TEST(ToDatetimeTest, ValuesThatAreNoTime) {
  struct Case {
    const char* name;
    host::Value time;
    host::ErrorKind kind;
  };
  const Case cases[] = {
      // Its microsecond would lie below the nanosecond range.
      {"just above the marker", kNotATime + 1, host::ErrorKind::OverflowError},
      {"float past the range", 1e19, host::ErrorKind::ValueError},
      {"unknown text", "soon", host::ErrorKind::ValueError},
      {"none", host::None, host::ErrorKind::TypeError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::expect_error([&] { to_datetime(c.time); }, c.kind);
  }
}

}  // namespace

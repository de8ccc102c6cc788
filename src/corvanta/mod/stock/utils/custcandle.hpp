// The date-time that carries a bar name: the kind of bar its moment stands for, such as
// "open_auction", kept through replace so that the price board can read it.
#pragma once

#include <chrono>
#include <compare>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "host/timestamp.hpp"

namespace corvanta::mod::stock::utils {

// A fixed offset from UTC, strictly within a day either way.
using TimeZone = std::chrono::seconds;

struct DateTimeFields {
  int year = 1;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int microsecond = 0;
  std::optional<TimeZone> tzinfo = std::nullopt;
};

// The fields replace sets; an empty one keeps this object's value. `tzinfo` holding an
// empty time zone clears it.
struct DateTimeChanges {
  std::optional<int> year = std::nullopt;
  std::optional<int> month = std::nullopt;
  std::optional<int> day = std::nullopt;
  std::optional<int> hour = std::nullopt;
  std::optional<int> minute = std::nullopt;
  std::optional<int> second = std::nullopt;
  std::optional<int> microsecond = std::nullopt;
  std::optional<std::optional<TimeZone>> tzinfo = std::nullopt;
};

// Holds the years 1 to 9999 as the host runtime's date-time does, though the run's clock
// (wall_clock) holds only 1677-09-22 to 2262-04-11.
class DateTime {
 public:
  // Fails with the base date-time's ValueError for a field out of range.
  explicit DateTime(const DateTimeFields& fields, std::optional<std::string> bar_name = std::nullopt);

  // A new DateTime with the given fields changed and the same bar name.
  DateTime replace(const DateTimeChanges& changes = {}) const;
  // The date of `dt` at the time of day `delta` ("09:31:00"), or at `dt`'s own time of
  // day when `delta` is empty; always microsecond 0 and no time zone. Fails with a
  // ValueError for a delta that is not three integers joined by ":".
  static DateTime make_dt(host::Timestamp dt, std::optional<std::string_view> delta = std::nullopt,
                          std::optional<std::string> bar_name = std::nullopt);
  static DateTime make_dt(const DateTime& dt, std::optional<std::string_view> delta = std::nullopt,
                          std::optional<std::string> bar_name = std::nullopt);

  const std::optional<std::string>& bar_name() const { return bar_name_; }
  int year() const { return fields_.year; }
  int month() const { return fields_.month; }
  int day() const { return fields_.day; }
  int hour() const { return fields_.hour; }
  int minute() const { return fields_.minute; }
  int second() const { return fields_.second; }
  int microsecond() const { return fields_.microsecond; }
  const std::optional<TimeZone>& tzinfo() const { return fields_.tzinfo; }
  // The naive wall-clock time, time zone dropped. Fails with a ValueError for a date
  // outside the nanosecond range of the run's clock.
  host::Timestamp wall_clock() const;

  // "2020-01-02 09:30:00", with "+08:00" when the time zone is set.
  std::string py_str() const;
  // "DateTime(2020, 1, 2, 9, 30)", with ", tzinfo=..." when the time zone is set.
  std::string py_repr() const;

  // Naive and aware date-times are never equal; aware ones compare as UTC instants.
  // The bar name takes no part.
  bool operator==(const DateTime& other) const;
  bool operator==(host::Timestamp plain) const;
  // Fails with a TypeError between a naive and an aware date-time.
  std::strong_ordering operator<=>(const DateTime& other) const;
  // The instant it is compared and hashed by, in microseconds since 1970: UTC when
  // aware, else the wall clock.
  int64_t comparison_us() const;

 private:
  host::CivilTime civil() const;

  DateTimeFields fields_;
  int64_t wall_clock_us_;  // microseconds since 1970 of the wall clock
  std::optional<std::string> bar_name_;
};

}  // namespace corvanta::mod::stock::utils

template <>
struct std::hash<corvanta::mod::stock::utils::DateTime> {
  size_t operator()(const corvanta::mod::stock::utils::DateTime& dt) const noexcept {
    return std::hash<int64_t>{}(dt.comparison_us());
  }
};

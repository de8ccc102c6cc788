// Naive wall-clock date-times as nanoseconds since 1970, the unit of the market-data
// stores, with the host runtime's text forms and "%Y%m%d"-style formatting and parsing.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

namespace host {

struct CivilTime {
  int year = 1970;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int64_t nanosecond = 0;
};

// Checks the date and clock fields of `civil` as the host runtime's date-time does, in
// its order, so that the first bad field is the one named: "year 0 is out of range",
// "month must be in 1..12", "day is out of range for month", "hour must be in 0..23",
// "minute must be in 0..59", "second must be in 0..59" (ValueErrors). The sub-second
// field is left to the caller, whose unit it is.
void check_civil_fields(const CivilTime& civil);

// Days from 1970-01-01 to a valid date of years 1-9999.
int64_t days_since_epoch(int year, int month, int day);

// The host runtime's text forms of a date-time's fields (whole microseconds shown):
// "2023-01-05 09:30:00", ".500000" only when the microseconds are not zero, and
// "datetime.datetime(2023, 1, 5, 9, 30)" with `class_name` in front.
std::string civil_str(const CivilTime& civil);
std::string civil_repr(const CivilTime& civil, std::string_view class_name = "datetime.datetime");

class Timestamp {
 public:
  constexpr Timestamp() = default;
  static constexpr Timestamp from_ns(int64_t ns) { return Timestamp(ns); }
  // Fails with a ValueError naming the field that is out of range, or the date when
  // its 00:00 or the time itself lies outside the nanosecond range: the first whole
  // day is 1677-09-22, the last moment 2262-04-11 23:47:15.999999999.
  static Timestamp from_civil(const CivilTime& civil);
  static Timestamp of(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);
  // Parses `text` with a format of %Y %m %d %H %M %S %f %%, blanks and literal characters,
  // matching as the host runtime does: "%H%M%S" reads "93000" as 9:30:00, and fields the
  // format lacks are those of 1900-01-01 00:00.
  // Fails with a ValueError in the host runtime's words when the text does not match,
  // and when the format names a directive twice.
  static Timestamp strptime(std::string_view text, std::string_view format);

  constexpr int64_t ns() const { return ns_; }
  CivilTime civil() const;
  int year() const { return civil().year; }
  int month() const { return civil().month; }
  int day() const { return civil().day; }
  int hour() const { return civil().hour; }
  int minute() const { return civil().minute; }
  int second() const { return civil().second; }
  // Monday is 0, as the host runtime counts.
  int weekday() const;
  // 00:00 of the same date; an OverflowError on 1677-09-21, whose 00:00 is out of range.
  Timestamp floor_day() const;
  // The same date-time with the given clock fields replaced.
  Timestamp with_time(int hour, int minute, int second = 0, int64_t nanosecond = 0) const;

  // Formats with %Y %m %d %H %M %S %f %y %j %% and literal characters.
  std::string strftime(std::string_view format) const;
  // "2023-01-05 09:30:00", with ".500000" only when the microseconds are not zero.
  std::string py_str() const;
  // "datetime.datetime(2023, 1, 5, 9, 30)".
  std::string py_repr() const;

  // Results past the nanosecond range fail with an OverflowError.
  constexpr Timestamp operator+(std::chrono::nanoseconds d) const {
    int64_t ns = 0;
    if (__builtin_add_overflow(ns_, d.count(), &ns)) out_of_range();
    return Timestamp(ns);
  }
  constexpr Timestamp operator-(std::chrono::nanoseconds d) const {
    int64_t ns = 0;
    if (__builtin_sub_overflow(ns_, d.count(), &ns)) out_of_range();
    return Timestamp(ns);
  }
  constexpr std::chrono::nanoseconds operator-(Timestamp other) const {
    int64_t ns = 0;
    if (__builtin_sub_overflow(ns_, other.ns_, &ns)) out_of_range();
    return std::chrono::nanoseconds(ns);
  }
  constexpr auto operator<=>(const Timestamp&) const = default;

 private:
  constexpr explicit Timestamp(int64_t ns) : ns_(ns) {}
  [[noreturn]] static void out_of_range();
  int64_t ns_ = 0;
};

// A date-time text in any of the forms the host's general converter reads: a date with
// "-" or "/" between its fields, or in eight digits; a time after a blank or a "T",
// with or without seconds and fraction; "%Y%m%d%H%M%S". Fails with a ValueError naming
// the text for any other.
Timestamp read_datetime_text(std::string_view text);

}  // namespace host

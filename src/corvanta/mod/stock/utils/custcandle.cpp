/*
 * Builds, compares and prints a date-time value that carries a bar name. The constructor is the
 * one gate: it checks the fields and stores the wall clock as microseconds since 1970, and both
 * replace and make_dt end in it, so their results meet the same checks. Comparison works on that
 * stored number less the zone offset, while the text forms and the conversion to the host clock
 * start from the fields. No method here alters an existing object.
 */
#include "corvanta/mod/stock/utils/custcandle.hpp"

#include <fmt/format.h>

#include <limits>
#include <vector>

#include "host/error.hpp"
#include "host/number.hpp"
#include "host/text.hpp"

namespace corvanta::mod::stock::utils {
namespace {

constexpr int64_t kNanosPerMicro = 1000;
constexpr int64_t kMicrosPerSecond = 1'000'000;
constexpr int64_t kSecondsPerDay = 86400;

// Every field is checked here, in the host runtime's order, before the time is built:
// the first bad field names the error, and no field can wrap into range.
int64_t wall_clock_us_of(const DateTimeFields& f) {
  // The last slot counts nanoseconds and is given 0, because the microsecond has its own check on
  // the next line.
  host::check_civil_fields({f.year, f.month, f.day, f.hour, f.minute, f.second, 0});
  if (f.microsecond < 0 || f.microsecond > 999'999) throw host::ValueError("microsecond must be in 0..999999");
  // Both bounds are excluded: 86399 seconds passes and 86400 fails.
  if (f.tzinfo && (f.tzinfo->count() <= -kSecondsPerDay || f.tzinfo->count() >= kSecondsPerDay)) {
    throw host::ValueError("offset must be a timedelta strictly between -timedelta(hours=24) and timedelta(hours=24).");
  }
  // 1970-01-02 09:31:00 gives 86400 + 32400 + 1860 = 120660 seconds. Microseconds keep the year
  // 9999 within 64 bits, which nanoseconds would not.
  int64_t seconds =
      host::days_since_epoch(f.year, f.month, f.day) * kSecondsPerDay + f.hour * 3600 + f.minute * 60 + f.second;
  return seconds * kMicrosPerSecond + f.microsecond;
}

// A field given as a 64-bit int, as the host runtime narrows it to the C int a
// date-time field is.
int narrowed(int64_t value) {
  // A bare cast could turn a huge number into a valid field: 4294967305 would wrap to 9.
  if (value > std::numeric_limits<int>::max()) throw host::OverflowError("signed integer is greater than maximum");
  if (value < std::numeric_limits<int>::min()) throw host::OverflowError("signed integer is less than minimum");
  return static_cast<int>(value);
}

// Carries numbers that are not yet range-checked; the DateTime constructor does that.
struct TimeOfDay {
  int hour;
  int minute;
  int second;
};

// "09:31:00" gives 9, 31 and 0. All three parts are read as integers before the first is narrowed,
// so a part that is no number is reported ahead of one that is too large.
TimeOfDay parse_delta(std::string_view delta) {
  std::vector<std::string> parts = host::split(delta, ':');
  if (parts.size() > 3) throw host::ValueError("too many values to unpack (expected 3)");
  if (parts.size() < 3) throw host::ValueError("not enough values to unpack (expected 3, got {})", parts.size());
  int64_t hour = host::py_int(parts[0]);
  int64_t minute = host::py_int(parts[1]);
  int64_t second = host::py_int(parts[2]);
  return {narrowed(hour), narrowed(minute), narrowed(second)};
}

// The sign is taken off first so that division and remainder work on a positive number: -19800
// gives "-05:30". Seconds are added only when they are not zero.
std::string offset_text(TimeZone offset) {
  int64_t total = offset.count();
  char sign = total < 0 ? '-' : '+';
  if (total < 0) total = -total;
  std::string text = fmt::format("{}{:02}:{:02}", sign, total / 3600, total / 60 % 60);
  if (total % 60 != 0) text += fmt::format(":{:02}", total % 60);
  return text;
}

// Days are rounded down so that the seconds are never negative: -18000 gives days=-1 and
// seconds=68400.
std::string offset_repr(TimeZone offset) {
  int64_t total = offset.count();
  if (total == 0) return "datetime.timezone.utc";
  int64_t days = total >= 0 ? total / kSecondsPerDay : -((-total + kSecondsPerDay - 1) / kSecondsPerDay);
  int64_t seconds = total - days * kSecondsPerDay;
  std::string delta;
  if (days != 0) delta = fmt::format("days={}", days);
  if (seconds != 0) delta += fmt::format("{}seconds={}", delta.empty() ? "" : ", ", seconds);
  return "datetime.timezone(datetime.timedelta(" + delta + "))";
}

}  // namespace

DateTime::DateTime(const DateTimeFields& fields, std::optional<std::string> bar_name)
    : fields_(fields), wall_clock_us_(wall_clock_us_of(fields)), bar_name_(std::move(bar_name)) {}

// The merged fields are checked as one set, so a day and month that are valid only together must
// be changed in one call.
DateTime DateTime::replace(const DateTimeChanges& changes) const {
  DateTimeFields next{changes.year.value_or(fields_.year),
                      changes.month.value_or(fields_.month),
                      changes.day.value_or(fields_.day),
                      changes.hour.value_or(fields_.hour),
                      changes.minute.value_or(fields_.minute),
                      changes.second.value_or(fields_.second),
                      changes.microsecond.value_or(fields_.microsecond),
                      changes.tzinfo.value_or(fields_.tzinfo)};
  return DateTime(next, bar_name_);
}

DateTime DateTime::make_dt(host::Timestamp dt, std::optional<std::string_view> delta,
                           std::optional<std::string> bar_name) {
  host::CivilTime civil = dt.civil();
  TimeOfDay time{civil.hour, civil.minute, civil.second};
  if (delta && !delta->empty()) time = parse_delta(*delta);
  return DateTime({civil.year, civil.month, civil.day, time.hour, time.minute, time.second}, std::move(bar_name));
}

// Unlike replace, this drops the bar name of `dt` unless the caller passes one, and its time zone
// too.
DateTime DateTime::make_dt(const DateTime& dt, std::optional<std::string_view> delta,
                           std::optional<std::string> bar_name) {
  TimeOfDay time{dt.hour(), dt.minute(), dt.second()};
  if (delta && !delta->empty()) time = parse_delta(*delta);
  return DateTime({dt.year(), dt.month(), dt.day(), time.hour, time.minute, time.second}, std::move(bar_name));
}

host::CivilTime DateTime::civil() const {
  return {fields_.year,
          fields_.month,
          fields_.day,
          fields_.hour,
          fields_.minute,
          fields_.second,
          fields_.microsecond * kNanosPerMicro};
}

host::Timestamp DateTime::wall_clock() const { return host::Timestamp::from_civil(civil()); }

std::string DateTime::py_str() const {
  std::string text = host::civil_str(civil());
  return fields_.tzinfo ? text + offset_text(*fields_.tzinfo) : text;
}

std::string DateTime::py_repr() const {
  std::string text = host::civil_repr(civil(), "DateTime");
  if (!fields_.tzinfo) return text;
  // Takes off the closing bracket so that the time zone lands inside it.
  text.pop_back();
  return text + ", tzinfo=" + offset_repr(*fields_.tzinfo) + ")";
}

// The offset is subtracted: 09:30 at +08:00 compares as 01:30 UTC.
int64_t DateTime::comparison_us() const {
  int64_t offset_us = fields_.tzinfo ? fields_.tzinfo->count() * kMicrosPerSecond : 0;
  return wall_clock_us_ - offset_us;
}

bool DateTime::operator==(const DateTime& other) const {
  // Without the first test a naive 01:30 would equal an aware 01:30 UTC, as both give the same
  // number.
  return fields_.tzinfo.has_value() == other.fields_.tzinfo.has_value() && comparison_us() == other.comparison_us();
}

bool DateTime::operator==(host::Timestamp plain) const {
  int64_t ns = 0;
  // A wall clock too far from 1970 for 64-bit nanoseconds makes the product overflow, and the
  // answer is then false instead of a match with a wrapped value.
  return !fields_.tzinfo && !__builtin_mul_overflow(wall_clock_us_, kNanosPerMicro, &ns) && ns == plain.ns();
}

std::strong_ordering DateTime::operator<=>(const DateTime& other) const {
  if (fields_.tzinfo.has_value() != other.fields_.tzinfo.has_value()) {
    throw host::TypeError("can't compare offset-naive and offset-aware datetimes");
  }
  return comparison_us() <=> other.comparison_us();
}

}  // namespace corvanta::mod::stock::utils

#include "corvanta/mod/stock/utils/custcandle.hpp"

#include <fmt/format.h>

#include <cctype>
#include <vector>

#include "host/error.hpp"
#include "host/value.hpp"

namespace corvanta::mod::stock::utils {
namespace {

constexpr int64_t kNanosPerMicro = 1000;
constexpr int64_t kSecondsPerDay = 86400;

void check_field(int value, int low, int high, const char* name) {
  if (value < low || value > high) {
    throw host::Error(host::ErrorKind::ValueError, fmt::format("{} must be in {}..{}", name, low, high));
  }
}

int days_in_month(int year, int month) {
  constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// Every field is checked here, in the host runtime's order, before the time is built:
// the first bad field names the error, and no field can wrap into range.
host::Timestamp wall_clock_of(const DateTimeFields& f) {
  if (f.year < 1 || f.year > 9999) {
    throw host::Error(host::ErrorKind::ValueError, fmt::format("year {} is out of range", f.year));
  }
  check_field(f.month, 1, 12, "month");
  if (f.day < 1 || f.day > days_in_month(f.year, f.month)) {
    throw host::Error(host::ErrorKind::ValueError, "day is out of range for month");
  }
  check_field(f.hour, 0, 23, "hour");
  check_field(f.minute, 0, 59, "minute");
  check_field(f.second, 0, 59, "second");
  check_field(f.microsecond, 0, 999999, "microsecond");
  if (f.tzinfo && (f.tzinfo->count() <= -kSecondsPerDay || f.tzinfo->count() >= kSecondsPerDay)) {
    throw host::Error(host::ErrorKind::ValueError,
                      "offset must be a timedelta strictly between -timedelta(hours=24) and timedelta(hours=24).");
  }
  return host::Timestamp::from_civil(
      {f.year, f.month, f.day, f.hour, f.minute, f.second, int64_t{f.microsecond} * kNanosPerMicro});
}

// The host runtime's int() of a decimal text: blanks around, a sign, single
// underscores between digits.
int parse_int(std::string_view part) {
  auto invalid = [&] {
    return host::Error(host::ErrorKind::ValueError,
                       "invalid literal for int() with base 10: " + host::py_repr_str(part));
  };
  size_t begin = 0;
  size_t end = part.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(part[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(part[end - 1]))) --end;
  bool negative = false;
  if (begin < end && (part[begin] == '+' || part[begin] == '-')) negative = part[begin++] == '-';
  if (begin == end) throw invalid();
  int64_t value = 0;
  for (size_t i = begin; i < end; ++i) {
    char c = part[i];
    if (c == '_' && i > begin && i + 1 < end && std::isdigit(static_cast<unsigned char>(part[i - 1])) &&
        std::isdigit(static_cast<unsigned char>(part[i + 1]))) {
      continue;
    }
    if (!std::isdigit(static_cast<unsigned char>(c))) throw invalid();
    value = value * 10 + (c - '0');
    // Larger values fail the field's range check anyway; keep them out of int range.
    if (value > 1'000'000'000) value = 1'000'000'000;
  }
  return static_cast<int>(negative ? -value : value);
}

struct TimeOfDay {
  int hour;
  int minute;
  int second;
};

TimeOfDay parse_delta(std::string_view delta) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t colon; (colon = delta.find(':', start)) != std::string_view::npos; start = colon + 1) {
    parts.push_back(delta.substr(start, colon - start));
  }
  parts.push_back(delta.substr(start));
  if (parts.size() > 3) throw host::Error(host::ErrorKind::ValueError, "too many values to unpack (expected 3)");
  if (parts.size() < 3) {
    throw host::Error(host::ErrorKind::ValueError,
                      fmt::format("not enough values to unpack (expected 3, got {})", parts.size()));
  }
  return {parse_int(parts[0]), parse_int(parts[1]), parse_int(parts[2])};
}

std::string offset_text(TimeZone offset) {
  int64_t total = offset.count();
  char sign = total < 0 ? '-' : '+';
  if (total < 0) total = -total;
  std::string text = fmt::format("{}{:02}:{:02}", sign, total / 3600, total / 60 % 60);
  if (total % 60 != 0) text += fmt::format(":{:02}", total % 60);
  return text;
}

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
    : fields_(fields), wall_clock_(wall_clock_of(fields)), bar_name_(std::move(bar_name)) {}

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

DateTime DateTime::make_dt(const DateTime& dt, std::optional<std::string_view> delta,
                           std::optional<std::string> bar_name) {
  return make_dt(dt.wall_clock(), delta, std::move(bar_name));
}

std::string DateTime::py_str() const {
  std::string text = wall_clock_.py_str();
  return fields_.tzinfo ? text + offset_text(*fields_.tzinfo) : text;
}

std::string DateTime::py_repr() const {
  constexpr std::string_view kBaseName = "datetime.datetime";
  std::string text = "DateTime" + wall_clock_.py_repr().substr(kBaseName.size());
  if (!fields_.tzinfo) return text;
  text.pop_back();
  return text + ", tzinfo=" + offset_repr(*fields_.tzinfo) + ")";
}

int64_t DateTime::comparison_ns() const {
  int64_t offset_ns = fields_.tzinfo ? std::chrono::nanoseconds(*fields_.tzinfo).count() : 0;
  return wall_clock_.ns() - offset_ns;
}

bool DateTime::operator==(const DateTime& other) const {
  return fields_.tzinfo.has_value() == other.fields_.tzinfo.has_value() && comparison_ns() == other.comparison_ns();
}

std::strong_ordering DateTime::operator<=>(const DateTime& other) const {
  if (fields_.tzinfo.has_value() != other.fields_.tzinfo.has_value()) {
    throw host::Error(host::ErrorKind::TypeError, "can't compare offset-naive and offset-aware datetimes");
  }
  return comparison_ns() <=> other.comparison_ns();
}

}  // namespace corvanta::mod::stock::utils

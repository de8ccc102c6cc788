#include "host/timestamp.hpp"

#include <date/date.h>
#include <fmt/format.h>

#include <cctype>
#include <limits>

#include "host/error.hpp"

namespace host {
namespace {

constexpr int64_t kNsPerSecond = 1'000'000'000;
constexpr int64_t kNsPerDay = 86'400 * kNsPerSecond;

int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

void check_range(int value, int low, int high, const char* what) {
  if (value < low || value > high)
    throw Error(ErrorKind::ValueError, fmt::format("{} must be in {}..{}", what, low, high));
}

[[noreturn]] void no_match(std::string_view text, std::string_view format) {
  throw Error(ErrorKind::ValueError, fmt::format("time data '{}' does not match format '{}'", text, format));
}

// Reads up to `width` digits (at least one) at `pos`.
bool read_number(std::string_view text, size_t& pos, int width, int64_t& out) {
  size_t start = pos;
  out = 0;
  while (pos < text.size() && pos - start < static_cast<size_t>(width) &&
         std::isdigit(static_cast<unsigned char>(text[pos]))) {
    out = out * 10 + (text[pos] - '0');
    ++pos;
  }
  return pos > start;
}

}  // namespace

Timestamp Timestamp::from_civil(const CivilTime& c) {
  // In the host runtime's order, so that the first bad field is the one named.
  if (c.year < 1 || c.year > 9999) throw Error(ErrorKind::ValueError, fmt::format("year {} is out of range", c.year));
  check_range(c.month, 1, 12, "month");
  date::year_month_day last = date::year(c.year) / date::month(static_cast<unsigned>(c.month)) / date::last;
  if (c.day < 1 || c.day > static_cast<int>(static_cast<unsigned>(last.day()))) {
    throw Error(ErrorKind::ValueError, "day is out of range for month");
  }
  check_range(c.hour, 0, 23, "hour");
  check_range(c.minute, 0, 59, "minute");
  check_range(c.second, 0, 59, "second");
  if (c.nanosecond < 0 || c.nanosecond >= kNsPerSecond) {
    throw Error(ErrorKind::ValueError, "nanosecond must be in 0..999999999");
  }
  date::year_month_day ymd{date::year(c.year), date::month(static_cast<unsigned>(c.month)),
                           date::day(static_cast<unsigned>(c.day))};
  int64_t days = date::sys_days(ymd).time_since_epoch().count();
  int64_t seconds = days * 86'400 + c.hour * 3'600 + c.minute * 60 + c.second;
  constexpr int64_t kLimit = std::numeric_limits<int64_t>::max() / kNsPerSecond - 1;
  if (seconds < -kLimit || seconds > kLimit) {
    throw Error(ErrorKind::ValueError,
                fmt::format("{:04d}-{:02d}-{:02d} is out of the nanosecond time range", c.year, c.month, c.day));
  }
  return Timestamp(seconds * kNsPerSecond + c.nanosecond);
}

Timestamp Timestamp::of(int year, int month, int day, int hour, int minute, int second) {
  return from_civil({year, month, day, hour, minute, second, 0});
}

CivilTime Timestamp::civil() const {
  int64_t days = floor_div(ns_, kNsPerDay);
  int64_t in_day = ns_ - days * kNsPerDay;
  date::year_month_day ymd{date::sys_days(date::days(days))};
  int64_t seconds = in_day / kNsPerSecond;
  return CivilTime{static_cast<int>(ymd.year()),
                   static_cast<int>(static_cast<unsigned>(ymd.month())),
                   static_cast<int>(static_cast<unsigned>(ymd.day())),
                   static_cast<int>(seconds / 3'600),
                   static_cast<int>(seconds / 60 % 60),
                   static_cast<int>(seconds % 60),
                   in_day % kNsPerSecond};
}

int Timestamp::weekday() const {
  int64_t days = floor_div(ns_, kNsPerDay);
  // 1970-01-01 was a Thursday (3 when Monday is 0).
  return static_cast<int>(((days % 7) + 7 + 3) % 7);
}

Timestamp Timestamp::floor_day() const { return Timestamp(floor_div(ns_, kNsPerDay) * kNsPerDay); }

Timestamp Timestamp::with_time(int hour, int minute, int second, int64_t nanosecond) const {
  CivilTime c = civil();
  c.hour = hour;
  c.minute = minute;
  c.second = second;
  c.nanosecond = nanosecond;
  return from_civil(c);
}

std::string Timestamp::strftime(std::string_view format) const {
  CivilTime c = civil();
  std::string out;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%' || i + 1 == format.size()) {
      out += format[i];
      continue;
    }
    switch (format[++i]) {
      case 'Y': out += fmt::format("{:04d}", c.year); break;
      case 'y': out += fmt::format("{:02d}", c.year % 100); break;
      case 'm': out += fmt::format("{:02d}", c.month); break;
      case 'd': out += fmt::format("{:02d}", c.day); break;
      case 'H': out += fmt::format("{:02d}", c.hour); break;
      case 'M': out += fmt::format("{:02d}", c.minute); break;
      case 'S': out += fmt::format("{:02d}", c.second); break;
      case 'f': out += fmt::format("{:06d}", c.nanosecond / 1000); break;
      case 'j': {
        Timestamp first = of(c.year, 1, 1);
        out += fmt::format("{:03d}", (floor_day() - first).count() / kNsPerDay + 1);
        break;
      }
      case '%': out += '%'; break;
      default:
        out += '%';
        out += format[i];
        break;
    }
  }
  return out;
}

Timestamp Timestamp::strptime(std::string_view text, std::string_view format) {
  CivilTime c;
  size_t pos = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%' || i + 1 == format.size()) {
      if (pos >= text.size() || text[pos] != format[i]) no_match(text, format);
      ++pos;
      continue;
    }
    char directive = format[++i];
    if (directive == '%') {
      if (pos >= text.size() || text[pos] != '%') no_match(text, format);
      ++pos;
      continue;
    }
    int width = directive == 'Y' ? 4 : directive == 'f' ? 6 : 2;
    int64_t number = 0;
    size_t start = pos;
    if (!read_number(text, pos, width, number)) no_match(text, format);
    if (directive == 'Y' && pos - start != 4) no_match(text, format);
    switch (directive) {
      case 'Y': c.year = static_cast<int>(number); break;
      case 'm': c.month = static_cast<int>(number); break;
      case 'd': c.day = static_cast<int>(number); break;
      case 'H': c.hour = static_cast<int>(number); break;
      case 'M': c.minute = static_cast<int>(number); break;
      case 'S': c.second = static_cast<int>(number); break;
      case 'f':
        for (size_t digits = pos - start; digits < 9; ++digits) number *= 10;
        c.nanosecond = number;
        break;
      default: throw Error(ErrorKind::ValueError, fmt::format("bad directive '%{}' in format '{}'", directive, format));
    }
  }
  if (pos != text.size())
    throw Error(ErrorKind::ValueError, fmt::format("unconverted data remains: {}", text.substr(pos)));
  bool fields_match =
      c.month >= 1 && c.month <= 12 && c.day >= 1 && c.day <= 31 && c.hour <= 23 && c.minute <= 59 && c.second <= 59;
  if (!fields_match) no_match(text, format);
  return from_civil(c);
}

std::string Timestamp::py_str() const {
  CivilTime c = civil();
  std::string out = strftime("%Y-%m-%d %H:%M:%S");
  if (c.nanosecond / 1000 != 0) out += fmt::format(".{:06d}", c.nanosecond / 1000);
  return out;
}

std::string Timestamp::py_repr() const {
  CivilTime c = civil();
  std::string out = fmt::format("datetime.datetime({}, {}, {}, {}, {}", c.year, c.month, c.day, c.hour, c.minute);
  int64_t micros = c.nanosecond / 1000;
  if (c.second != 0 || micros != 0) out += fmt::format(", {}", c.second);
  if (micros != 0) out += fmt::format(", {}", micros);
  return out + ")";
}

}  // namespace host

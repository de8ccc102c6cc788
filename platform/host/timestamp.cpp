#include "host/timestamp.hpp"

#include <date/date.h>
#include <fmt/format.h>

#include <array>
#include <cctype>
#include <limits>
#include <vector>

#include "host/error.hpp"
#include "host/value.hpp"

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
  throw Error(ErrorKind::ValueError,
              fmt::format("time data {} does not match format {}", py_repr_str(text), py_repr_str(format)));
}

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r') || (c >= '\x1c' && c <= '\x1f'); }

// The lengths that the host runtime's pattern of `directive` matches at the start of
// `text`, in the order its alternatives are tried ("%H" is 2[0-3]|[0-1]\d|\d, so "930"
// reads as 9:30).
std::vector<size_t> directive_matches(char directive, std::string_view text) {
  auto at = [&](size_t i) { return i < text.size() ? text[i] : '\0'; };
  auto in = [&](size_t i, char low, char high) { return at(i) >= low && at(i) <= high; };
  auto digit = [&](size_t i) { return in(i, '0', '9'); };
  std::vector<size_t> lengths;
  auto alternative = [&](bool matches, size_t length) {
    if (matches) lengths.push_back(length);
  };
  switch (directive) {
    case 'Y': alternative(digit(0) && digit(1) && digit(2) && digit(3), 4); break;
    case 'm':
      alternative(at(0) == '1' && in(1, '0', '2'), 2);
      alternative(at(0) == '0' && in(1, '1', '9'), 2);
      alternative(in(0, '1', '9'), 1);
      break;
    case 'd':
      alternative(at(0) == '3' && in(1, '0', '1'), 2);
      alternative(in(0, '1', '2') && digit(1), 2);
      alternative(at(0) == '0' && in(1, '1', '9'), 2);
      alternative(in(0, '1', '9'), 1);
      alternative(at(0) == ' ' && in(1, '1', '9'), 2);
      break;
    case 'H':
      alternative(at(0) == '2' && in(1, '0', '3'), 2);
      alternative(in(0, '0', '1') && digit(1), 2);
      alternative(digit(0), 1);
      break;
    case 'M':
      alternative(in(0, '0', '5') && digit(1), 2);
      alternative(digit(0), 1);
      break;
    case 'S':
      alternative(at(0) == '6' && in(1, '0', '1'), 2);
      alternative(in(0, '0', '5') && digit(1), 2);
      alternative(digit(0), 1);
      break;
    case 'f': {
      size_t count = 0;
      while (count < 6 && digit(count)) ++count;
      for (; count > 0; --count) lengths.push_back(count);
      break;
    }
    default: break;
  }
  return lengths;
}

// One piece of a strptime format: a directive, a run of blanks (matching one or more
// blanks) or a literal character (matching either case).
struct FormatPiece {
  enum { Directive, Blanks, Literal } kind;
  char c;
};

std::vector<FormatPiece> format_pieces(std::string_view format) {
  std::vector<FormatPiece> pieces;
  for (size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    if (is_space(c)) {
      if (pieces.empty() || pieces.back().kind != FormatPiece::Blanks) pieces.push_back({FormatPiece::Blanks, ' '});
    } else if (c != '%') {
      pieces.push_back({FormatPiece::Literal, c});
    } else if (++i == format.size()) {
      throw Error(ErrorKind::ValueError, fmt::format("stray % in format '{}'", format));
    } else if (format[i] == '%') {
      pieces.push_back({FormatPiece::Literal, '%'});
    } else if (std::string_view("YmdHMSf").find(format[i]) != std::string_view::npos) {
      pieces.push_back({FormatPiece::Directive, format[i]});
    } else {
      throw Error(ErrorKind::ValueError, fmt::format("'{}' is a bad directive in format '{}'", format[i], format));
    }
  }
  return pieces;
}

// The text each directive matched, by its letter.
using DirectiveTexts = std::array<std::string_view, 128>;

// Matches the pieces from `piece` on against `text` from `pos` as the host runtime's
// pattern does, trying alternatives in order and backing off; on success `end` is where
// the match stopped and `fields` holds each directive's text.
bool match_pieces(const std::vector<FormatPiece>& pieces, size_t piece, std::string_view text, size_t pos,
                  DirectiveTexts& fields, size_t& end) {
  if (piece == pieces.size()) {
    end = pos;
    return true;
  }
  const FormatPiece& p = pieces[piece];
  switch (p.kind) {
    case FormatPiece::Literal: {
      bool same = pos < text.size() &&
                  std::tolower(static_cast<unsigned char>(text[pos])) == std::tolower(static_cast<unsigned char>(p.c));
      return same && match_pieces(pieces, piece + 1, text, pos + 1, fields, end);
    }
    case FormatPiece::Blanks: {
      size_t last = pos;
      while (last < text.size() && is_space(text[last])) ++last;
      for (; last > pos; --last) {
        if (match_pieces(pieces, piece + 1, text, last, fields, end)) return true;
      }
      return false;
    }
    case FormatPiece::Directive:
      for (size_t length : directive_matches(p.c, text.substr(pos))) {
        fields[static_cast<unsigned char>(p.c)] = text.substr(pos, length);
        if (match_pieces(pieces, piece + 1, text, pos + length, fields, end)) return true;
      }
      return false;
  }
  return false;
}

int field_number(std::string_view digits) {
  int value = 0;
  for (char c : digits) {
    if (c != ' ') value = value * 10 + (c - '0');
  }
  return value;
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

void Timestamp::out_of_range() { throw Error(ErrorKind::OverflowError, "date value out of range"); }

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
        // Counted in days, as 1 January may lie before the nanosecond range (1677).
        date::sys_days first{date::year(c.year) / 1 / 1};
        out += fmt::format("{:03d}", floor_div(ns_, kNsPerDay) - first.time_since_epoch().count() + 1);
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
  std::vector<FormatPiece> pieces = format_pieces(format);
  DirectiveTexts fields;
  size_t end = 0;
  if (!match_pieces(pieces, 0, text, 0, fields, end)) no_match(text, format);
  if (end != text.size())
    throw Error(ErrorKind::ValueError, fmt::format("unconverted data remains: {}", text.substr(end)));
  // Fields the format lacks default to 1900-01-01 00:00, as in the host runtime.
  CivilTime c{1900, 1, 1, 0, 0, 0, 0};
  if (!fields['Y'].empty()) c.year = field_number(fields['Y']);
  if (!fields['m'].empty()) c.month = field_number(fields['m']);
  if (!fields['d'].empty()) c.day = field_number(fields['d']);
  c.hour = field_number(fields['H']);
  c.minute = field_number(fields['M']);
  c.second = field_number(fields['S']);
  std::string fraction(fields['f']);
  fraction.resize(9, '0');
  c.nanosecond = field_number(fraction);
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

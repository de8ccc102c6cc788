#include "host/timestamp.hpp"

#include <fmt/format.h>

#include <array>
#include <limits>
#include <optional>
#include <vector>

#include "host/error.hpp"
#include "host/text.hpp"
#include "host/utf8.hpp"
#include "host/value.hpp"

namespace host {
namespace {

constexpr int64_t kNsPerSecond = 1'000'000'000;
constexpr int64_t kSecondsPerDay = 86'400;
constexpr int64_t kNsPerDay = kSecondsPerDay * kNsPerSecond;
// The first day whose 00:00 the nanosecond range holds (1677-09-22), and the last
// whole second it holds (2262-04-11 23:47:15).
constexpr int64_t kFirstDay = std::numeric_limits<int64_t>::min() / kNsPerDay;
constexpr int64_t kLastSecond = std::numeric_limits<int64_t>::max() / kNsPerSecond - 1;

int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// a - floor_div(a, b) * b for b > 0, without the product that overflows near the
// ends of the range.
int64_t floor_mod(int64_t a, int64_t b) {
  int64_t r = a % b;
  return r < 0 ? r + b : r;
}

void check_range(int value, int low, int high, const char* what) {
  if (value < low || value > high) throw ValueError("{} must be in {}..{}", what, low, high);
}

std::chrono::year_month_day civil_date(int64_t days) {
  return std::chrono::year_month_day{std::chrono::sys_days{std::chrono::days{days}}};
}

[[noreturn]] void no_match(std::string_view text, std::string_view format) {
  throw ValueError("time data {} does not match format {}", py_repr_str(text), py_repr_str(format));
}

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

// The characters of the host runtime's pattern for a directive, "(?P<Y>\d\d\d\d)" for
// 'Y': its error for a repeated directive counts positions in that pattern.
size_t directive_pattern_length(char directive) {
  switch (directive) {
    case 'Y': return 15;
    case 'm': return 26;
    case 'd': return 41;
    case 'H':
    case 'S': return 24;
    default: return 17;  // 'M', 'f'
  }
}

// One piece of a strptime format: a directive, a run of blanks (matching one or more
// blanks) or a literal character (matching either case).
struct FormatPiece {
  enum { Directive, Blanks, Literal } kind;
  std::string_view text;  // the directive's letter or the literal's bytes
};

// Characters the host runtime escapes when it turns a format into its pattern.
bool is_pattern_special(std::string_view literal) {
  return literal.size() == 1 && std::string_view("\\.^$*+?(){}[]|").find(literal[0]) != std::string_view::npos;
}

std::vector<FormatPiece> format_pieces(std::string_view format) {
  std::vector<FormatPiece> pieces;
  for (size_t pos = 0; pos < format.size();) {
    size_t start = pos;
    int32_t code = next_code_point(format, pos);
    std::string_view character = format.substr(start, pos - start);
    if (is_space(code)) {
      if (pieces.empty() || pieces.back().kind != FormatPiece::Blanks) pieces.push_back({FormatPiece::Blanks, " "});
      continue;
    }
    if (code != '%') {
      pieces.push_back({FormatPiece::Literal, character});
      continue;
    }
    if (pos == format.size()) throw ValueError("stray % in format '{}'", format);
    start = pos;
    int32_t directive = next_code_point(format, pos);
    std::string_view letter = format.substr(start, pos - start);
    if (letter == "%") {
      pieces.push_back({FormatPiece::Literal, letter});
    } else if (letter.size() == 1 && std::string_view("YmdHMSf").find(letter[0]) != std::string_view::npos) {
      pieces.push_back({FormatPiece::Directive, letter});
    } else {
      // The host escapes these before it reads the directives, and names the escape.
      bool escaped = is_space(directive) || is_pattern_special(letter);
      throw ValueError("'{}' is a bad directive in format '{}'", escaped ? "%" : letter, format);
    }
  }
  return pieces;
}

// A directive named twice would match every way of sharing the text between the two,
// which the host refuses when it builds its pattern, in its words.
void refuse_repeated_directives(const std::vector<FormatPiece>& pieces) {
  std::array<int, 128> group_of{};
  int groups = 0;
  size_t position = 0;
  for (const FormatPiece& piece : pieces) {
    switch (piece.kind) {
      case FormatPiece::Blanks: position += 3; break;  // \s+
      case FormatPiece::Literal: position += is_pattern_special(piece.text) ? 2 : 1; break;
      case FormatPiece::Directive: {
        char letter = piece.text[0];
        int& first = group_of[static_cast<unsigned char>(letter)];
        ++groups;
        if (first != 0) {
          throw ValueError("redefinition of group name '{}' as group {}; was group {} at position {}", letter, groups,
                           first, position + 4);
        }
        first = groups;
        position += directive_pattern_length(letter);
        break;
      }
    }
  }
}

bool same_ignoring_case(std::string_view text, std::string_view literal) {
  return ascii_lower(text) == ascii_lower(literal);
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
      bool same = same_ignoring_case(text.substr(pos, p.text.size()), p.text);
      return same && match_pieces(pieces, piece + 1, text, pos + p.text.size(), fields, end);
    }
    case FormatPiece::Blanks: {
      std::vector<size_t> ends;
      for (size_t next = pos; next < text.size() && is_space(next_code_point(text, next));) ends.push_back(next);
      for (auto last = ends.rbegin(); last != ends.rend(); ++last) {
        if (match_pieces(pieces, piece + 1, text, *last, fields, end)) return true;
      }
      return false;
    }
    case FormatPiece::Directive:
      for (size_t length : directive_matches(p.text[0], text.substr(pos))) {
        fields[static_cast<unsigned char>(p.text[0])] = text.substr(pos, length);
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

void check_civil_fields(const CivilTime& c) {
  if (c.year < 1 || c.year > 9999) throw ValueError("year {} is out of range", c.year);
  check_range(c.month, 1, 12, "month");
  using namespace std::chrono;
  auto last = year_month_day_last(year(c.year), month_day_last(month(static_cast<unsigned>(c.month))));
  if (c.day < 1 || c.day > static_cast<int>(static_cast<unsigned>(last.day()))) {
    throw ValueError("day is out of range for month");
  }
  check_range(c.hour, 0, 23, "hour");
  check_range(c.minute, 0, 59, "minute");
  check_range(c.second, 0, 59, "second");
}

int64_t days_since_epoch(int year, int month, int day) {
  std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                                   std::chrono::day(static_cast<unsigned>(day))};
  return std::chrono::sys_days(date).time_since_epoch().count();
}

namespace {

// `value` in decimal, zero-padded to `width` digits as "{:0Nd}" writes it. Times are
// written for every trade and day of a run, which a general formatter makes costly.
void append_padded(std::string& out, int64_t value, int width) {
  if (value < 0) {
    out += fmt::format("{:0{}d}", value, width);
    return;
  }
  char digits[20];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (int pad = count; pad < width; ++pad) out += '0';
  while (count > 0) out += digits[--count];
}

}  // namespace

std::string civil_str(const CivilTime& c) {
  std::string out;
  out.reserve(26);
  append_padded(out, c.year, 4);
  out += '-';
  append_padded(out, c.month, 2);
  out += '-';
  append_padded(out, c.day, 2);
  out += ' ';
  append_padded(out, c.hour, 2);
  out += ':';
  append_padded(out, c.minute, 2);
  out += ':';
  append_padded(out, c.second, 2);
  if (c.nanosecond / 1000 != 0) {
    out += '.';
    append_padded(out, c.nanosecond / 1000, 6);
  }
  return out;
}

std::string civil_repr(const CivilTime& c, std::string_view class_name) {
  std::string out = fmt::format("{}({}, {}, {}, {}, {}", class_name, c.year, c.month, c.day, c.hour, c.minute);
  int64_t micros = c.nanosecond / 1000;
  if (c.second != 0 || micros != 0) out += fmt::format(", {}", c.second);
  if (micros != 0) out += fmt::format(", {}", micros);
  return out + ")";
}

Timestamp Timestamp::from_civil(const CivilTime& c) {
  check_civil_fields(c);
  if (c.nanosecond < 0 || c.nanosecond >= kNsPerSecond) throw ValueError("nanosecond must be in 0..999999999");
  int64_t days = days_since_epoch(c.year, c.month, c.day);
  int64_t seconds = days * kSecondsPerDay + c.hour * 3'600 + c.minute * 60 + c.second;
  if (days < kFirstDay || seconds > kLastSecond) {
    throw ValueError("{:04d}-{:02d}-{:02d} is out of the nanosecond time range", c.year, c.month, c.day);
  }
  return Timestamp(seconds * kNsPerSecond + c.nanosecond);
}

void Timestamp::out_of_range() { throw OverflowError("date value out of range"); }

Timestamp Timestamp::of(int year, int month, int day, int hour, int minute, int second) {
  return from_civil({year, month, day, hour, minute, second, 0});
}

CivilTime Timestamp::civil() const {
  std::chrono::year_month_day date = civil_date(floor_div(ns_, kNsPerDay));
  int64_t in_day = floor_mod(ns_, kNsPerDay);
  int64_t seconds = in_day / kNsPerSecond;
  return CivilTime{static_cast<int>(date.year()),
                   static_cast<int>(static_cast<unsigned>(date.month())),
                   static_cast<int>(static_cast<unsigned>(date.day())),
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

Timestamp Timestamp::floor_day() const {
  int64_t days = floor_div(ns_, kNsPerDay);
  if (days < kFirstDay) out_of_range();
  return Timestamp(days * kNsPerDay);
}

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
      case 'Y': append_padded(out, c.year, 4); break;
      case 'y': append_padded(out, c.year % 100, 2); break;
      case 'm': append_padded(out, c.month, 2); break;
      case 'd': append_padded(out, c.day, 2); break;
      case 'H': append_padded(out, c.hour, 2); break;
      case 'M': append_padded(out, c.minute, 2); break;
      case 'S': append_padded(out, c.second, 2); break;
      case 'f': append_padded(out, c.nanosecond / 1000, 6); break;
      // Counted in days, as 1 January may lie before the nanosecond range (1677).
      case 'j':
        append_padded(out, days_since_epoch(c.year, c.month, c.day) - days_since_epoch(c.year, 1, 1) + 1, 3);
        break;
      case '%': out += '%'; break;
      default:
        out += '%';
        out += format[i];
        break;
    }
  }
  return out;
}

namespace {

// Stores write their dates as "YYYY-MM-DD" and the measures as "YYYYMMDD", by the
// thousand: such a text, with a month and day the directives accept, reads without the
// general matcher, to the same date.
std::optional<CivilTime> plain_date(std::string_view text, std::string_view format) {
  static constexpr size_t kDashed[] = {0, 1, 2, 3, 5, 6, 8, 9};
  static constexpr size_t kCompact[] = {0, 1, 2, 3, 4, 5, 6, 7};
  const size_t* places = nullptr;
  if (format == "%Y-%m-%d" && text.size() == 10 && text[4] == '-' && text[7] == '-') places = kDashed;
  if (format == "%Y%m%d" && text.size() == 8) places = kCompact;
  if (places == nullptr) return std::nullopt;
  int digits[8];
  for (size_t at = 0; at < 8; ++at) {
    const char digit = text[places[at]];
    if (digit < '0' || digit > '9') return std::nullopt;
    digits[at] = digit - '0';
  }
  int month = digits[4] * 10 + digits[5];
  int day = digits[6] * 10 + digits[7];
  if (month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
  return CivilTime{digits[0] * 1000 + digits[1] * 100 + digits[2] * 10 + digits[3], month, day, 0, 0, 0, 0};
}

}  // namespace

Timestamp Timestamp::strptime(std::string_view text, std::string_view format) {
  if (std::optional<CivilTime> date = plain_date(text, format)) return from_civil(*date);
  std::vector<FormatPiece> pieces = format_pieces(format);
  refuse_repeated_directives(pieces);
  DirectiveTexts fields;
  size_t end = 0;
  if (!match_pieces(pieces, 0, text, 0, fields, end)) no_match(text, format);
  if (end != text.size()) throw ValueError("unconverted data remains: {}", text.substr(end));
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

std::string Timestamp::py_str() const { return civil_str(civil()); }

std::string Timestamp::py_repr() const { return civil_repr(civil()); }

Timestamp read_datetime_text(std::string_view text) {
  static constexpr std::string_view kFormats[] = {
      "%Y-%m-%d %H:%M:%S.%f", "%Y-%m-%d %H:%M:%S", "%Y-%m-%d %H:%M", "%Y-%m-%dT%H:%M:%S.%f",
      "%Y-%m-%dT%H:%M:%S",    "%Y-%m-%dT%H:%M",    "%Y-%m-%d",       "%Y/%m/%d %H:%M:%S",
      "%Y/%m/%d %H:%M",       "%Y/%m/%d",          "%Y%m%d%H%M%S",   "%Y%m%d"};
  for (std::string_view format : kFormats) {
    try {
      return Timestamp::strptime(text, format);
    } catch (const Error&) {
      continue;
    }
  }
  throw ValueError("Unknown datetime string format, unable to parse: {}", text);
}

}  // namespace host

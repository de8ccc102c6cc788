/*
 * Turns the text of one YAML scalar into a host Value and a scalar Value back into text. Reading
 * picks a tag by matching the plain text against hand-written patterns, then hands the text to the
 * constructor for that tag, which parses again and checks ranges. Integers and date-times that do
 * not fit become marked texts instead of errors. Writing relies on the same readers: a marked text
 * or a bare key is written unquoted only after it has been resolved again. The functions share no
 * mutable state, so a pattern and its constructor must be changed together.
 */
#include "host/yaml_scalar.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "host/base64.hpp"
#include "host/error.hpp"
#include "host/number.hpp"
#include "host/pyformat.hpp"
#include "host/text.hpp"
#include "host/utf8.hpp"

namespace host {
namespace {

namespace chr = std::chrono;
using Micros = chr::sys_time<chr::microseconds>;

constexpr char kStandInMark = '\xff';

// A scalar as an error message shows it: a long one is cut at a character's end.
std::string shown(std::string_view text) {
  if (text.size() <= 40) return py_repr_str(text);
  // The cut is the first character boundary at or after byte 30. Only texts over 40 bytes get
  // here, so the result is shorter than the input even when the last character taken has several
  // bytes.
  size_t cut = 0;
  while (cut < 30) next_code_point(text, cut);
  return fmt::format("{}... ({} bytes)", py_repr_str(text.substr(0, cut)), text.size());
}

// ---- Hand matchers of the resolver's patterns -----------------------------------------

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_digit_or_underscore(char c) { return is_digit(c) || c == '_'; }

// A forward reader over one scalar.
class Cursor {
 public:
  // Keeps a view, not a copy: the runs it returns point into the caller's text and are valid only
  // as long as that text is.
  explicit Cursor(std::string_view text) : text_(text) {}

  // Both take and take_while test this before indexing, so reading at the end gives false or an
  // empty run.
  bool done() const { return pos_ == text_.size(); }
  std::string_view rest() const { return text_.substr(pos_); }
  bool take(char c) {
    if (done() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }
  bool take_sign() { return take('-') || take('+'); }
  // Takes up to `most` characters that pass `accept`; returns the run taken.
  template <class Accept>
  std::string_view take_while(Accept accept, size_t most = std::string_view::npos) {
    // An empty run leaves the position alone, so a caller can test for it and then try another
    // form at the same place.
    size_t start = pos_;
    while (!done() && pos_ - start < most && accept(text_[pos_])) ++pos_;
    return text_.substr(start, pos_ - start);
  }
  std::string_view take_digits(size_t most = std::string_view::npos) { return take_while(is_digit, most); }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

// Only these three letter cases count: "yEs" stays a text when plain, though construct_bool
// accepts it under an explicit tag.
bool is_bool_word(std::string_view text) {
  static constexpr std::string_view kWords[] = {"yes",   "Yes",   "YES",   "no", "No", "NO", "true", "True", "TRUE",
                                                "false", "False", "FALSE", "on", "On", "ON", "off",  "Off",  "OFF"};
  return std::ranges::find(kWords, text) != std::end(kWords);
}

// The empty text counts as null, so an empty string has to be written in quotes to stay a text.
bool is_null_word(std::string_view text) {
  return text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL";
}

// (:[0-5]?[0-9])+ : the base-60 places after the first.
bool take_sixties(Cursor& c) {
  // At most two digits are taken per place, and a two-digit place must start with 0 to 5: ":5" and
  // ":59" pass, ":60" fails. In ":234" the run stops before the 4, so callers must still check
  // done().
  size_t places = 0;
  while (c.take(':')) {
    std::string_view place = c.take_digits(2);
    if (place.empty() || (place.size() == 2 && place[0] > '5')) return false;
    ++places;
  }
  return places > 0;
}

// [-+]? then 0b[0-1_]+ | 0[0-7_]+ | 0 | [1-9][0-9_]* | 0x[0-9a-fA-F_]+ | [1-9][0-9_]*(:[0-5]?[0-9])+
bool is_int_form(std::string_view text) {
  // Matching the form does not promise a value: "0b_" passes here, but construct_int finds no
  // digits once the underscore is gone and throws.
  Cursor c(text);
  c.take_sign();
  // The rest of the text must be at least one character long and hold nothing but accepted digits
  // and underscores.
  auto only = [&c](auto accept) {
    return !c.take_while([&](char ch) { return ch == '_' || accept(ch); }).empty() && c.done();
  };
  if (c.take('0')) {
    if (c.done()) return true;
    if (c.take('b')) return only([](char ch) { return ch == '0' || ch == '1'; });
    if (c.take('x')) return only([](char ch) { return std::isxdigit(static_cast<unsigned char>(ch)) != 0; });
    // A leading zero means octal: "010" is an integer (8), while "08" and "0:30" match no number
    // form and stay texts.
    return only([](char ch) { return ch >= '0' && ch <= '7'; });
  }
  if (c.take_while([](char ch) { return ch >= '1' && ch <= '9'; }, 1).empty()) return false;
  c.take_while(is_digit_or_underscore);
  // Reached for "190:20:30" as well as "190". The second done() refuses anything left after the
  // last base-60 place.
  return c.done() || (take_sixties(c) && c.done());
}

// ([eE][-+][0-9]+)? : true when absent or whole.
bool take_exponent(Cursor& c) {
  if (!c.take('e') && !c.take('E')) return true;
  // The sign is required, so "1.0e+5" is a float but "1.0e5" is a text. On failure the cursor may
  // already be past the "e", so callers must give up rather than try another form.
  return c.take_sign() && !c.take_digits().empty();
}

// [-+]?[0-9][0-9_]*\.[0-9_]*(exp)? | \.[0-9][0-9_]*(exp)? | [-+]?[0-9][0-9_]*(:[0-5]?[0-9])+\.[0-9_]*
// | [-+]?\.(inf|Inf|INF) | \.(nan|NaN|NAN)
bool is_float_form(std::string_view text) {
  if (text == ".nan" || text == ".NaN" || text == ".NAN") return true;
  Cursor c(text);
  // Remembered because a sign is allowed before ".inf" or a leading digit but not before a bare
  // point: ".5" is a float, "-.5" a text.
  bool signed_form = c.take_sign();
  if (c.rest() == ".inf" || c.rest() == ".Inf" || c.rest() == ".INF") return true;
  if (c.take('.')) {
    if (signed_form || c.take_digits(1).empty()) return false;
    c.take_while(is_digit_or_underscore);
    return take_exponent(c) && c.done();
  }
  if (c.take_digits(1).empty()) return false;
  c.take_while(is_digit_or_underscore);
  // Without a point here the text can only be base 60, such as "190:20:30.15", which still needs
  // its point and takes no exponent. A plain "12" fails here and is left to is_int_form.
  if (!c.take('.')) {
    if (!take_sixties(c) || !c.take('.')) return false;
    c.take_while(is_digit_or_underscore);
    return c.done();
  }
  c.take_while(is_digit_or_underscore);
  return take_exponent(c) && c.done();
}

// Has no overflow check: callers pass at most six digits. An empty run gives 0, so a missing field
// must be caught by its length.
int number_of(std::string_view digits) {
  int value = 0;
  for (char c : digits) value = value * 10 + (c - '0');
  return value;
}

// Holds the fields as written, with no range check; check_fields does that. The fraction is a view
// into the parsed text, so the text must outlive this struct.
struct DateTimeFields {
  int year = 0;
  int month = 0;
  int day = 0;
  bool has_time = false;
  int hour = 0;
  int minute = 0;
  int second = 0;
  std::string_view fraction;
  int zone_minutes = 0;  // east of UTC
};

// The constructor's pattern: YYYY-M-D, then optionally [Tt] or blanks, H:MM:SS, a fraction
// and a zone (Z, +H, -HH:MM).
std::optional<DateTimeFields> parse_date_time(std::string_view text) {
  Cursor c(text);
  DateTimeFields f;
  // Stores the number even when too few digits were found; the returned flag alone tells whether
  // the field is good.
  auto field = [&c](size_t least, size_t most, int& out) {
    std::string_view digits = c.take_digits(most);
    out = number_of(digits);
    return digits.size() >= least;
  };
  if (!field(4, 4, f.year) || !c.take('-') || !field(1, 2, f.month) || !c.take('-') || !field(1, 2, f.day)) {
    return std::nullopt;
  }
  if (c.done()) return f;
  // The separator is a single "T" or "t", or a run of blanks, never both.
  if (!c.take('T') && !c.take('t') && c.take_while(is_blank).empty()) return std::nullopt;
  f.has_time = true;
  if (!field(1, 2, f.hour) || !c.take(':') || !field(2, 2, f.minute) || !c.take(':') || !field(2, 2, f.second)) {
    return std::nullopt;
  }
  // The digits after the point may be missing or of any number; construct_timestamp brings them to
  // six.
  if (c.take('.')) f.fraction = c.take_digits();
  if (c.done()) return f;
  c.take_while(is_blank);
  if (!c.take('Z')) {
    // The sign is looked at before take_sign consumes it. "-08:00" gives -480 and "+5" gives 300,
    // while "+0530" fails because the minutes need a colon.
    bool west = c.rest().starts_with('-');
    int hours = 0;
    int minutes = 0;
    if (!c.take_sign() || !field(1, 2, hours) || (c.take(':') && !field(2, 2, minutes))) return std::nullopt;
    f.zone_minutes = (hours * 60 + minutes) * (west ? -1 : 1);
  }
  if (!c.done()) return std::nullopt;
  return f;
}

// A date alone must be YYYY-MM-DD; with a time the fields may be shorter.
bool is_timestamp_form(std::string_view text) {
  std::optional<DateTimeFields> fields = parse_date_time(text);
  // Ten characters is the longest a bare date can be, so the length alone proves two-digit month
  // and day. "2024-1-5" stays a text when plain but is still read under an explicit timestamp tag.
  return fields && (fields->has_time || text.size() == 10);
}

// ---- Integers -------------------------------------------------------------------------

std::string without_underscores(std::string_view text) {
  std::string out(text);
  std::erase(out, '_');
  return out;
}

std::string lower(std::string text) {
  // The cast to unsigned char matters: std::tolower is undefined for the negative values a plain
  // char may hold.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// 99 lies above every base used here, so host_int refuses letters out of range and punctuation
// with one comparison.
int digit_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

// A non-negative integer of any length in base 10^9 limbs, least significant first: the
// host's integers have no bound, and one past 64 bits is kept in decimal.
class Magnitude {
 public:
  void append_digits(std::string_view digits, uint32_t base) {
    // Decimal digits are the limbs themselves, nine at a time from the last: read so, a
    // long number takes time in its length, not in its square.
    if (base == 10 && limbs_.empty()) {
      // "1234567890123" becomes the limbs 567890123 and 1234. Zero limbs left at the top by
      // leading zeros are then dropped, so that zero is the empty list.
      for (size_t end = digits.size(); end > 0;) {
        const size_t begin = end > 9 ? end - 9 : 0;
        uint32_t limb = 0;
        for (char c : digits.substr(begin, end - begin)) limb = limb * 10 + static_cast<uint32_t>(digit_value(c));
        limbs_.push_back(limb);
        end = begin;
      }
      while (!limbs_.empty() && limbs_.back() == 0) limbs_.pop_back();
      return;
    }
    // As many digits at a time as keep the factor within one limb.
    uint32_t factor = 1;
    // Digits gather in chunk, always below factor, until one more digit could push factor past
    // 10^9. That makes 7 digits a step in base 16, 9 in base 8 and 29 in base 2.
    uint32_t chunk = 0;
    for (char c : digits) {
      chunk = chunk * base + static_cast<uint32_t>(digit_value(c));
      factor *= base;
      if (factor > kLimb / base) {
        mul_add(factor, chunk);
        factor = 1;
        chunk = 0;
      }
    }
    // Applies the digits left over from the last incomplete group; a factor of 1 means none are
    // waiting.
    if (factor > 1) mul_add(factor, chunk);
  }

  // Replaces the number by number * factor + addend. A limb below 10^9 times a 32-bit factor, plus
  // the carry, stays within 64 bits. Zero times anything plus zero adds no limb, so leading zeros
  // leave the list empty.
  void mul_add(uint32_t factor, uint32_t addend) {
    uint64_t carry = addend;
    for (uint32_t& limb : limbs_) {
      uint64_t value = uint64_t{limb} * factor + carry;
      limb = static_cast<uint32_t>(value % kLimb);
      carry = value / kLimb;
    }
    for (; carry != 0; carry /= kLimb) limbs_.push_back(static_cast<uint32_t>(carry % kLimb));
  }

  // Works from the most significant limb down and gives nothing once the value passes 64 unsigned
  // bits. An empty list gives 0.
  std::optional<uint64_t> to_u64() const {
    uint64_t value = 0;
    for (auto limb = limbs_.rbegin(); limb != limbs_.rend(); ++limb) {
      if (__builtin_mul_overflow(value, kLimb, &value) || __builtin_add_overflow(value, *limb, &value)) {
        return std::nullopt;
      }
    }
    return value;
  }

  std::string decimal() const {
    if (limbs_.empty()) return "0";
    std::string text = std::to_string(limbs_.back());
    // Lower limbs are padded to nine digits, or inner zeros would be lost: the limbs 5 and 1 read
    // "1000000005". The top limb is not padded, which is right only while it is not zero.
    for (auto limb = limbs_.rbegin() + 1; limb != limbs_.rend(); ++limb) text += fmt::format("{:09}", *limb);
    return text;
  }

 private:
  // Each limb stays below this value, and the top one is never zero. It is 64 bits wide so that
  // to_u64 multiplies without narrowing.
  static constexpr uint64_t kLimb = 1'000'000'000;
  std::vector<uint32_t> limbs_;
};

// The sign is kept apart from the size, so a negative zero can occur; integer_value turns it into
// plain 0.
struct Integer {
  bool negative = false;
  Magnitude magnitude;
};

// int(text, base) of the host, for ASCII text without underscores: blanks around, a
// sign, the base's prefix where it has one, then at least one digit of the base.
std::optional<Integer> host_int(std::string_view text, uint32_t base) {
  auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  Integer n;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    n.negative = text[0] == '-';
    text.remove_prefix(1);
  }
  std::string prefix = base == 2 ? "0b" : base == 8 ? "0o" : base == 16 ? "0x" : "";
  // Lets "0o17" under an explicit integer tag reach 15: construct_int passes it whole with base 8,
  // and the prefix is dropped here. A prefix with nothing after it leaves an empty text, which is
  // refused below.
  if (!prefix.empty() && text.size() >= 2 && lower(std::string(text.substr(0, 2))) == prefix) text.remove_prefix(2);
  if (text.empty() || std::ranges::any_of(text, [&](char c) { return digit_value(c) >= static_cast<int>(base); })) {
    return std::nullopt;
  }
  n.magnitude.append_digits(text, base);
  return n;
}

// "190:20:30": each place read as the host reads a decimal int.
std::optional<Integer> sexagesimal_int(std::string_view text) {
  std::vector<std::string> places = split(text, ':');
  std::optional<Integer> n = host_int(places[0], 10);
  // construct_int has already taken the sign of the whole number, so a second one on the first
  // place is refused.
  if (!n || n->negative) return std::nullopt;
  for (size_t i = 1; i < places.size(); ++i) {
    std::optional<Integer> place = host_int(places[i], 10);
    std::optional<uint64_t> small = place ? place->magnitude.to_u64() : std::nullopt;
    // A later place must fit the 32-bit addend of mul_add. It need not be below 60: plain "1:60"
    // is a text, but under an explicit integer tag it gives 120.
    if (!small || place->negative || *small >= std::numeric_limits<uint32_t>::max()) return std::nullopt;
    // For "190:20:30" the number goes from 190 to 11420 and then to 685230.
    n->magnitude.mul_add(60, static_cast<uint32_t>(*small));
  }
  return n;
}

Value integer_value(const Integer& n) {
  constexpr auto kLargest = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (std::optional<uint64_t> small = n.magnitude.to_u64(); small && *small <= kLargest + (n.negative ? 1 : 0)) {
    // Negating in unsigned arithmetic avoids signed overflow for the size 2^63, which has no
    // positive int64_t.
    return n.negative ? static_cast<int64_t>(~*small + 1) : static_cast<int64_t>(*small);
  }
  return yaml_stand_in((n.negative ? "-" : "") + n.magnitude.decimal());
}

// The host's steps: underscores out, the sign apart, then the prefix picks the base.
Value construct_int(std::string_view original) {
  std::string text = without_underscores(original);
  std::string_view body = text;
  bool negative = body.starts_with('-');
  if (negative || body.starts_with('+')) body.remove_prefix(1);
  std::optional<Integer> n;
  // The order of these tests matters: "0b" and "0x" must come before the general leading zero,
  // which would read them as octal and fail.
  if (body == "0") {
    n = Integer{};
  } else if (body.starts_with("0b")) {
    n = host_int(body.substr(2), 2);
  } else if (body.starts_with("0x")) {
    n = host_int(body.substr(2), 16);
  } else if (body.starts_with('0')) {
    n = host_int(body, 8);
  } else if (body.find(':') != std::string_view::npos) {
    n = sexagesimal_int(body);
  } else {
    n = host_int(body, 10);
  }
  if (!n) throw ValueError("invalid integer {}", shown(original));
  // The two signs combine, since host_int accepts one of its own: "--5" under an explicit tag
  // gives 5.
  n->negative = n->negative != negative;
  return integer_value(*n);
}

// ---- Other scalars --------------------------------------------------------------------

Value construct_float(std::string_view original) {
  std::string text = lower(without_underscores(original));
  double sign = text.starts_with('-') ? -1 : 1;
  if (text.starts_with('-') || text.starts_with('+')) text.erase(0, 1);
  if (text == ".inf") return sign * std::numeric_limits<double>::infinity();
  if (text == ".nan") return std::numeric_limits<double>::quiet_NaN();
  if (text.find(':') == std::string::npos) return sign * py_float(text);
  std::vector<std::string> places = split(text, ':');
  double value = 0;
  double base = 1;
  // Runs from the last place with weights 1, 60 and 3600: "190:20:30.15" is 30.15 + 1200 + 684000
  // = 685230.15. The sign is applied to the sum, so it covers every place.
  for (auto place = places.rbegin(); place != places.rend(); ++place, base *= 60) value += py_float(*place) * base;
  return sign * value;
}

// Any letter case, as an explicit "!!bool" tag allows.
Value construct_bool(std::string_view text) {
  std::string word = lower(std::string(text));
  if (word == "yes" || word == "true" || word == "on") return true;
  if (word == "no" || word == "false" || word == "off") return false;
  throw ValueError("invalid boolean {}", shown(text));
}

// "YYYY-MM-DD HH:MM:SS", with ".ffffff" when the microseconds are not zero: the host's
// text form of a date-time.
std::string date_time_text(Micros time) {
  // Floor, not truncation, keeps the clock part non-negative before 1970: one microsecond before
  // the epoch is 1969-12-31 23:59:59.999999.
  chr::sys_days day = chr::floor<chr::days>(time);
  chr::year_month_day date(day);
  // A valid input can still end up here: midnight of 0001-01-01 at "+01:00" falls into year 0 once
  // the zone is folded in.
  if (date.year() < chr::year(1) || date.year() > chr::year(9999)) {
    throw ValueError("a date-time in UTC falls outside the years 1 to 9999");
  }
  chr::hh_mm_ss clock(time - day);
  std::string text = fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", static_cast<int>(date.year()),
                                 static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                                 clock.hours().count(), clock.minutes().count(), clock.seconds().count());
  if (auto micros = clock.subseconds().count()) text += fmt::format(".{:06}", micros);
  return text;
}

Micros micros_of(Timestamp stamp) {
  int64_t ns = stamp.ns();
  // Rounds towards the earlier time, as division alone rounds towards zero: -1500 ns becomes -2
  // microseconds, not -1.
  return Micros(chr::microseconds(ns / 1000 - (ns % 1000 < 0 ? 1 : 0)));
}

// The parser only counts digits, so month 13 or day 32 gets this far. Must run before the calendar
// arithmetic, which needs a real date. The zone is checked as a total, not by its minutes.
void check_fields(const DateTimeFields& f) {
  if (f.year < 1) throw ValueError("year {} is out of range", f.year);
  if (f.month < 1 || f.month > 12) throw ValueError("month must be in 1..12");
  if (!chr::year_month_day(chr::year(f.year), chr::month(f.month), chr::day(f.day)).ok()) {
    throw ValueError("day is out of range for month");
  }
  if (f.hour > 23) throw ValueError("hour must be in 0..23");
  if (f.minute > 59) throw ValueError("minute must be in 0..59");
  if (f.second > 59) throw ValueError("second must be in 0..59");
  if (std::abs(f.zone_minutes) >= 24 * 60) throw ValueError("a zone offset must be less than 24 hours");
}

// A date is midnight; a zone is folded into the naive UTC time. Outside the nanosecond
// range the date-time stands in as its text.
Value construct_timestamp(std::string_view text) {
  std::optional<DateTimeFields> f = parse_date_time(text);
  if (!f) throw ValueError("invalid date-time {}", shown(text));
  check_fields(*f);
  // Digits past the sixth are cut off, not rounded, and short fractions are filled on the right:
  // "5" means 500000 microseconds.
  std::string fraction(f->fraction.substr(0, 6));
  fraction.resize(6, '0');
  // Subtracting the zone gives UTC: 12:00 at "+05:30" is 0 - 330 minutes from 12:00, so 06:30.
  Micros time = chr::sys_days(chr::year_month_day(chr::year(f->year), chr::month(f->month), chr::day(f->day))) +
                chr::hours(f->hour) + chr::minutes(f->minute - f->zone_minutes) + chr::seconds(f->second) +
                chr::microseconds(number_of(fraction));
  int64_t ns = 0;
  // The overflow of 64-bit nanoseconds is itself the range test, so no year limits are spelled
  // out.
  if (__builtin_mul_overflow(time.time_since_epoch().count(), int64_t{1000}, &ns)) {
    return yaml_stand_in(date_time_text(time));
  }
  return Timestamp::from_ns(ns);
}

constexpr std::string_view kBase64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The host's lenient decoder: characters outside the alphabet are skipped, and padding
// that completes a group ends the data.
std::string decode_base64(std::string_view text) {
  std::string out;
  uint32_t bits = 0;
  size_t held = 0;
  size_t pads = 0;
  size_t data_characters = 0;
  for (char c : text) {
    if (c == '=') {
      // Padding counts only once the group holds two characters. "TQ==" gives "M" at the second
      // character, and the second "=" brings 2 + 2 to 4 and ends the data, whatever follows.
      if (held >= 2 && held + ++pads >= 4) return out;
      continue;
    }
    size_t sextet = kBase64.find(c);
    if (sextet == std::string_view::npos) continue;
    // A data character cancels padding seen before it; skipped characters do not, so a line break
    // between two "=" does no harm.
    pads = 0;
    ++data_characters;
    bits = (bits << 6) | static_cast<uint32_t>(sextet);
    // From the second character on, each one completes a byte: the shift is 4, 2, then 0. Bits of
    // earlier groups are never cleared, and the mask removes them.
    if (++held >= 2) out += static_cast<char>((bits >> (2 * (4 - held))) & 0xFF);
    if (held == 4) held = 0;
  }
  // A lone character carries six bits, too few for a byte; two or three left over without padding
  // are reported separately below.
  if (held == 1) {
    throw ValueError(
        "failed to decode base64 data: Invalid base64-encoded string: number of data characters ({}) cannot be 1 "
        "more than a multiple of 4",
        data_characters);
  }
  if (held != 0) throw ValueError("failed to decode base64 data: Incorrect padding");
  return out;
}

Value construct_binary(std::string_view text) {
  // Checked first because the decoder would silently skip such bytes as characters outside its
  // alphabet.
  if (std::ranges::any_of(text, [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
    throw ValueError("failed to convert base64 data into ascii");
  }
  return Bytes{decode_base64(text)};
}

// ---- Writing --------------------------------------------------------------------------

// Code points a YAML reader refuses to see unescaped, and the line breaks that a
// double-quoted scalar would fold.
bool must_escape(int32_t code) {
  // The reader takes these three as line breaks. The tab below is the one control character left
  // as it is; quoted handles the newline before asking here.
  if (code == 0x85 || code == 0x2028 || code == 0x2029) return true;
  if (code == 0x09) return false;
  if (code < 0x20 || code == 0x7F || (code >= 0x80 && code < 0xA0)) return true;
  return code == 0xFEFF || code == 0xFFFE || code == 0xFFFF;
}

std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (size_t pos = 0; pos < text.size();) {
    size_t start = pos;
    int32_t code = next_code_point(text, pos);
    if (code < 0) throw ValueError("text to write as YAML is not valid UTF-8: {}", shown(text));
    if (code == '"' || code == '\\') {
      out += '\\';
      out += static_cast<char>(code);
    } else if (code == '\n') {
      out += "\\n";
    } else if (must_escape(code)) {
      // Four hex digits are enough, since must_escape accepts no code point above 0xFFFF.
      out += code <= 0xFF ? fmt::format("\\x{:02X}", code) : fmt::format("\\u{:04X}", code);
    } else {
      out.append(text, start, pos - start);
    }
  }
  return out + "\"";
}

// A float as the host's safe dumper writes it, so that it reads back as a float.
std::string float_text(double value) {
  if (std::isnan(value)) return ".nan";
  if (std::isinf(value)) return value > 0 ? ".inf" : "-.inf";
  std::string text = py_repr(value);
  // The float pattern needs a point, so "1e+16" would read back as a text; it is written as
  // "1.0e+16".
  if (text.find('.') == std::string::npos && text.find('e') != std::string::npos) {
    text.replace(text.find('e'), 1, ".0e");
  }
  return text;
}

// A stand-in is written as its scalar once that is sure to read back as the stand-in.
std::string stand_in_scalar(const std::string& text) {
  std::string_view scalar = std::string_view(text).substr(1);
  try {
    if (yaml_plain_value(scalar) == Value(text)) return std::string(scalar);
  } catch (const Error&) {
  }
  throw ValueError("{} is not a stand-in of a wide integer or a far date-time", shown(text));
}

}  // namespace

std::string yaml_stand_in(std::string_view scalar) { return kStandInMark + std::string(scalar); }

// Looks at the first byte only; whether the rest is a proper scalar is settled in stand_in_scalar.
bool is_stand_in_text(std::string_view text) { return !text.empty() && text[0] == kStandInMark; }

bool is_wide_integer_text(std::string_view scalar) {
  if (scalar.starts_with('-')) scalar.remove_prefix(1);
  return !scalar.empty() && std::ranges::all_of(scalar, is_digit);
}

// The patterns never overlap, so their order is the resolver's only for the record.
std::string_view yaml_implicit_tag(std::string_view plain) {
  if (is_bool_word(plain)) return "bool";
  if (is_float_form(plain)) return "float";
  if (is_int_form(plain)) return "int";
  if (plain == "<<") return "merge";
  if (is_null_word(plain)) return "null";
  if (is_timestamp_form(plain)) return "timestamp";
  if (plain == "=") return "value";
  if (plain == "!" || plain == "&" || plain == "*") return "yaml";
  return "str";
}

Value yaml_scalar_value(std::string_view suffix, std::string_view text) {
  if (suffix == "str") return text;
  if (suffix == "null") return None;
  if (suffix == "bool") return construct_bool(text);
  if (suffix == "int") return construct_int(text);
  if (suffix == "float") return construct_float(text);
  if (suffix == "binary") return construct_binary(text);
  if (suffix == "timestamp") return construct_timestamp(text);
  // The tags "merge", "value" and "yaml" end here, so a plain "<<" or "=" given to
  // yaml_plain_value throws; a caller that gives them a meaning must test the tag first.
  throw ValueError("could not determine a constructor for the tag '{}{}'", kYamlTagPrefix, suffix);
}

Value yaml_plain_value(std::string_view plain) { return yaml_scalar_value(yaml_implicit_tag(plain), plain); }

std::string yaml_scalar_text(const Value& scalar) {
  switch (scalar.type()) {
    case Type::None: return "null";
    case Type::Bool: return scalar.as_bool() ? "true" : "false";
    case Type::Int: return std::to_string(scalar.as_int());
    case Type::Float: return float_text(scalar.as_float());
    case Type::Str:
      return is_stand_in_text(scalar.as_str()) ? stand_in_scalar(scalar.as_str()) : quoted(scalar.as_str());
    case Type::Bytes: return "!!binary \"" + base64_encode(scalar.as_bytes().data) + "\"";
    // Any part below a microsecond is lost here, rounded towards the earlier time.
    case Type::DateTime: return date_time_text(micros_of(scalar.as_datetime()));
    case Type::List:
    case Type::Dict: break;
  }
  throw TypeError("a {} is not a YAML scalar", type_name(scalar.type()));
}

std::string yaml_text_key(std::string_view key) {
  auto word_char = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-'; };
  // A word made of letters may still resolve to another type: "on" and "null" are quoted because
  // their tags are not "str". The empty test comes first and protects key[0]. Keys starting with a
  // digit or "-" are quoted without asking the resolver.
  bool bare = !key.empty() && (std::isalpha(static_cast<unsigned char>(key[0])) || key[0] == '_') &&
              std::ranges::all_of(key, word_char) && yaml_implicit_tag(key) == "str";
  return bare ? std::string(key) : quoted(key);
}

}  // namespace host

#include "host/number.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <string_view>
#include <system_error>

#include "host/error.hpp"
#include "host/pyformat.hpp"
#include "host/text.hpp"
#include "host/utf8.hpp"

namespace host {

std::optional<int64_t> exact_int64(double value) {
  if (!fits_int64(value) || value != std::trunc(value)) return std::nullopt;
  return static_cast<int64_t>(value);
}
namespace {

// The host runtime's ints have no bound; past 64 bits this one refuses rather than wraps.
[[noreturn]] void out_of_range() { throw ValueError("integer result out of range"); }

template <class IntOp, class FloatOp>
Number combine(Number a, Number b, IntOp int_op, FloatOp float_op) {
  if (a.is_int() && b.is_int()) {
    int64_t result;
    if (int_op(a.as_int(), b.as_int(), &result)) out_of_range();
    return result;
  }
  return float_op(a.to_double(), b.to_double());
}

// The runtime reads a number text after turning each Unicode decimal digit into its
// ASCII digit and each Unicode space into ' '; any other character beyond ASCII becomes
// '?', which no number holds.
std::string ascii_number_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) {
    if (static_cast<unsigned char>(text[pos]) < 0x7F) {
      out += text[pos++];
      continue;
    }
    int32_t code = next_code_point(text, pos);
    int digit = decimal_value(code);
    out += digit >= 0 ? static_cast<char>('0' + digit) : is_space(code) ? ' ' : '?';
  }
  return out;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Drops digit-group underscores; false when one is not between two digits.
bool drop_underscores(std::string_view text, std::string& out) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '_') {
      out += text[i];
      continue;
    }
    if (i == 0 || i + 1 == text.size() || !is_digit(text[i - 1]) || !is_digit(text[i + 1])) return false;
  }
  return true;
}

size_t skip_digits(std::string_view text, size_t pos) {
  while (pos < text.size() && is_digit(text[pos])) ++pos;
  return pos;
}

// [sign] (digits [. digits] | . digits) [e [sign] digits], or [sign] inf/infinity/nan.
bool is_float_text(std::string_view text) {
  size_t pos = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
  std::string body = ascii_lower(text.substr(pos));
  if (body == "inf" || body == "infinity" || body == "nan") return true;
  size_t integer_end = skip_digits(text, pos);
  bool has_digits = integer_end > pos;
  pos = integer_end;
  if (pos < text.size() && text[pos] == '.') {
    size_t fraction_end = skip_digits(text, pos + 1);
    has_digits = has_digits || fraction_end > pos + 1;
    pos = fraction_end;
  }
  if (!has_digits) return false;
  if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
    size_t exponent = pos + 1;
    if (exponent < text.size() && (text[exponent] == '+' || text[exponent] == '-')) ++exponent;
    size_t exponent_end = skip_digits(text, exponent);
    if (exponent_end == exponent) return false;
    pos = exponent_end;
  }
  return pos == text.size();
}

// A plain decimal, [-] digits [. digits] in ASCII, read at once: most of what service
// replies hold. One of at most 2^53 in its digits and at most 22 of them after the point
// is their quotient by a power of ten, both doubles exactly, which makes the one rounding
// to the nearest double; a longer one is read by the library. None for other texts.
std::optional<double> plain_decimal(std::string_view text) {
  constexpr uint64_t kExactDigits = uint64_t{1} << 53;
  constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  const bool negative = !text.empty() && text[0] == '-';
  uint64_t digits = 0;
  size_t whole = 0;
  size_t fraction = 0;
  bool after_point = false;
  for (size_t pos = negative ? 1 : 0; pos < text.size(); ++pos) {
    const char c = text[pos];
    if (c == '.' && !after_point) {
      after_point = true;
      continue;
    }
    if (!is_digit(c)) return std::nullopt;
    ++(after_point ? fraction : whole);
    if (digits <= kExactDigits) digits = digits * 10 + static_cast<uint64_t>(c - '0');
  }
  if (whole == 0 || (after_point && fraction == 0)) return std::nullopt;
  if (digits <= kExactDigits && fraction < std::size(kPowers)) {
    const double value = static_cast<double>(digits) / kPowers[fraction];
    return negative ? -value : value;
  }
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

double parse_float_text(std::string_view text, const Value& original) {
  std::string cleaned;
  if (!drop_underscores(strip_ascii_space(text), cleaned) || !is_float_text(cleaned)) {
    throw ValueError("could not convert string to float: " + original.py_repr());
  }
  return std::strtod(cleaned.c_str(), nullptr);
}

// [sign] digits, digit groups split by single underscores.
bool is_int_text(std::string_view text) {
  size_t start = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
  return skip_digits(text, start) == text.size() && text.size() > start;
}

// The decimal digits and sign of `text` as an int64; false past 64 bits.
bool int64_of(const std::string& text, int64_t& value) {
  bool negative = text[0] == '-';
  value = 0;
  for (size_t i = (text[0] == '+' || negative) ? 1 : 0; i < text.size(); ++i) {
    int digit = text[i] - '0';
    if (__builtin_mul_overflow(value, 10, &value) ||
        (negative ? __builtin_sub_overflow(value, digit, &value) : __builtin_add_overflow(value, digit, &value))) {
      return false;
    }
  }
  return true;
}

}  // namespace

Number Number::count_of(double value) {
  const std::optional<int64_t> whole = exact_int64(value);
  return whole ? Number(*whole) : Number(value);
}

Number Number::from_value(const Value& value) {
  if (value.is_int()) return value.as_int();
  if (value.is_float()) return value.as_float();
  throw TypeError("expected a number, got {}", type_name(value.type()));
}

int64_t Number::as_int() const {
  if (!is_int()) throw TypeError("expected int, got float");
  return std::get<int64_t>(data_);
}

double Number::to_double() const {
  return is_int() ? static_cast<double>(std::get<int64_t>(data_)) : std::get<double>(data_);
}

Value Number::to_value() const { return is_int() ? Value(std::get<int64_t>(data_)) : Value(std::get<double>(data_)); }

std::string Number::py_repr() const {
  return is_int() ? host::py_repr(std::get<int64_t>(data_)) : host::py_repr(std::get<double>(data_));
}

Number operator+(Number a, Number b) {
  return combine(
      a, b, [](int64_t x, int64_t y, int64_t* r) { return __builtin_add_overflow(x, y, r); },
      [](double x, double y) { return x + y; });
}

Number operator-(Number a, Number b) {
  return combine(
      a, b, [](int64_t x, int64_t y, int64_t* r) { return __builtin_sub_overflow(x, y, r); },
      [](double x, double y) { return x - y; });
}

Number operator*(Number a, Number b) {
  return combine(
      a, b, [](int64_t x, int64_t y, int64_t* r) { return __builtin_mul_overflow(x, y, r); },
      [](double x, double y) { return x * y; });
}

Number operator-(Number a) { return a * Number(-1); }

bool operator==(Number a, Number b) { return (a <=> b) == std::partial_ordering::equivalent; }

std::partial_ordering operator<=>(Number a, Number b) {
  if (a.is_int() && b.is_int()) return std::get<int64_t>(a.data_) <=> std::get<int64_t>(b.data_);
  return a.to_double() <=> b.to_double();
}

double py_float(const Value& value) {
  switch (value.type()) {
    case Type::Int:
    case Type::Float:
    case Type::Bool: return value.to_double();
    case Type::Str: {
      // The value is named in an error as it is, not copied into a new one.
      if (std::optional<double> plain = plain_decimal(value.as_str())) return *plain;
      return parse_float_text(ascii_number_text(value.as_str()), value);
    }
    // Bytes are read as they are: only texts take digits and spaces beyond ASCII.
    case Type::Bytes: return parse_float_text(value.as_bytes().data, value);
    default: throw TypeError("float() argument must be a string or a real number, not '{}'", type_name(value.type()));
  }
}

double py_float_text(std::string_view text) {
  if (std::optional<double> plain = plain_decimal(text)) return *plain;
  return parse_float_text(ascii_number_text(text), Value(text));
}

int64_t py_int(std::string_view text) {
  // Up to 18 ASCII digits, as service replies write their counts, fit without a check.
  if (!text.empty() && text.size() <= 18 && skip_digits(text, 0) == text.size()) {
    int64_t value = 0;
    for (char digit : text) value = value * 10 + (digit - '0');
    return value;
  }
  std::string digits;
  if (!drop_underscores(strip_ascii_space(ascii_number_text(text)), digits) || !is_int_text(digits)) {
    // The runtime cuts the text form at 200 characters.
    std::string shown = py_repr_str(text);
    shown.resize(code_point_prefix(shown, 200));
    throw ValueError("invalid literal for int() with base 10: " + shown);
  }
  int64_t value = 0;
  if (!int64_of(digits, value)) throw OverflowError("Python int too large to convert to C long");
  return value;
}

}  // namespace host

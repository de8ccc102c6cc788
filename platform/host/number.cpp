#include "host/number.hpp"

#include <fmt/format.h>

#include <cctype>
#include <cstdlib>
#include <string_view>

#include "host/error.hpp"
#include "host/pyformat.hpp"

namespace host {
namespace {

// The host runtime's ints have no bound; past 64 bits this one refuses rather than wraps.
[[noreturn]] void out_of_range() { throw Error(ErrorKind::ValueError, "integer result out of range"); }

template <class IntOp, class FloatOp>
Number combine(Number a, Number b, IntOp int_op, FloatOp float_op) {
  if (a.is_int() && b.is_int()) {
    int64_t result;
    if (int_op(a.as_int(), b.as_int(), &result)) out_of_range();
    return result;
  }
  return float_op(a.to_double(), b.to_double());
}

bool is_blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r') || (c >= '\x1c' && c <= '\x1f'); }

std::string_view strip_blanks(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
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

bool equals_lower(std::string_view text, std::string_view word) {
  if (text.size() != word.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != word[i]) return false;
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
  std::string_view body = text.substr(pos);
  if (equals_lower(body, "inf") || equals_lower(body, "infinity") || equals_lower(body, "nan")) return true;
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

double parse_float_text(std::string_view text, const Value& original) {
  std::string cleaned;
  if (!drop_underscores(strip_blanks(text), cleaned) || !is_float_text(cleaned)) {
    throw Error(ErrorKind::ValueError, "could not convert string to float: " + original.py_repr());
  }
  return std::strtod(cleaned.c_str(), nullptr);
}

}  // namespace

Number Number::from_value(const Value& value) {
  if (value.is_int()) return value.as_int();
  if (value.is_float()) return value.as_float();
  throw Error(ErrorKind::TypeError, fmt::format("expected a number, got {}", type_name(value.type())));
}

int64_t Number::as_int() const {
  if (!is_int()) throw Error(ErrorKind::TypeError, "expected int, got float");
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
    case Type::Str: return parse_float_text(value.as_str(), value);
    case Type::Bytes: return parse_float_text(value.as_bytes().data, value);
    default:
      throw Error(ErrorKind::TypeError,
                  fmt::format("float() argument must be a string or a real number, not '{}'", type_name(value.type())));
  }
}

}  // namespace host

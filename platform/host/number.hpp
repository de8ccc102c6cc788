// Numbers that keep the host runtime's kind, int or float, through arithmetic, and the
// runtime's conversion of a number or a numeric text to a float.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "host/value.hpp"

namespace host {

// An int or a float. Sums, differences and products of two ints stay ints; any float
// makes the result a float, as the host runtime's arithmetic does. Quantities of orders
// and fills are of either kind, and the records and rows that carry them show which.
class Number {
 public:
  constexpr Number() = default;
  template <class I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>, int> = 0>
  constexpr Number(I i) : data_(static_cast<int64_t>(i)) {}
  constexpr Number(double d) : data_(d) {}

  // An int or a float Value; any other type fails with a TypeError naming it.
  static Number from_value(const Value& value);
  // An int or a float Value as a double; any other type fails as from_value does.
  static double real_of(const Value& value) { return from_value(value).to_double(); }
  // A count as strategies write it: the int a double holds exactly, else the double
  // itself (a fraction, or a whole count past the 64-bit ints).
  static Number count_of(double value);

  bool is_int() const { return std::holds_alternative<int64_t>(data_); }
  bool is_float() const { return std::holds_alternative<double>(data_); }
  // The int; a float fails with a TypeError.
  int64_t as_int() const;
  double to_double() const;
  Value to_value() const;
  std::string py_repr() const;

  friend Number operator+(Number a, Number b);
  friend Number operator-(Number a, Number b);
  friend Number operator*(Number a, Number b);
  friend Number operator-(Number a);
  friend bool operator==(Number a, Number b);
  friend std::partial_ordering operator<=>(Number a, Number b);

 private:
  std::variant<int64_t, double> data_{int64_t{0}};
};

// Whether the double casts to an int64 (its fraction dropped) as the language defines: not
// NaN, and from -2^63 up to but not including 2^63.
inline bool fits_int64(double value) { return value >= -0x1p63 && value < 0x1p63; }
// The int a double holds exactly; none for a fraction, NaN, an infinity or a value past
// the 64-bit ints.
std::optional<int64_t> exact_int64(double value);

// float(value): an int, float or bool as a float, or a text (or bytes) holding a
// decimal number, "inf" or "nan", with surrounding blanks and digit-group underscores.
// A text may use any Unicode decimal digits ("１２") and spaces (U+3000); bytes only
// ASCII ones. Fails with a ValueError for any other text and a TypeError for any other
// type, in the host runtime's words.
double py_float(const Value& value);
// float(text) of a text as py_float reads it, without making it a Value first.
double py_float_text(std::string_view text);

// int(text) in base 10: a sign and decimal digits (any Unicode ones), single
// underscores between digits, blanks around. Fails with a ValueError in the host
// runtime's words, and with an OverflowError past 64 bits, where the runtime's ints
// go on but no int of this system does.
int64_t py_int(std::string_view text);

}  // namespace host

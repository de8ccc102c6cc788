// Number texts exactly as the host runtime writes them: float repr, round(x, n) and the
// str.format mini-language for the specs that reports and messages use.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "host/value.hpp"

namespace host {

// repr of a float: shortest round-trip digits, "1.0", "1e-05", "1e+16", "nan", "inf".
std::string py_repr(double value);
// The same text appended to `out`, for writers that lay out many numbers.
void append_py_repr(std::string& out, double value);
// repr of an int.
std::string py_repr(int64_t value);

// round(x, n): half-even on the binary value, as the host runtime rounds.
double py_round(double value, int ndigits);

// One value formatted with a format spec, the text after the colon of "{:.2f}".
// Takes ints, floats, bools and texts; fails with a ValueError for a spec the value's
// type does not accept.
std::string format_value(const Value& value, std::string_view spec);

// str.format with positional fields: "{}", "{0}", "{1:.3%}", "{{" and "}}".
std::string py_format(std::string_view pattern, std::initializer_list<Value> args);

}  // namespace host

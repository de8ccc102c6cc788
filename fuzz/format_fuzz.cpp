// fuzz-links: host
// Format specs and patterns on any input: the first byte picks the value's type, the
// next eight give its bits, the rest is the spec (and, whole, a pattern). Formatting
// either gives a text of bounded size or fails with a host error; numbers read back
// from their plain texts.
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "host/error.hpp"
#include "host/number.hpp"
#include "host/pyformat.hpp"
#include "host/utf8.hpp"
#include "host/value.hpp"

namespace {

host::Value value_of(uint8_t kind, uint64_t bits, std::string_view rest) {
  switch (kind % 4) {
    case 0: return static_cast<int64_t>(bits);
    case 1: return std::bit_cast<double>(bits);
    case 2: return (bits & 1) != 0;
    default: return std::string(rest.substr(0, bits % 16));
  }
}

// Widths and precisions stop at 10,000: a fill of four bytes, a precision's digits,
// the integer digits of the largest double and the value's own text bound the result.
bool bounded(const std::string& text, size_t input_size) {
  return text.size() <= 4 * 10'000 + 10'000 + 400 + input_size;
}

void check_round_trips(const host::Value& value) {
  if (value.is_float()) {
    double x = value.as_float();
    double back = host::py_float(host::py_repr(x));
    if (std::isnan(x) ? !std::isnan(back) : std::bit_cast<uint64_t>(back) != std::bit_cast<uint64_t>(x)) {
      __builtin_trap();
    }
    if (std::isfinite(x) && host::py_float(host::format_value(value, ".17g")) != x) __builtin_trap();
  }
  if (value.is_int() && host::py_int(host::format_value(value, "")) != value.as_int()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 9) return 0;
  uint64_t bits = 0;
  std::memcpy(&bits, data + 1, sizeof bits);
  std::string_view spec(reinterpret_cast<const char*>(data) + 9, size - 9);
  host::Value value = value_of(data[0], bits, spec);
  check_round_trips(value);
  try {
    std::string text = host::format_value(value, spec);
    if (!bounded(text, size)) __builtin_trap();
  } catch (const host::Error&) {
  }
  try {
    host::py_format(spec, {value, value});
  } catch (const host::Error&) {
  }
  return 0;
}

// Equality of host values for round-trip checks: the types must agree, NaN equals NaN,
// and a float zero keeps its sign, where the host's own == calls 1 == 1.0 and NaN != NaN.
#pragma once

#include <cmath>
#include <cstddef>

#include "host/value.hpp"

namespace test_support {

inline bool same_value(const host::Value& a, const host::Value& b) {
  if (a.is_float() && b.is_float() && std::isnan(a.as_float())) return std::isnan(b.as_float());
  if (a.is_float() && b.is_float()) return std::signbit(a.as_float()) == std::signbit(b.as_float()) && a == b;
  if (a.type() != b.type()) return false;
  if (a.is_list()) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (!same_value(a.as_list()[i], b.as_list()[i])) return false;
    }
    return true;
  }
  if (a.is_dict()) {
    if (a.size() != b.size()) return false;
    for (const auto& [key, value] : a.as_dict()) {
      const host::Value* other = b.as_dict().find(key);
      if (!other || !same_value(value, *other)) return false;
    }
    return true;
  }
  return a == b;
}

}  // namespace test_support

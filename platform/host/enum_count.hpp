// The number of members an enumeration declares, found by the compiler, so that a
// table kept beside an enumeration (its names, the alternatives of a variant) can be
// tied to it with a static_assert and a new member cannot be forgotten in the table.
#pragma once

#include <cstddef>
#include <string_view>

namespace host {
namespace enum_count_detail {

// True when V is a declared member. Both compilers this code builds with spell an
// enumerator template argument by its name ("ztquant::SIDE::BUY") in the function's
// signature, and any other value as a cast ("(ztquant::SIDE)2"): a value is a member
// unless the text after the last ')' is a number.
template <auto V>
constexpr bool is_declared() {
  std::string_view signature = __PRETTY_FUNCTION__;
  size_t start = signature.find("V = ") + 4;
  std::string_view value = signature.substr(start, signature.find_first_of(";]", start) - start);
  size_t close = value.rfind(')');
  std::string_view tail = close == std::string_view::npos ? value : value.substr(close + 1);
  return tail.empty() || tail.find_first_not_of("-0123456789") != std::string_view::npos;
}

template <class E, size_t N>
constexpr size_t count_from() {
  if constexpr (is_declared<static_cast<E>(N)>()) {
    return count_from<E, N + 1>();
  } else {
    return N;
  }
}

}  // namespace enum_count_detail

// The members of E numbered 0, 1, 2, ... without a gap, counted up to the first value
// that is not a member.
template <class E>
constexpr size_t enum_count() {
  return enum_count_detail::count_from<E, 0>();
}

}  // namespace host

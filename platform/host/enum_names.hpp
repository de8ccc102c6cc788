// Enumerations whose members carry their name text, as the host runtime's enumeration
// classes do: `name_of(SIDE::BUY)` is "BUY", `enum_from_name<SIDE>("BUY")` is SIDE::BUY.
//
// An enumeration joins by specialising EnumNames with its member names in declaration
// order (the members must be numbered 0, 1, 2, ...):
//   template <> struct host::EnumNames<SIDE> {
//     static constexpr std::array<std::string_view, 2> names{"BUY", "SELL"};
//   };
// Every use checks at compile time that the table has one name per member.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "host/enum_count.hpp"
#include "host/error.hpp"
#include "host/value.hpp"

namespace host {

template <class E>
struct EnumNames;

template <class E>
constexpr const auto& names_of() {
  static_assert(EnumNames<E>::names.size() == enum_count<E>(),
                "the name table of an enumeration must hold one name for each of its members");
  return EnumNames<E>::names;
}

template <class E>
constexpr std::string_view name_of(E member) {
  return names_of<E>()[static_cast<size_t>(member)];
}

template <class E>
constexpr std::optional<E> find_enum(std::string_view name) {
  const auto& names = names_of<E>();
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return static_cast<E>(i);
  }
  return std::nullopt;
}

// The member named `name`; fails with a KeyError holding the name's text form.
template <class E>
E enum_from_name(std::string_view name) {
  if (auto member = find_enum<E>(name)) return *member;
  throw KeyError(py_repr_str(name));
}

template <class E>
constexpr auto enum_members() {
  std::array<E, names_of<E>().size()> members{};
  for (size_t i = 0; i < members.size(); ++i) members[i] = static_cast<E>(i);
  return members;
}

}  // namespace host

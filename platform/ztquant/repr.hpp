// The engine's text forms of records: the map of an object's public properties by name,
// the "Name(key=value, ...)" text form built from it, the text form of members of the
// engine's enumerations ("ORDER_TYPE.LIMIT"), and members carried by name in records.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "host/enum_names.hpp"
#include "host/error.hpp"
#include "host/value.hpp"
#include "ztquant/const.hpp"

namespace ztquant {

// A record that lists its public properties, so that the engine can show and export it
// without knowing its class.
class PropertySource {
 public:
  virtual ~PropertySource() = default;
  virtual std::string_view class_name() const = 0;
  // Every public property by name, in the record's own order; enumeration members as
  // their names, an absent value as None.
  virtual host::Dict property_values() const = 0;
};

host::Dict properties(const PropertySource& object);

// "Trade(order_id=3, last_price=10.5, side='BUY')": the class name and each property
// as name=repr.
std::string property_repr(const PropertySource& object);

template <class E>
struct EnumClassName;
template <>
struct EnumClassName<ORDER_STATUS> {
  static constexpr std::string_view kName = "ORDER_STATUS";
};
template <>
struct EnumClassName<ORDER_TYPE> {
  static constexpr std::string_view kName = "ORDER_TYPE";
};

template <class E>
std::string enum_repr(E member) {
  return std::string(EnumClassName<E>::kName) + "." + std::string(host::name_of(member));
}

// The name of a member that a record must have; an absent one fails with the
// AttributeError of asking None for its name.
template <class E>
std::string_view member_name(const std::optional<E>& member) {
  if (!member) throw host::no_attribute("NoneType", "name");
  return host::name_of(*member);
}

// The name of a member, or None for an absent one.
template <class E>
host::Value member_name_or_none(const std::optional<E>& member) {
  return member ? host::Value(host::name_of(*member)) : host::Value(host::None);
}

// The member of a stored name, or none for None; an unknown name fails with a KeyError.
template <class E>
std::optional<E> member_or_none(const host::Value& name) {
  if (name.is_none()) return std::nullopt;
  return host::enum_from_name<E>(name.as_str());
}

}  // namespace ztquant

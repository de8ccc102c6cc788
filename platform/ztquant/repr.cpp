/*
 * Turns a record into text through its two virtual methods alone, whatever its class.
 */
#include "ztquant/repr.hpp"

namespace ztquant {

host::Dict properties(const PropertySource& object) { return object.property_values(); }

std::string property_repr(const PropertySource& object) {
  std::string text(object.class_name());
  text += '(';
  bool first = true;
  for (const auto& [name, value] : properties(object)) {
    // The separator goes before each property but the first, so a record without properties reads
    // "Name()".
    if (!first) text += ", ";
    first = false;
    text += name + "=" + value.py_repr();
  }
  return text + ')';
}

}  // namespace ztquant

// NameDict: the one record type of the trading link and the trading APIs, an ordered map
// of named fields read by name and iterated in order.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/value.hpp"

namespace corvanta::mod::tradeapi::sdk {

class NameDict {
 public:
  NameDict() = default;
  // The fields are the map's, in its order, held unchanged.
  explicit NameDict(host::Dict fields) : fields_(std::move(fields)) {}

  // The field `name`; a missing one fails with a KeyError naming it. Reading a field by
  // key and by attribute is the same read here.
  const host::Value& operator[](std::string_view name) const { return fields_.at(name); }
  bool contains(std::string_view name) const { return fields_.contains(name); }
  size_t size() const { return fields_.size(); }
  std::vector<std::string> keys() const { return fields_.keys(); }

  host::Dict::const_iterator begin() const { return fields_.begin(); }
  host::Dict::const_iterator end() const { return fields_.end(); }
  const host::Dict& fields() const { return fields_; }

 private:
  host::Dict fields_;
};

}  // namespace corvanta::mod::tradeapi::sdk

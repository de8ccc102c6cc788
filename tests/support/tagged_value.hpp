// Rebuilds host::Values from the tagged JSON form that the fixture generators write
// (scripts/fixtures/host_text_forms.py), read with an independent JSON reader.
#pragma once

#include <nlohmann/json.hpp>

#include <bit>
#include <cstdint>
#include <string>

#include "host/timestamp.hpp"
#include "host/value.hpp"
#include "support/fixtures.hpp"

namespace test_support {

// Takes two hex digits per byte, so "4a6" gives the single byte 0x4a and the odd last digit is
// dropped.
inline std::string unhex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// The text is the bit pattern, not the number: "3ff0000000000000" gives 1.0. Signed zeros and NaNs
// thus arrive exactly.
inline double double_from_bits(const std::string& hex) { return std::bit_cast<double>(std::stoull(hex, nullptr, 16)); }

// Recurses through lists and dict values. Null, booleans, integers, strings and arrays stand for
// themselves; other values come as an object whose tag key names the type.
inline host::Value tagged_value(const nlohmann::json& j) {
  if (j.is_null()) return host::None;
  if (j.is_boolean()) return j.get<bool>();
  if (j.is_number_integer()) return j.get<int64_t>();
  if (j.is_string()) return j.get<std::string>();
  if (j.is_array()) {
    host::List items;
    for (const auto& item : j) items.push_back(tagged_value(item));
    return items;
  }
  if (j.contains("$float")) return double_from_bits(j["$float"].get<std::string>());
  if (j.contains("$bytes")) return host::Bytes{unhex(j["$bytes"].get<std::string>())};
  if (j.contains("$datetime")) {
    const auto& f = j["$datetime"];
    // The seventh field is scaled by 1000, so 250 is passed on as 250000.
    return host::Timestamp::from_civil({f[0].get<int>(), f[1].get<int>(), f[2].get<int>(), f[3].get<int>(),
                                        f[4].get<int>(), f[5].get<int>(), f[6].get<int64_t>() * 1000});
  }
  host::Dict dict;
  // Entries are [key, value] pairs because a nlohmann::json object sorts its keys, which would
  // lose the dict's order.
  for (const auto& item : j["$dict"]) dict.set(item[0].get<std::string>(), tagged_value(item[1]));
  return dict;
}

inline nlohmann::json load_json_fixture(const std::string& relative) {
  return nlohmann::json::parse(read_fixture(relative));
}

}  // namespace test_support

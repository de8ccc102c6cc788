// The broker gateway codecs' fixtures (tests/fixtures/gateway, written by
// scripts/fixtures/gateway_codecs.py) and the hex forms they hold bytes in.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

#include "support/fixtures.hpp"
#include "support/tagged_value.hpp"

namespace test_support {

inline nlohmann::json gateway_fixture(const std::string& name) {
  return nlohmann::json::parse(read_fixture("gateway/" + name));
}

inline std::string hex_bytes(const nlohmann::json& hex) { return unhex(hex.get<std::string>()); }

inline std::string to_hex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// A payload's contents, given in the fixture as a seed repeated a number of times.
inline std::string repeated_content(const nlohmann::json& rule) {
  std::string seed = hex_bytes(rule["seed"]);
  std::string out;
  for (int i = 0; i < rule["count"].get<int>(); ++i) out += seed;
  return out;
}

}  // namespace test_support

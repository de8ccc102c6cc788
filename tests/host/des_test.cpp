/*
 * Checks DES on one block of eight bytes in both directions against a known answer, and that keys
 * and inputs of seven or nine bytes raise a ValueError.
 */
#include "host/des.hpp"

#include <gtest/gtest.h>

#include "support/expect_error.hpp"
#include "support/gateway_fixtures.hpp"

namespace {

using test_support::hex_bytes;

TEST(DesTest, GivesTheKnownAnswerBothWays) {
  const auto known = test_support::gateway_fixture("des.json")["known_answer"];
  const host::DesEcbKey key(hex_bytes(known["key"]));
  EXPECT_EQ(test_support::to_hex(key.encrypt(hex_bytes(known["plain"]))), "3fa40e8a984d4815");
  EXPECT_EQ(key.decrypt(hex_bytes(known["cipher"])), "Now is t");
  // Empty input gives empty output, so no padding block is added.
  EXPECT_EQ(key.encrypt(""), "");
}

TEST(DesTest, RefusesKeysAndBlocksOfWrongLengths) {
  for (const std::string key : {"", "1234567", "123456789"}) {
    const std::string message = test_support::expect_error([&] { host::DesEcbKey{key}; }, host::ErrorKind::ValueError);
    EXPECT_EQ(message, "a DES key is 8 bytes long, not " + std::to_string(key.size()));
  }
  // This key has a valid length, so the errors below come from the data.
  const host::DesEcbKey key("12345678");
  test_support::expect_error([&] { key.encrypt("1234567"); }, host::ErrorKind::ValueError);
  test_support::expect_error([&] { key.decrypt("123456789"); }, host::ErrorKind::ValueError);
}

}  // namespace

#include "host/base64.hpp"

#include <gtest/gtest.h>

#include "host/error.hpp"
#include "support/expect_error.hpp"
#include "support/gateway_fixtures.hpp"

namespace {

using test_support::hex_bytes;

// Every text as the host runtime's lenient decoder reads it: skipped bytes, padding that
// ends the decoding, and the two refusals with their texts.
TEST(Base64Test, DecodesAsTheRuntimeDoes) {
  const nlohmann::json fixture = test_support::gateway_fixture("base64.json");
  for (const auto& c : fixture["decode"]) {
    const std::string text = hex_bytes(c["text"]);
    SCOPED_TRACE(text);
    if (c.contains("bytes")) {
      EXPECT_EQ(host::base64_decode(text), hex_bytes(c["bytes"]));
      continue;
    }
    try {
      host::base64_decode(text);
      ADD_FAILURE() << "no error";
    } catch (const host::Error& error) {
      EXPECT_EQ(error.kind(), host::ErrorKind::ValueError);
      EXPECT_EQ(std::string(error.what()), c["error"].get<std::string>());
    }
  }
}

TEST(Base64Test, EncodesAsTheRuntimeDoes) {
  const nlohmann::json fixture = test_support::gateway_fixture("base64.json");
  for (const auto& c : fixture["encode"]) {
    const std::string bytes = hex_bytes(c["bytes"]);
    EXPECT_EQ(host::base64_encode(bytes), c["text"].get<std::string>());
    EXPECT_EQ(host::base64_decode(host::base64_encode(bytes)), bytes);
  }
}

// Base16 as the runtime's strict decoder reads it (base64.b16decode): upper-case digits
// in pairs; lower case, other letters and an odd count are refused.
TEST(Base64Test, Base16TakesUpperCaseDigitPairsOnly) {
  EXPECT_EQ(host::base16_decode(""), "");
  EXPECT_EQ(host::base16_decode("4A"), "J");
  EXPECT_EQ(host::base16_decode("7B2261"), "{\"a");
  for (const char* refused : {"4a", "4G", "ABC"}) {
    test_support::expect_error([&] { host::base16_decode(refused); }, host::ErrorKind::ValueError);
  }
}

}  // namespace

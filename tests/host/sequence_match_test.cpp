#include "host/sequence_match.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/gateway_fixtures.hpp"

namespace {

// Every ratio of the fixture, made by the host runtime's sequence matcher: Latin, CJK and
// characters outside the basic plane, and typed names long enough for the junk rule.
TEST(SequenceMatchTest, RatiosEqualTheRuntimeMatchersOnEveryPair) {
  for (const auto& entry : test_support::gateway_fixture("similarity.json")) {
    const std::string typed = entry["typed"];
    for (size_t i = 0; i < entry["names"].size(); ++i) {
      const std::string name = entry["names"][i];
      EXPECT_EQ(host::similarity_ratio(name, typed), entry["ratios"][i].get<double>())
          << "name " << name << " typed " << typed;
    }
  }
}

TEST(SequenceMatchTest, StrayBytesCountAsCharactersOfTheirOwn) {
  EXPECT_EQ(host::similarity_ratio("\xff", "\xff"), 1.0);
  EXPECT_EQ(host::similarity_ratio("\xff", "\xfe"), 0.0);
}

}  // namespace

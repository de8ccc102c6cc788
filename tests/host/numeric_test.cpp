#include "host/numeric.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/fixtures.hpp"

namespace {

double from_bits(const std::string& hex) { return std::bit_cast<double>(std::stoull(hex, nullptr, 16)); }

// Sums and means of the host's float arrays (scripts/fixtures/host_pairwise_sum.py), compared
// bit for bit: lengths around the lane width and the block size, and magnitudes far apart,
// where any other order of additions shows.
TEST(PairwiseSumTest, MatchesTheHostsArraysBitForBit) {
  auto cases = nlohmann::json::parse(test_support::read_fixture("host/pairwise_sums.json"));
  ASSERT_FALSE(cases.empty());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.at("name").get<std::string>());
    std::vector<double> values;
    for (const auto& bits : c.at("values")) values.push_back(from_bits(bits.get<std::string>()));
    double sum = host::pairwise_sum(values);
    EXPECT_EQ(std::bit_cast<uint64_t>(sum), std::bit_cast<uint64_t>(from_bits(c.at("sum").get<std::string>())));
    if (!c.at("mean").is_null()) {
      double mean = sum / static_cast<double>(values.size());
      EXPECT_EQ(std::bit_cast<uint64_t>(mean), std::bit_cast<uint64_t>(from_bits(c.at("mean").get<std::string>())));
    }
  }
}

}  // namespace

/*
 * Checks which raw numbers packet_type_of turns into a type; this PacketType differs from the one
 * in enums, where Push is 9.
 */
#include "corvanta/mod/tradeapi/sdk/common/vdcodes.hpp"

#include <gtest/gtest.h>

namespace corvanta::mod::tradeapi::sdk::common {
namespace {

TEST(PacketTypeTest, NumbersOneTwoAndFourAreTheOnlyTypes) {
  struct Case {
    uint32_t number;
    std::optional<PacketType> type;
  };
  // Includes the gap at 3 and the largest 32-bit number, which must not wrap.
  const Case cases[] = {{0, std::nullopt},     {1, PacketType::Request}, {2, PacketType::Response}, {3, std::nullopt},
                        {4, PacketType::Push}, {5, std::nullopt},        {0xFFFFFFFF, std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(packet_type_of(c.number), c.type) << c.number;
  EXPECT_EQ(packet_type_name(PacketType::Push), "Push");
  EXPECT_EQ(static_cast<uint32_t>(PacketType::Response), 2u);
}

}  // namespace
}  // namespace corvanta::mod::tradeapi::sdk::common

/*
 * Pins the names, numbers and order of the enumerations, then looks members up by number. A helper
 * turns an enumeration into a list of name and number pairs, which the first test compares with
 * literal lists. Adding, renaming or moving a member therefore needs a change here too.
 */
#include "corvanta/mod/tradeapi/sdk/common/enums.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/expect_error.hpp"

namespace {

using namespace corvanta::mod::tradeapi::sdk::common::enums;

// Each enumeration's members in declaration order, with their names and numbers.
template <class E>
std::vector<std::pair<std::string, int64_t>> members_of() {
  std::vector<std::pair<std::string, int64_t>> out;
  for (E member : host::enum_members<E>()) {
    out.emplace_back(std::string(host::name_of(member)), value_of(member));
    // Looks each member up again by its own number, so a listing checks both directions. Two
    // members sharing a number would fail here.
    EXPECT_EQ(from_value<E>(value_of(member)), member);
  }
  return out;
}

TEST(EnumsTest, MembersHaveTheirNamesNumbersAndOrder) {
  using Members = std::vector<std::pair<std::string, int64_t>>;
  EXPECT_EQ(members_of<CompressType>(), (Members{{"Normal", 0}, {"Snappy", 1}, {"Zip", 2}, {"LZ", 3}}));
  EXPECT_EQ(members_of<ProtocolType>(), (Members{{"Json", 0}, {"Protobuf", 1}, {"Binary", 2}}));
  // The numbers index the codec table in the encryption tests, where DesBase64 is entry 3.
  EXPECT_EQ(members_of<EncryptionType>(),
            (Members{{"Normal", 0}, {"Base64", 1}, {"RsaBase64", 2}, {"DesBase64", 3}, {"AesBase64", 4}}));
  EXPECT_EQ(members_of<PacketType>(), (Members{{"NONE", 0},
                                               {"ProtocolConfirm", 1},
                                               {"ProtocolAuth", 2},
                                               {"Auth", 3},
                                               {"Login", 4},
                                               {"Logout", 5},
                                               {"Heartbeat", 6},
                                               {"Request", 7},
                                               {"Response", 8},
                                               {"Push", 9},
                                               {"Notice", 10},
                                               {"Upload", 11},
                                               {"kill", 12}}));
}

TEST(EnumsTest, FindsMembersByNumberAndRefusesOthers) {
  EXPECT_EQ(from_value<EncryptionType>(3), EncryptionType::DesBase64);
  EXPECT_EQ(from_value<PacketType>(0), PacketType::NONE);
  EXPECT_EQ(from_value<PacketType>(12), PacketType::kill);
  // The refused numbers lie just outside the ranges: 5 after the last EncryptionType, 4, then -1
  // below 0, and 13 after the last PacketType, 12.
  test_support::expect_error([] { from_value<EncryptionType>(5); }, host::ErrorKind::ValueError,
                             "5 is not a valid EncryptionType");
  test_support::expect_error([] { from_value<CompressType>(-1); }, host::ErrorKind::ValueError,
                             "-1 is not a valid CompressType");
  test_support::expect_error([] { from_value<PacketType>(13); }, host::ErrorKind::ValueError,
                             "13 is not a valid PacketType");
}

}  // namespace

/*
 * Turns packet numbers of the local client's link into members, and members into their names.
 * Unknown numbers are refused on the way in, so naming can rely on a valid member.
 */
#include "corvanta/mod/tradeapi/sdk/common/vdcodes.hpp"

namespace corvanta::mod::tradeapi::sdk::common {

std::optional<PacketType> packet_type_of(uint32_t number) {
  // The values are 1, 2 and 4, so a range check would let 3 through; each number is matched by
  // itself.
  switch (number) {
    case 1: return PacketType::Request;
    case 2: return PacketType::Response;
    case 4: return PacketType::Push;
    default: return std::nullopt;
  }
}

std::string_view packet_type_name(PacketType type) {
  switch (type) {
    case PacketType::Request: return "Request";
    case PacketType::Response: return "Response";
    case PacketType::Push: return "Push";
  }
  // Reached only for a value that is no member, since each member has its case above.
  return "Request";
}

}  // namespace corvanta::mod::tradeapi::sdk::common

// The packet types of the local trading client's link. The broker gateway has a type of
// the same name with other members; this one is never used on the gateway.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace corvanta::mod::tradeapi::sdk::common {

enum class PacketType : uint32_t {
  Request = 1,   // sent by us, carries a context id
  Response = 2,  // the answer to one request, with the same context id
  Push = 4,      // unsolicited, such as an order update
};

// The member whose value is `number`; none for any other number (3 is not a type).
std::optional<PacketType> packet_type_of(uint32_t number);
// "Request", "Response", "Push".
std::string_view packet_type_name(PacketType type);

}  // namespace corvanta::mod::tradeapi::sdk::common

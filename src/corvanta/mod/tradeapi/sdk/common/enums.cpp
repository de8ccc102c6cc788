/*
 * Gives each enumeration its name by the argument's type alone; the value is ignored, so
 * from_value can pass a default-made member.
 */
#include "corvanta/mod/tradeapi/sdk/common/enums.hpp"

namespace corvanta::mod::tradeapi::sdk::common::enums {

std::string_view type_name(CompressType) { return "CompressType"; }
std::string_view type_name(ProtocolType) { return "ProtocolType"; }
std::string_view type_name(EncryptionType) { return "EncryptionType"; }
std::string_view type_name(PacketType) { return "PacketType"; }

}  // namespace corvanta::mod::tradeapi::sdk::common::enums

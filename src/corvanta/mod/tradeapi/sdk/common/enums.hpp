// The four enumerations of the broker gateway link: how a payload is compressed, in which
// format it is written, how it is encrypted, and the kind of a packet. Each is a type of
// its own, so a plain number or a like-named member of another one never finds a codec.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "host/enum_names.hpp"
#include "host/error.hpp"

namespace corvanta::mod::tradeapi::sdk::common::enums {

enum class CompressType { Normal, Snappy, Zip, LZ };
enum class ProtocolType { Json, Protobuf, Binary };
// `AesBase64` is a declared kind without a codec.
enum class EncryptionType { Normal, Base64, RsaBase64, DesBase64, AesBase64 };
// Not the local trading client's packet kinds (common/vdcodes), which have other numbers.
enum class PacketType {
  NONE,
  ProtocolConfirm,
  ProtocolAuth,
  Auth,
  Login,
  Logout,
  Heartbeat,
  Request,
  Response,
  Push,
  Notice,
  Upload,
  kill,
};

// The enumeration's own name, for messages: "EncryptionType".
std::string_view type_name(CompressType);
std::string_view type_name(ProtocolType);
std::string_view type_name(EncryptionType);
std::string_view type_name(PacketType);

// A member's number: members are numbered from 0 in declaration order.
template <class E>
constexpr int64_t value_of(E member) {
  return static_cast<int64_t>(member);
}

// The member numbered `value`; a number no member carries fails with a ValueError that
// names it and the type, as "5 is not a valid EncryptionType".
template <class E>
E from_value(int64_t value) {
  if (value < 0 || static_cast<uint64_t>(value) >= host::names_of<E>().size()) {
    throw host::ValueError("{} is not a valid {}", value, type_name(E{}));
  }
  return static_cast<E>(value);
}

}  // namespace corvanta::mod::tradeapi::sdk::common::enums

template <>
struct host::EnumNames<corvanta::mod::tradeapi::sdk::common::enums::CompressType> {
  static constexpr std::array<std::string_view, 4> names{"Normal", "Snappy", "Zip", "LZ"};
};
template <>
struct host::EnumNames<corvanta::mod::tradeapi::sdk::common::enums::ProtocolType> {
  static constexpr std::array<std::string_view, 3> names{"Json", "Protobuf", "Binary"};
};
template <>
struct host::EnumNames<corvanta::mod::tradeapi::sdk::common::enums::EncryptionType> {
  static constexpr std::array<std::string_view, 5> names{"Normal", "Base64", "RsaBase64", "DesBase64", "AesBase64"};
};
template <>
struct host::EnumNames<corvanta::mod::tradeapi::sdk::common::enums::PacketType> {
  static constexpr std::array<std::string_view, 13> names{
      "NONE",    "ProtocolConfirm", "ProtocolAuth", "Auth",   "Login",  "Logout", "Heartbeat",
      "Request", "Response",        "Push",         "Notice", "Upload", "kill"};
};

/*
 * Wraps a protobuf message in a length-prefixed envelope that names its type, and unwraps one
 * again. The two functions share no state; they must agree that the count covers the name and its
 * zero byte, but not the body.
 */
#include "corvanta/mod/tradeapi/sdk/protogen/wiremsgs.hpp"

#include <cstdint>

#include "host/error.hpp"

namespace corvanta::mod::tradeapi::sdk::protogen::wiremsgs {
namespace {

constexpr size_t kCountBytes = 4;

}  // namespace

std::string encode(const google::protobuf::Message& s) {
  std::string body;
  if (!s.SerializeToString(&body)) throw host::ValueError("the message {} does not serialize", s.GetTypeName());
  const std::string& name = s.GetDescriptor()->full_name();
  // The zero byte is counted too: a 3-character name gives 4, written as 04 00 00 00.
  const uint64_t count = name.size() + 1;
  if (count > UINT32_MAX) throw host::ValueError("a type name of {} bytes does not fit an envelope", name.size());
  std::string out;
  out.reserve(kCountBytes + count + body.size());
  for (size_t i = 0; i < kCountBytes; ++i) out += static_cast<char>((count >> (8 * i)) & 0xff);
  out += name;
  out += '\0';
  out += body;
  return out;
}

std::string decode(std::string_view s) {
  if (s.size() < kCountBytes) {
    throw host::ValueError("an envelope of {} bytes is shorter than its {}-byte count", s.size(), kCountBytes);
  }
  uint64_t count = 0;
  // Without the unsigned cast, a byte of 0x80 or more could sign-extend and set the higher bits of
  // the count.
  for (size_t i = 0; i < kCountBytes; ++i) count |= uint64_t{static_cast<unsigned char>(s[i])} << (8 * i);
  if (count == 0) throw host::ValueError("an envelope's count is 0: it names no type");
  // 64 bits: 4 plus a count near 2^32 must not wrap.
  const uint64_t body_start = kCountBytes + count;
  if (body_start > s.size()) {
    throw host::ValueError("an envelope of {} bytes is shorter than the {} bytes its count {} asks for", s.size(),
                           body_start, count);
  }
  // A count of 4 puts the body at 8 and this byte at 7. The earlier checks keep the index inside
  // the envelope and past the count.
  if (s[body_start - 1] != '\0')
    throw host::ValueError("an envelope's type name of {} bytes does not end with a zero byte", count - 1);
  return std::string(s.substr(body_start));
}

}  // namespace corvanta::mod::tradeapi::sdk::protogen::wiremsgs

// The packet form of the local trading client's link: framing both ways and the body
// codec, apart from the session's threads so that a byte stream can be framed alone.
#include <algorithm>
#include <random>

#include "corvanta/mod/tradeapi/sdk/vdlink.hpp"
#include "host/error.hpp"
#include "host/text_codec.hpp"
#include "host/json.hpp"

namespace corvanta::mod::tradeapi::sdk {
namespace {

void append_u32(std::string& out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((value >> shift) & 0xFF);
}

uint32_t read_u32(std::string_view bytes) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
  return value;
}

std::string_view without_trailing_zeros(std::string_view bytes) {
  size_t end = bytes.find_last_not_of('\0');
  return bytes.substr(0, end == std::string_view::npos ? 0 : end + 1);
}

}  // namespace

void check_magic(std::string_view begin) {
  if (begin.empty() || begin.size() > 4) {
    throw host::ValueError("the packet magic is 1 to 4 bytes long, not {}", begin.size());
  }
}

std::string encode_packet(std::string_view begin, PacketType type, std::string_view body) {
  check_magic(begin);
  if (body.size() > UINT32_MAX)
    throw host::ValueError("a packet body of {} bytes does not fit the header", body.size());
  std::string packet;
  packet.reserve(kHeaderSize + body.size() + 1);
  packet.append(begin);
  packet.append(4 - begin.size(), '\0');
  append_u32(packet, static_cast<uint32_t>(type));
  append_u32(packet, static_cast<uint32_t>(body.size()));
  packet.append(body);
  packet += '\0';
  return packet;
}

PacketHeader parse_header(std::string_view twelve_bytes) {
  return PacketHeader{std::string(twelve_bytes.substr(0, 4)), read_u32(twelve_bytes.substr(4, 4)),
                      read_u32(twelve_bytes.substr(8, 4))};
}

PacketReader::PacketReader(std::string begin, uint64_t max_body_length, ReadExact read_exact)
    : begin_(std::move(begin)), max_body_length_(max_body_length), read_exact_(std::move(read_exact)) {
  check_magic(begin_);
}

std::optional<Frame> PacketReader::next() {
  char header_bytes[kHeaderSize];
  for (;;) {
    if (!read_exact_(header_bytes, kHeaderSize)) return std::nullopt;
    PacketHeader header = parse_header(std::string_view(header_bytes, kHeaderSize));
    // The body a dropped header announced is not skipped: nothing says where it ends.
    if (header.magic.compare(0, begin_.size(), begin_) != 0) continue;
    if (header.body_length > max_body_length_) return std::nullopt;
    std::string body(uint64_t{header.body_length} + 1, '\0');
    if (!read_exact_(body.data(), body.size())) return std::nullopt;
    std::optional<PacketType> type = common::packet_type_of(header.packet_type);
    if (!type) continue;
    body.resize(without_trailing_zeros(body).size());
    return Frame{*type, header.body_length, std::move(body)};
  }
}

std::string VexdeskSession::encode_json_data(const host::Value& value) {
  // The compact writer escapes every character outside ASCII, so the text is its own GBK.
  return host::json_dumps(value, host::JsonLayout::Compact);
}

host::Value VexdeskSession::decode_json_data(std::string_view bytes) {
  // The decoded text is UTF-8 by construction: it is not checked a second time.
  return host::json_loads_valid_utf8(host::decode_text(without_trailing_zeros(bytes), "gbk"));
}

std::string VexdeskSession::gen_key() {
  std::string alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device seed;
  std::mt19937 generator(seed());
  std::shuffle(alphabet.begin(), alphabet.end(), generator);
  return alphabet.substr(0, 8);
}

std::string VexdeskSession::get_context_id() { return std::to_string(++id_counter_); }

host::Value VexdeskSession::client_auth_request() const {
  return host::Value::dict(
      {{"ReqType", kClientAuthReqType},
       {"params", host::Value::dict({{"ProgramName", "vexdesk_sdk"}, {"ProgramID", "vexdesk_sdk_" + key_}})}});
}

}  // namespace corvanta::mod::tradeapi::sdk

// fuzz-links: corvanta_mod_tradeapi_sdk_vdlink
// The local trading client's receiver framing and body decoding on any byte stream: the
// reader frames what it accepts, stops at the end or at a length beyond its cap (kept
// small here, so that no input makes it allocate much), and every body either decodes or
// fails with a host error; an accepted packet's data has no trailing zero byte and no more
// than the body and its terminator.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "corvanta/mod/tradeapi/sdk/vdlink.hpp"
#include "host/error.hpp"

using corvanta::mod::tradeapi::sdk::PacketReader;
using corvanta::mod::tradeapi::sdk::VexdeskSession;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view stream(reinterpret_cast<const char*>(data), size);
  size_t at = 0;
  PacketReader reader("\xAA", 1 << 16, [&](char* into, size_t count) {
    if (stream.size() - at < count) return false;
    std::copy_n(stream.data() + at, count, into);
    at += count;
    return true;
  });
  while (auto frame = reader.next()) {
    if (!frame->data.empty() && frame->data.back() == '\0') __builtin_trap();
    // The terminator's place is read whatever byte stands there.
    if (frame->data.size() > uint64_t{frame->body_length} + 1) __builtin_trap();
    try {
      VexdeskSession::decode_json_data(frame->data);
    } catch (const host::Error&) {
    }
  }
  return 0;
}

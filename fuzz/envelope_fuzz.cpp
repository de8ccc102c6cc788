// fuzz-links: corvanta_mod_tradeapi_sdk_protogen_wiremsgs corvanta_mod_tradeapi_sdk_protogen_gatepact
// The gateway envelope's decoder on any bytes: it either gives the bytes after the name
// and its zero byte or fails with a host error; a body that parses as a handshake reply
// comes back whole through the envelope's encoder and decoder.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "corvanta/mod/tradeapi/sdk/protogen/gatepact.hpp"
#include "corvanta/mod/tradeapi/sdk/protogen/wiremsgs.hpp"
#include "host/error.hpp"

namespace wiremsgs = corvanta::mod::tradeapi::sdk::protogen::wiremsgs;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view envelope(reinterpret_cast<const char*>(data), size);
  std::string body;
  try {
    body = wiremsgs::decode(envelope);
  } catch (const host::Error&) {
    return 0;
  }
  if (body.size() + 5 > envelope.size() || envelope.substr(envelope.size() - body.size()) != body) __builtin_trap();
  corvanta::mod::tradeapi::sdk::protogen::gatepact::ClientAuthRsp reply;
  if (!reply.ParseFromString(body)) return 0;
  if (wiremsgs::decode(wiremsgs::encode(reply)) != reply.SerializeAsString()) __builtin_trap();
  return 0;
}

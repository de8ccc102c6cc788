// fuzz-links: corvanta_mod_tradeapi_sdk_common_encryption
// DES decoding of any text with any key (the first 8 bytes): it either gives the plain
// bytes or fails with a host error, and the plain bytes, padded and encrypted again with
// the same key, decode to themselves. The road that caches no key is used, so that a
// long run does not fill the key cache.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "corvanta/mod/tradeapi/sdk/common/encryption.hpp"
#include "host/base64.hpp"
#include "host/des.hpp"
#include "host/error.hpp"

using corvanta::mod::tradeapi::sdk::common::encryption::EncryptionDesBase64;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string_view key = input.substr(0, 8);
  const std::string_view text = input.substr(8);
  std::string plain;
  try {
    plain = EncryptionDesBase64::decode_once(text, key);
  } catch (const host::Error&) {
    return 0;
  }
  if (text.empty()) {
    if (!plain.empty()) __builtin_trap();
    return 0;
  }
  std::string padded = plain;
  padded.append(8 - plain.size() % 8, static_cast<char>(8 - plain.size() % 8));
  if (EncryptionDesBase64::decode_once(host::base64_encode(host::DesEcbKey(key).encrypt(padded)), key) != plain) {
    __builtin_trap();
  }
  return 0;
}

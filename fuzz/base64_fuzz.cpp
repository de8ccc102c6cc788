// fuzz-links: host
// The lenient Base64 decoder on any bytes: it either decodes or fails with a host error,
// and what it decodes comes back unchanged through the encoder and the decoder.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "host/base64.hpp"
#include "host/error.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string bytes;
  try {
    bytes = host::base64_decode(text);
  } catch (const host::Error&) {
    return 0;
  }
  if (bytes.size() > text.size() / 4 * 3 + 2) __builtin_trap();
  if (host::base64_decode(host::base64_encode(bytes)) != bytes) __builtin_trap();
  return 0;
}

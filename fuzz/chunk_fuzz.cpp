// fuzz-links:
// A store's chunk file on any bytes: its first item read from the first bytes of its
// streams either fails with a host error, declines, or gives the first bytes the whole
// decode gives, where that decode succeeds (held to 1 MiB of decoded bytes).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "host/blosc_chunk.hpp"
#include "host/error.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view file(reinterpret_cast<const char*>(data), size);
  char item[8];
  bool read = false;
  try {
    read = host::blosc_chunk::first_item(file, sizeof item, item, "fuzz.blp");
  } catch (const host::Error&) {
    return 0;
  }
  if (!read) return 0;
  std::string whole;
  try {
    whole = host::blosc_chunk::decode(file, 0, size_t{1} << 20, 0, "fuzz.blp");
  } catch (const host::Error&) {
    return 0;  // a stream broken past its first bytes fails the whole read
  }
  if (whole.size() < sizeof item || std::memcmp(whole.data(), item, sizeof item) != 0) __builtin_trap();
  return 0;
}

// fuzz-links: corvanta_mod_tradeapi_sdk_common_compress
// The gateway's decompressors (the first byte picks raw Snappy, gzip or an LZ4 frame) on
// any bytes, under a 1 MiB cap: each either gives bytes within the cap or fails with a
// host error, and what it gives comes back unchanged through its compressor.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "corvanta/mod/tradeapi/sdk/common/compress.hpp"
#include "host/error.hpp"

namespace compress = corvanta::mod::tradeapi::sdk::common::compress;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  constexpr compress::CompressType kKinds[] = {compress::CompressType::Snappy, compress::CompressType::Zip,
                                               compress::CompressType::LZ};
  constexpr size_t kCap = size_t{1} << 20;
  const compress::CompressCodec& codec = compress::compress_facory(kKinds[data[0] % 3]);
  std::string_view payload(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string bytes;
  try {
    bytes = codec.uncompress(payload, "", kCap);
  } catch (const host::Error&) {
    return 0;
  }
  if (bytes.size() > kCap) __builtin_trap();
  if (codec.uncompress(codec.compress(bytes, "utf-8"), "", kCap) != bytes) __builtin_trap();
  return 0;
}

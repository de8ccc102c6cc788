#include "host/blosc_chunk.hpp"

#include <blosc.h>

#include <cstdint>
#include <cstring>

#include "host/error.hpp"

namespace host::blosc_chunk {
static_assert(kHeadBytes == 16 + BLOSC_MIN_HEADER_LENGTH);

namespace {

constexpr size_t kPackHeader = 16;
constexpr std::string_view kMagic = "blpk";
constexpr uint8_t kPackVersion = 1;

// The blosc buffer inside a chunk file and the size it decodes to, after every check
// that can be made without decoding: a buffer whose own sizes disagree with the file is
// refused here, so the decoder never reads past the bytes it was given.
struct Checked {
  const char* buffer;
  size_t raw_bytes;
};

// The raw size of a chunk file of `file_size` bytes, from its first bytes `head` alone.
size_t check_header(std::string_view head, size_t file_size, const std::string& path) {
  if (file_size < kPackHeader + BLOSC_MIN_HEADER_LENGTH || head.size() < kPackHeader + BLOSC_MIN_HEADER_LENGTH) {
    throw ValueError("chunk file '{}' is truncated ({} bytes)", path, file_size);
  }
  if (head.substr(0, 4) != kMagic || static_cast<uint8_t>(head[4]) != kPackVersion) {
    throw ValueError("chunk file '{}' has no chunk header", path);
  }
  int64_t chunks;
  std::memcpy(&chunks, head.data() + 8, sizeof chunks);
  if (chunks != 1) throw ValueError("chunk file '{}' holds {} chunks instead of 1", path, chunks);
  size_t body_size = file_size - kPackHeader;
  size_t raw = 0;
  size_t compressed = 0;
  size_t block = 0;
  blosc_cbuffer_sizes(head.data() + kPackHeader, &raw, &compressed, &block);
  if (compressed != body_size || raw > BLOSC_MAX_BUFFERSIZE) {
    throw ValueError("chunk file '{}' is corrupt: its header gives {} compressed bytes, the file holds {}", path,
                     compressed, body_size);
  }
  return raw;
}

Checked check(std::string_view file, const std::string& path) {
  size_t raw = check_header(file.substr(0, kHeadBytes), file.size(), path);
  std::string_view body = file.substr(kPackHeader);
  size_t validated = 0;
  if (blosc_cbuffer_validate(body.data(), body.size(), &validated) != 0 || validated != raw) {
    throw ValueError("chunk file '{}' is corrupt: its blosc header is not valid", path);
  }
  return {body.data(), raw};
}

void run_decoder(const Checked& chunk, char* out, const std::string& path) {
  int n = blosc_decompress_ctx(chunk.buffer, out, chunk.raw_bytes, 1);
  if (n < 0 || static_cast<size_t>(n) != chunk.raw_bytes) {
    throw ValueError("chunk file '{}' is corrupt: it does not decompress", path);
  }
}

}  // namespace

std::string encode(std::string_view raw, size_t typesize, const Params& params) {
  std::string file(kPackHeader + raw.size() + BLOSC_MAX_OVERHEAD, '\0');
  std::memcpy(file.data(), kMagic.data(), kMagic.size());
  file[4] = static_cast<char>(kPackVersion);
  int64_t chunks = 1;
  std::memcpy(file.data() + 8, &chunks, sizeof chunks);
  int n = blosc_compress_ctx(params.clevel, params.shuffle, typesize, raw.size(), raw.data(), file.data() + kPackHeader,
                             file.size() - kPackHeader, params.cname.c_str(), 0, 1);
  if (n <= 0) throw ValueError("cannot compress a chunk with codec '{}'", params.cname);
  file.resize(kPackHeader + static_cast<size_t>(n));
  return file;
}

std::string decode(std::string_view file, size_t min_bytes, size_t max_bytes, size_t unit, const std::string& path) {
  Checked chunk = check(file, path);
  if (chunk.raw_bytes < min_bytes || chunk.raw_bytes > max_bytes || (unit != 0 && chunk.raw_bytes % unit != 0)) {
    throw ValueError("chunk file '{}' holds {} bytes, expected {} to {}", path, chunk.raw_bytes, min_bytes, max_bytes);
  }
  std::string raw(chunk.raw_bytes, '\0');
  run_decoder(chunk, raw.data(), path);
  return raw;
}

size_t decoded_size(std::string_view file, const std::string& path) { return check(file, path).raw_bytes; }

size_t header_decoded_size(std::string_view head, size_t file_size, const std::string& path) {
  return check_header(head, file_size, path);
}

void decode_into(std::string_view file, char* out, size_t bytes, const std::string& path) {
  Checked chunk = check(file, path);
  if (chunk.raw_bytes != bytes) {
    throw ValueError("chunk file '{}' holds {} bytes, expected {}", path, chunk.raw_bytes, bytes);
  }
  run_decoder(chunk, out, path);
}

}  // namespace host::blosc_chunk

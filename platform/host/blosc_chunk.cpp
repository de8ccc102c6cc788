#include "host/blosc_chunk.hpp"

#include <blosc.h>
#include <lz4.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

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

uint32_t little_u32(const char* at) {
  uint32_t value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

// The layout first_item reads: a byte-shuffled LZ4 buffer whose first block is split
// into one stream per byte of an item, each compressed on its own or stored as it is.
constexpr uint8_t kShuffle = 0x1;
constexpr uint8_t kMemcpyed = 0x2;
constexpr uint8_t kBitShuffle = 0x4;
constexpr uint8_t kDontSplit = 0x10;
constexpr uint8_t kLz4 = 1;
constexpr size_t kBloscHeader = 16;
// The decoder reads a block as one stream per byte of an item only where it holds this
// many items at least, whatever the flags say.
constexpr size_t kLeastSplitItems = 128;

}  // namespace

bool first_item(std::string_view file, size_t typesize, char* out, const std::string& path) {
  const Checked chunk = check(file, path);
  const std::string_view body = file.substr(kPackHeader);
  const auto flags = static_cast<uint8_t>(body[2]);
  const size_t header_typesize = static_cast<uint8_t>(body[3]);
  const size_t raw = little_u32(body.data() + 4);
  const size_t blocksize = little_u32(body.data() + 8);
  const bool split_shuffle = (flags & (kShuffle | kMemcpyed | kBitShuffle | kDontSplit)) == kShuffle;
  if (static_cast<uint8_t>(body[0]) != 2 || flags >> 5 != kLz4 || !split_shuffle || header_typesize != typesize ||
      typesize < 2 || typesize > 16 || raw != chunk.raw_bytes || blocksize == 0 || blocksize > raw ||
      blocksize % typesize != 0 || blocksize / typesize < kLeastSplitItems) {
    return false;
  }
  // The first block runs from its start to the next block's, or to the buffer's end.
  const size_t blocks = (raw + blocksize - 1) / blocksize;
  if (body.size() < kBloscHeader + 4 * blocks) return false;
  const size_t start = little_u32(body.data() + kBloscHeader);
  const size_t end = blocks > 1 ? little_u32(body.data() + kBloscHeader + 4) : body.size();
  if (start < kBloscHeader + 4 * blocks || end > body.size() || start > end) return false;
  // Each stream holds one byte of every item of the block, the first item's first. The
  // streams must fill the block's bytes exactly, or the block is not laid out this way.
  const size_t stream_bytes = blocksize / typesize;
  size_t at = start;
  std::array<char, 16> item{};
  for (size_t byte = 0; byte < typesize; ++byte) {
    if (end - at < 4) return false;
    const size_t size = little_u32(body.data() + at);
    at += 4;
    if (size == 0 || size > end - at) return false;
    if (size == stream_bytes) {
      item[byte] = body[at];
    } else {
      char first = 0;
      if (LZ4_decompress_safe_partial(body.data() + at, &first, static_cast<int>(size), 1, 1) != 1) return false;
      item[byte] = first;
    }
    at += size;
  }
  if (at != end) return false;
  std::memcpy(out, item.data(), typesize);
  return true;
}

namespace {

// `raw_bytes`, the decoded size of the chunk at `path`, where it lies between the bounds.
size_t within(size_t raw_bytes, size_t min_bytes, size_t max_bytes, size_t unit, const std::string& path) {
  if (raw_bytes < min_bytes || raw_bytes > max_bytes || (unit != 0 && raw_bytes % unit != 0)) {
    throw ValueError("chunk file '{}' holds {} bytes, expected {} to {}", path, raw_bytes, min_bytes, max_bytes);
  }
  return raw_bytes;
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
  const Checked chunk = check(file, path);
  std::string raw(within(chunk.raw_bytes, min_bytes, max_bytes, unit, path), '\0');
  run_decoder(chunk, raw.data(), path);
  return raw;
}

Decoded decode_shared(std::string_view file, size_t min_bytes, size_t max_bytes, size_t unit,
                      const std::string& path) {
  const Checked chunk = check(file, path);
  const size_t size = within(chunk.raw_bytes, min_bytes, max_bytes, unit, path);
  std::shared_ptr<char[]> bytes(new char[size]);
  run_decoder(chunk, bytes.get(), path);
  return {std::move(bytes), size};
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

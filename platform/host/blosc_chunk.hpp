// One chunk file of a columnar container (".blp"): a 16-byte pack header and one
// compressed blosc 1.x buffer, checked in full before a byte of it is trusted.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace host::blosc_chunk {

// How a chunk is compressed; the defaults are those of the container format.
struct Params {
  int clevel = 5;
  int shuffle = 1;  // 0 none, 1 byte shuffle, 2 bit shuffle
  std::string cname = "lz4";
};

// The whole chunk file for `raw`, items of `typesize` bytes.
std::string encode(std::string_view raw, size_t typesize, const Params& params);

// The raw bytes of a chunk file. The decoded size must lie between `min_bytes` and
// `max_bytes` and be a whole number of `unit` bytes; anything else (a short or padded
// file, a header that lies about its sizes, a foreign magic) is a ValueError naming
// `path`.
std::string decode(std::string_view file, size_t min_bytes, size_t max_bytes, size_t unit, const std::string& path);

// decode's bytes, after all its checks, in room of their own that is not cleared first:
// the decoder writes every byte of it.
struct Decoded {
  std::shared_ptr<char[]> bytes;
  size_t size;
};
Decoded decode_shared(std::string_view file, size_t min_bytes, size_t max_bytes, size_t unit,
                      const std::string& path);

// The size `file` decodes to, after the checks above (bar the size bounds).
size_t decoded_size(std::string_view file, const std::string& path);

// The bytes at the start of a chunk file that hold its headers.
inline constexpr size_t kHeadBytes = 32;
// The same from the file's first kHeadBytes bytes and its size, without the rest: the
// checks of its headers against each other and against the size.
size_t header_decoded_size(std::string_view head, size_t file_size, const std::string& path);

// The first item of `file`'s decoded bytes, `typesize` of them, written to `out` from
// the first bytes of its compressed streams alone, for a chunk laid out as the container
// stores items by default (LZ4 in one stream per byte of an item); false, with nothing
// written, for any other layout, which only a whole decode reads. Checks as decode does.
bool first_item(std::string_view file, size_t typesize, char* out, const std::string& path);

// Same, decoding into `out`, which holds exactly `bytes` bytes.
void decode_into(std::string_view file, char* out, size_t bytes, const std::string& path);

}  // namespace host::blosc_chunk

/*
 * Packs and unpacks whole strings through Snappy's C library, turning its status codes into
 * exceptions. Unpacking checks the stated length, then the stream, and only then makes the output.
 */
#include "host/snappy.hpp"

#include <snappy-c.h>

#include "host/error.hpp"

namespace host {

std::string snappy_compress(std::string_view bytes) {
  std::string out(snappy_max_compressed_length(bytes.size()), '\0');
  // Passes in the room in `out`, which is Snappy's worst case, and comes back as the bytes
  // written, to which `out` is then cut.
  size_t size = out.size();
  if (::snappy_compress(bytes.data(), bytes.size(), out.data(), &size) != SNAPPY_OK) {
    throw RuntimeError("Snappy: cannot compress {} bytes", bytes.size());
  }
  out.resize(size);
  return out;
}

std::string snappy_decompress(std::string_view data, size_t max_output) {
  size_t size = 0;
  if (snappy_uncompressed_length(data.data(), data.size(), &size) != SNAPPY_OK) {
    throw ValueError("Snappy data of {} bytes has no valid length header", data.size());
  }
  if (size > max_output) throw ValueError("Snappy data decompresses to {} bytes, past {}", size, max_output);
  // Walks the stream without writing output, so a bad body behind an acceptable length costs no
  // buffer of that length.
  if (snappy_validate_compressed_buffer(data.data(), data.size()) != SNAPPY_OK) {
    throw ValueError("Snappy data of {} bytes is malformed or truncated", data.size());
  }
  std::string out(size, '\0');
  if (snappy_uncompress(data.data(), data.size(), out.data(), &size) != SNAPPY_OK || size != out.size()) {
    throw ValueError("Snappy data of {} bytes is malformed or truncated", data.size());
  }
  return out;
}

}  // namespace host

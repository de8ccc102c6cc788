// Inflating zlib streams (RFC 1950) and gzip members (RFC 1952) with a cap on what they
// may grow to, so that a small reply cannot expand into all of memory; and gzip members
// made at the best compression.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace host {

// The whole decompressed stream. A stream that is malformed, cut short, followed by
// further bytes or larger than `max_output` fails with a ValueError.
std::string zlib_decompress(std::string_view data, size_t max_output);

// One gzip member at level 9 holding `bytes` (a member also when they are empty).
std::string gzip_compress(std::string_view bytes);

// The contents of the gzip members standing one after another in `data`, joined; zero
// bytes after a member are skipped, as gzip writers pad with them, and empty data holds
// no member. A member that is malformed, cut short or fails its checksum, other trailing
// bytes, or contents larger than `max_output` in all fail with a ValueError.
std::string gzip_decompress(std::string_view data, size_t max_output);

}  // namespace host

// Inflating zlib streams (RFC 1950) with a cap on what they may grow to, so that a
// small reply cannot expand into all of memory.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace host {

// The whole decompressed stream. A stream that is malformed, cut short, followed by
// further bytes or larger than `max_output` fails with a ValueError.
std::string zlib_decompress(std::string_view data, size_t max_output);

}  // namespace host

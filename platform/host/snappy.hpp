// Snappy's raw format (the plain compressed stream, without the framing format), read
// back with a cap on what it may grow to.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace host {

std::string snappy_compress(std::string_view bytes);

// The bytes that `data` holds. Data that is not a valid stream, or whose stated length is
// larger than `max_output`, fails with a ValueError before anything is allocated for it.
std::string snappy_decompress(std::string_view data, size_t max_output);

}  // namespace host

// LZ4 frames (the LZ4 frame format), made whole and read back with a cap on what they may
// grow to, so that a small reply cannot expand into all of memory.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace host {

// One frame holding `bytes` (a frame also when they are empty).
std::string lz4_frame_compress(std::string_view bytes);

// The contents of the one frame that `data` holds. Data that holds no frame (empty data
// included), a frame that is malformed, cut short or fails a checksum, bytes after the
// frame, or contents larger than `max_output` fail with a ValueError.
std::string lz4_frame_decompress(std::string_view data, size_t max_output);

}  // namespace host

// Feather files (the Arrow IPC file format) for data frames: written uncompressed with
// the host runtime's data-frame metadata, read uncompressed or with LZ4-frame or ZSTD
// buffers, over any number of record batches. Every file read is verified before use.
#pragma once

#include <string>
#include <string_view>

#include "host/frame.hpp"

namespace host::feather {

// The whole file. A range index goes into the metadata; any other index is stored as a
// column ("__index_level_0__" when it has no name).
std::string write(const Frame& frame);

// Reads int64 (and narrower integers), float64, bool, utf8, timestamp and null columns.
// Missing values: NaN in float columns (an integer column with one becomes float), none
// in text columns, the not-a-time marker in date-time columns. A file that is not a
// complete, valid Feather file, that holds anything else (a column name that is not
// UTF-8, an unsigned value past 2^63 - 1), or that would decode to more than 1 GiB
// beyond its own bytes, is a ValueError naming `path`.
Frame read(std::string_view file, const std::string& path);

// `write` to `path` through a temporary file and a rename, and `read` of a whole file.
void write_file(const std::string& path, const Frame& frame);
Frame read_file(const std::string& path);

}  // namespace host::feather

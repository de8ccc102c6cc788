// The payload compression codecs of the broker gateway link: none, raw Snappy, gzip and
// LZ4 frames, looked up by their CompressType. A codec whose library was not found when
// the system was built is left out of the table.
//
// Text and bytes are one byte string here. `compress(data, encoding)` takes `data` as
// bytes when `encoding` names UTF-8 (the default) and as UTF-8 text to be written in
// `encoding` otherwise; `uncompress(data, decoding)` gives bytes when `decoding` is empty
// (the default) and the text they hold in `decoding`, as UTF-8, otherwise.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "corvanta/mod/tradeapi/sdk/common/enums.hpp"

namespace corvanta::mod::tradeapi::sdk::common::compress {

using enums::CompressType;

// What any `uncompress` may give at most unless told otherwise: a remote gateway decides
// what it sends, and a small payload must not inflate into all of memory.
inline constexpr size_t kUncompressCap = size_t{256} << 20;

// Passes payloads through, written in `encoding` or read in `decoding`.
struct NoneCompress {
  static std::string compress(std::string_view data, std::string_view encoding = "utf-8");
  static std::string uncompress(std::string_view data, std::string_view decoding = "",
                                size_t max_output = kUncompressCap);
};

// Snappy's raw format. An empty payload stays empty both ways. Its `uncompress` takes
// "utf-8" (its default) or an empty name for bytes and another name for text.
struct SnappyCompress {
  static std::string compress(std::string_view data, std::string_view encoding = "utf-8");
  static std::string uncompress(std::string_view data, std::string_view encoding = "utf-8",
                                size_t max_output = kUncompressCap);
};

// One gzip member at level 9 (a member also for empty data); `uncompress` joins every
// member it is given, and gives empty data back empty.
struct GzipCompress {
  static std::string compress(std::string_view data, std::string_view encoding = "utf-8");
  static std::string uncompress(std::string_view data, std::string_view decoding = "",
                                size_t max_output = kUncompressCap);
};

// One LZ4 frame (a frame also for empty data); `uncompress` takes exactly one frame, so
// empty data fails.
struct Lz4Compress {
  static std::string compress(std::string_view data, std::string_view encoding = "utf-8");
  static std::string uncompress(std::string_view data, std::string_view decoding = "",
                                size_t max_output = kUncompressCap);
};

// One codec of the table.
struct CompressCodec {
  CompressType kind;
  std::string_view name;  // the codec class's name, "Lz4Compress"
  std::string (*compress)(std::string_view data, std::string_view encoding);
  std::string (*uncompress)(std::string_view data, std::string_view decoding, size_t max_output);
};

// Which of the libraries the table may use.
struct CompressLibraries {
  bool snappy = true;
  bool gzip = true;
  bool lz4 = true;
};

// The libraries this build has.
CompressLibraries built_libraries();

// `Normal` always, then `Snappy`, `Zip` and `LZ` where `present` has their library and
// this build has it too.
std::vector<CompressCodec> compress_table(CompressLibraries present);

// The table of this build: compress_table(built_libraries()).
const std::vector<CompressCodec>& support_compress();

// The codec of `compress_type` (the Part's spelling, "facory"); a kind without one fails
// with a KeyError carrying it, as "<CompressType.LZ: 3>".
const CompressCodec& compress_facory(CompressType compress_type);
// The same lookup in another table, such as one built with a library off.
const CompressCodec& compress_facory(CompressType compress_type, const std::vector<CompressCodec>& table);

}  // namespace corvanta::mod::tradeapi::sdk::common::compress

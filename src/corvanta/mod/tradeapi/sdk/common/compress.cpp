/*
 * Turns payloads into compressed bytes and back through interchangeable codecs. Compressing first
 * writes the text in the wanted encoding and then calls the library; uncompressing runs the
 * library under an output cap and then decodes if asked. Templates wrap each codec's static
 * functions as plain function pointers in a table, which is built once for the build's libraries
 * and searched by compression type.
 */
#include "corvanta/mod/tradeapi/sdk/common/compress.hpp"

#include "host/error.hpp"
#include "host/lz4_frame.hpp"
#include "host/text_codec.hpp"
#include "host/zlib.hpp"
#if CORVANTA_HAVE_SNAPPY
#include "host/snappy.hpp"
#endif

namespace corvanta::mod::tradeapi::sdk::common::compress {
namespace {

// The bytes of a payload: itself when `encoding` names UTF-8, as bytes pass unchanged.
std::string payload_bytes(std::string_view data, std::string_view encoding) {
  if (host::is_utf8_name(encoding)) return std::string(data);
  return host::encode_text(data, encoding);
}

// The uncompressed bytes, or the text they hold when `decoding` names an encoding.
std::string as_requested(std::string bytes, std::string_view decoding) {
  if (decoding.empty()) return bytes;
  // The output cap is applied before this step, to the uncompressed bytes and not to the decoded
  // text.
  return host::decode_text(bytes, decoding);
}

template <class Codec>
std::string table_compress(std::string_view data, std::string_view encoding) {
  return Codec::compress(data, encoding);
}

template <class Codec>
std::string table_uncompress(std::string_view data, std::string_view decoding, size_t max_output) {
  return Codec::uncompress(data, decoding, max_output);
}

// Default arguments do not travel with a function pointer, so a caller going through the table
// must pass the encoding, the decoding and the output cap itself.
template <class Codec>
CompressCodec entry(CompressType kind, std::string_view name) {
  return {kind, name, &table_compress<Codec>, &table_uncompress<Codec>};
}

}  // namespace

std::string NoneCompress::compress(std::string_view data, std::string_view encoding) {
  return payload_bytes(data, encoding);
}

std::string NoneCompress::uncompress(std::string_view data, std::string_view decoding, size_t max_output) {
  // The size is checked before anything is copied. A payload exactly at the cap passes: with a cap
  // of 4, 4 bytes go through and 5 fail.
  if (data.size() > max_output)
    throw host::ValueError("a payload of {} bytes is past the cap of {}", data.size(), max_output);
  return as_requested(std::string(data), decoding);
}

#if CORVANTA_HAVE_SNAPPY
std::string SnappyCompress::compress(std::string_view data, std::string_view encoding) {
  // Raw Snappy writes a length prefix even for no data, so without this line an empty payload
  // would come out as one byte.
  if (data.empty()) return {};
  return host::snappy_compress(payload_bytes(data, encoding));
}

std::string SnappyCompress::uncompress(std::string_view data, std::string_view encoding, size_t max_output) {
  // No bytes at all is not a valid Snappy stream, as the length prefix is missing, so empty input
  // must return before the library sees it.
  if (data.empty()) return {};
  std::string bytes = host::snappy_decompress(data, max_output);
  // The default name "utf-8" means bytes here, so they return undecoded; as_requested treats only
  // an empty name that way.
  if (host::is_utf8_name(encoding)) return bytes;
  return as_requested(std::move(bytes), encoding);
}
#endif

std::string GzipCompress::compress(std::string_view data, std::string_view encoding) {
  return host::gzip_compress(payload_bytes(data, encoding));
}

std::string GzipCompress::uncompress(std::string_view data, std::string_view decoding, size_t max_output) {
  return as_requested(host::gzip_decompress(data, max_output), decoding);
}

std::string Lz4Compress::compress(std::string_view data, std::string_view encoding) {
  return host::lz4_frame_compress(payload_bytes(data, encoding));
}

std::string Lz4Compress::uncompress(std::string_view data, std::string_view decoding, size_t max_output) {
  return as_requested(host::lz4_frame_decompress(data, max_output), decoding);
}

// CORVANTA_HAVE_SNAPPY must be defined as a number, 0 included: an undefined name would pass the
// #if lines but fail to compile in this expression.
CompressLibraries built_libraries() { return {.snappy = CORVANTA_HAVE_SNAPPY != 0, .gzip = true, .lz4 = true}; }

std::vector<CompressCodec> compress_table(CompressLibraries present) {
  std::vector<CompressCodec> table{entry<NoneCompress>(CompressType::Normal, "NoneCompress")};
#if CORVANTA_HAVE_SNAPPY
  // Both conditions are needed. Without the library SnappyCompress has no definitions to link, so
  // the #if drops the entry even when present.snappy is true; with it, the flag can still leave
  // the codec out.
  if (present.snappy) table.push_back(entry<SnappyCompress>(CompressType::Snappy, "SnappyCompress"));
#endif
  if (present.gzip) table.push_back(entry<GzipCompress>(CompressType::Zip, "GzipCompress"));
  if (present.lz4) table.push_back(entry<Lz4Compress>(CompressType::LZ, "Lz4Compress"));
  return table;
}

const std::vector<CompressCodec>& support_compress() {
  static const std::vector<CompressCodec> table = compress_table(built_libraries());
  return table;
}

const CompressCodec& compress_facory(CompressType compress_type) {
  return compress_facory(compress_type, support_compress());
}

// The result refers to an entry inside `table`, so the table must outlive it and stay unchanged;
// passing a temporary table would leave a dangling reference.
const CompressCodec& compress_facory(CompressType compress_type, const std::vector<CompressCodec>& table) {
  for (const CompressCodec& codec : table) {
    if (codec.kind == compress_type) return codec;
  }
  throw host::KeyError("<CompressType.{}: {}>", host::name_of(compress_type), enums::value_of(compress_type));
}

}  // namespace corvanta::mod::tradeapi::sdk::common::compress

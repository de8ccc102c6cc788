// Raw deflate (RFC 1951) of one slice of a stream that is made in slices on worker
// threads: every slice but the last ends on a byte boundary without ending the stream, so
// that the slices joined in order make one stream. Inline, so that the drawing library,
// which holds no part of the host library, compiles its own.
#pragma once

#include <zlib.h>

#include <optional>
#include <string>
#include <string_view>

namespace host {

// The deflated bytes of `text` at the fastest level, the stream ended when `last`; none
// when zlib fails.
inline std::optional<std::string> deflate_slice(std::string_view text, bool last) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) return std::nullopt;
  std::string out(deflateBound(&stream, static_cast<uLong>(text.size())) + 16, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int status = deflate(&stream, last ? Z_FINISH : Z_SYNC_FLUSH);
  const bool whole = last ? status == Z_STREAM_END : status == Z_OK && stream.avail_in == 0;
  out.resize(stream.total_out);
  deflateEnd(&stream);
  if (!whole) return std::nullopt;
  return out;
}

}  // namespace host

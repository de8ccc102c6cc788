#include "host/zlib.hpp"

#include <zlib.h>

#include <algorithm>
#include <climits>

#include "host/error.hpp"

namespace host {
namespace {

// zlib's window bits for a zlib header, and for a gzip header.
constexpr int kZlibWindow = MAX_WBITS;
constexpr int kGzipWindow = MAX_WBITS + 16;

struct Inflater {
  z_stream stream{};
  explicit Inflater(int window_bits) {
    if (inflateInit2(&stream, window_bits) != Z_OK) throw RuntimeError("zlib: cannot start inflating");
  }
  ~Inflater() { inflateEnd(&stream); }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
};

// Inflates the one stream that starts at `data`, appending to `out` within `max_output`
// in all; returns the bytes the stream took. `format` names the stream in errors.
size_t inflate_one(Inflater& inflater, std::string_view data, std::string& out, size_t max_output, const char* format) {
  z_stream& stream = inflater.stream;
  stream.next_in = nullptr;  // what an earlier stream left unread is not this one's
  stream.avail_in = 0;
  size_t fed = 0;
  char chunk[64 * 1024];
  while (true) {
    if (stream.avail_in == 0 && fed < data.size()) {
      auto step = static_cast<uInt>(std::min<size_t>(data.size() - fed, UINT_MAX));
      stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + fed));
      stream.avail_in = step;
      fed += step;
    }
    stream.next_out = reinterpret_cast<Bytef*>(chunk);
    stream.avail_out = sizeof chunk;
    int status = inflate(&stream, Z_NO_FLUSH);
    size_t produced = sizeof chunk - stream.avail_out;
    if (produced > max_output - out.size()) throw ValueError("{} stream inflates past {} bytes", format, max_output);
    out.append(chunk, produced);
    if (status == Z_STREAM_END) return fed - stream.avail_in;
    // With room to write, no progress means the input ran out before the stream's end.
    if (status == Z_BUF_ERROR) throw ValueError("{} stream is incomplete or truncated", format);
    if (status != Z_OK)
      throw ValueError("{} stream is malformed: {}", format, stream.msg ? stream.msg : "unknown error");
  }
}

}  // namespace

std::string zlib_decompress(std::string_view data, size_t max_output) {
  Inflater inflater(kZlibWindow);
  std::string out;
  if (inflate_one(inflater, data, out, max_output, "zlib") != data.size()) {
    throw ValueError("zlib stream is followed by further bytes");
  }
  return out;
}

std::string gzip_compress(std::string_view bytes) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, kGzipWindow, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw RuntimeError("zlib: cannot start deflating");
  }
  std::string out(deflateBound(&stream, static_cast<uLong>(bytes.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int status = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  if (status != Z_STREAM_END) throw RuntimeError("zlib: cannot deflate {} bytes", bytes.size());
  return out;
}

std::string gzip_decompress(std::string_view data, size_t max_output) {
  std::string out;
  Inflater inflater(kGzipWindow);
  while (!data.empty()) {
    data.remove_prefix(inflate_one(inflater, data, out, max_output, "gzip"));
    data.remove_prefix(std::min(data.find_first_not_of('\0'), data.size()));
    if (inflateReset(&inflater.stream) != Z_OK) throw RuntimeError("zlib: cannot restart inflating");
  }
  return out;
}

}  // namespace host

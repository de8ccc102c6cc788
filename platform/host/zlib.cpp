#include "host/zlib.hpp"

#include <zlib.h>

#include <algorithm>
#include <climits>

#include "host/error.hpp"

namespace host {
namespace {

struct Inflater {
  z_stream stream{};
  Inflater() {
    if (inflateInit(&stream) != Z_OK) throw RuntimeError("zlib: cannot start inflating");
  }
  ~Inflater() { inflateEnd(&stream); }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
};

}  // namespace

std::string zlib_decompress(std::string_view data, size_t max_output) {
  Inflater inflater;
  z_stream& stream = inflater.stream;
  std::string out;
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
    if (produced > max_output - out.size()) throw ValueError("zlib stream inflates past {} bytes", max_output);
    out.append(chunk, produced);
    if (status == Z_STREAM_END) {
      if (stream.avail_in != 0 || fed != data.size()) throw ValueError("zlib stream is followed by further bytes");
      return out;
    }
    // With room to write, no progress means the input ran out before the stream's end.
    if (status == Z_BUF_ERROR) throw ValueError("zlib stream is incomplete or truncated");
    if (status != Z_OK) throw ValueError("zlib stream is malformed: {}", stream.msg ? stream.msg : "unknown error");
  }
}

}  // namespace host

/*
 * Wraps the LZ4 library's frame calls and turns their error codes into exceptions. Compression is
 * one call into a buffer of worst-case size, cut to what was written. Decompression streams
 * through a fixed chunk, so the result grows only as contents are produced, and the cap is checked
 * before each append.
 */
#include "host/lz4_frame.hpp"

#include <lz4frame.h>

#include <memory>

#include "host/error.hpp"

namespace host {
namespace {

struct FreeDecompressor {
  void operator()(LZ4F_dctx* context) const { LZ4F_freeDecompressionContext(context); }
};

}  // namespace

std::string lz4_frame_compress(std::string_view bytes) {
  LZ4F_preferences_t preferences{};
  preferences.frameInfo.contentSize = bytes.size();
  std::string out(LZ4F_compressFrameBound(bytes.size(), &preferences), '\0');
  size_t size = LZ4F_compressFrame(out.data(), out.size(), bytes.data(), bytes.size(), &preferences);
  if (LZ4F_isError(size))
    throw RuntimeError("LZ4: cannot compress {} bytes: {}", bytes.size(), LZ4F_getErrorName(size));
  out.resize(size);
  return out;
}

std::string lz4_frame_decompress(std::string_view data, size_t max_output) {
  if (data.empty()) throw ValueError("LZ4 data is empty: it holds no frame");
  LZ4F_dctx* raw_context = nullptr;
  if (LZ4F_isError(LZ4F_createDecompressionContext(&raw_context, LZ4F_VERSION))) {
    throw RuntimeError("LZ4: cannot start decompressing");
  }
  // Owns the context before the loop, whose throws would otherwise leak it.
  std::unique_ptr<LZ4F_dctx, FreeDecompressor> context(raw_context);
  std::string out;
  char chunk[64 * 1024];
  size_t status = 1;  // LZ4F_decompress gives 0 once the frame is complete
  while (status != 0) {
    if (data.empty()) throw ValueError("LZ4 frame is incomplete or truncated");
    size_t taken = data.size();
    size_t produced = sizeof chunk;
    // `taken` and `produced` go in as the room available and come back as the bytes consumed and
    // written.
    status = LZ4F_decompress(context.get(), chunk, &produced, data.data(), &taken, nullptr);
    if (LZ4F_isError(status)) throw ValueError("LZ4 frame is malformed: {}", LZ4F_getErrorName(status));
    // `out` never exceeds the cap, so the subtraction cannot wrap: with a cap of 100000 and 65536
    // held, 34464 more fit.
    if (produced > max_output - out.size()) throw ValueError("LZ4 frame decompresses past {} bytes", max_output);
    out.append(chunk, produced);
    data.remove_prefix(taken);
  }
  if (!data.empty()) throw ValueError("LZ4 frame is followed by {} further bytes", data.size());
  return out;
}

}  // namespace host

// fuzz-links: host
// The Feather reader on any bytes: it either reads a frame or refuses the file with a
// ValueError that names it. A frame it reads, its writer writes, and that file reads
// back to a frame the writer writes to the same bytes. The seeds in fuzz/seeds/feather
// are written by scripts/fixtures/feather_files.mjs.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "host/error.hpp"
#include "host/feather.hpp"
#include "host/frame.hpp"

namespace {

const std::string kPath = "/fuzz/input.feather";

// Frames of more cells than this are not written back, so that one input holds only one
// large frame at a time.
constexpr size_t kRoundTripCells = size_t{1} << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  host::Frame frame;
  try {
    frame = host::feather::read(bytes, kPath);
  } catch (const host::Error& error) {
    const std::string message = error.what();
    if (error.kind() != host::ErrorKind::ValueError || message.find("'" + kPath + "'") == std::string::npos) {
      __builtin_trap();
    }
    return 0;
  }
  if (frame.rows() * (frame.columns().size() + 1) > kRoundTripCells) return 0;
  const std::string written = host::feather::write(frame);
  if (host::feather::write(host::feather::read(written, kPath)) != written) __builtin_trap();
  return 0;
}

#include "host/gbk.hpp"

#include <iconv.h>

#include <cerrno>
#include <memory>

#include "host/error.hpp"

namespace host {
namespace {

[[noreturn]] void refuse(std::string_view bytes, size_t position) {
  throw ValueError("'gbk' codec can't decode byte 0x{:02x} in position {}: illegal multibyte sequence",
                   static_cast<unsigned char>(bytes[position]), position);
}

// glibc takes a lone 0x80 as the euro sign; the host runtime's codec has no such byte. Any
// other lead byte of 0x80 and above starts a two-byte character, which iconv checks.
void refuse_lone_0x80(std::string_view bytes) {
  for (size_t pos = 0; pos < bytes.size();) {
    auto byte = static_cast<unsigned char>(bytes[pos]);
    if (byte == 0x80) refuse(bytes, pos);
    pos += byte < 0x80 ? 1 : 2;
  }
}

struct IconvCloser {
  void operator()(void* handle) const { iconv_close(static_cast<iconv_t>(handle)); }
};

}  // namespace

std::string gbk_to_utf8(std::string_view bytes) {
  refuse_lone_0x80(bytes);
  iconv_t raw = iconv_open("UTF-8", "GBK");
  if (raw == reinterpret_cast<iconv_t>(-1)) throw OSError("GBK decoding is not available: iconv has no GBK table");
  std::unique_ptr<void, IconvCloser> handle(raw);
  // A GBK character of two bytes is at most three bytes of UTF-8; ASCII stays one.
  std::string out(bytes.size() * 3 / 2 + 4, '\0');
  char* in_at = const_cast<char*>(bytes.data());
  size_t in_left = bytes.size();
  char* out_at = out.data();
  size_t out_left = out.size();
  while (in_left > 0) {
    if (iconv(raw, &in_at, &in_left, &out_at, &out_left) == static_cast<size_t>(-1)) {
      size_t position = bytes.size() - in_left;
      if (errno == EINVAL || errno == EILSEQ) refuse(bytes, position);
      throw OSError("GBK decoding failed at byte {}", position);
    }
  }
  out.resize(out.size() - out_left);
  return out;
}

}  // namespace host

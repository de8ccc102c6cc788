// fuzz-links: host
// The table-driven GBK and GB2312 decoders on any bytes, against iconv's own converter:
// a text the table gives is the text iconv gives; where the table gives none, iconv
// stops too, or (GBK) the bytes hold a lone 0x80, which glibc reads as the euro sign and
// the host runtime refuses.
#include <iconv.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host/double_byte_table.hpp"

namespace {

std::optional<std::string> iconv_text(const char* name, std::string_view bytes) {
  iconv_t handle = iconv_open("UTF-8", name);
  if (handle == reinterpret_cast<iconv_t>(-1)) __builtin_trap();
  std::string out(bytes.size() * 4 + 4, '\0');
  char* in = const_cast<char*>(bytes.data());
  size_t in_left = bytes.size();
  char* to = out.data();
  size_t out_left = out.size();
  const size_t status = iconv(handle, &in, &in_left, &to, &out_left);
  iconv_close(handle);
  if (status == static_cast<size_t>(-1)) return std::nullopt;
  out.resize(out.size() - out_left);
  return out;
}

bool has_lone_0x80(std::string_view bytes) {
  for (size_t at = 0; at < bytes.size(); ++at) {
    const auto byte = static_cast<unsigned char>(bytes[at]);
    if (byte == 0x80) return true;
    if (byte > 0x80) ++at;
  }
  return false;
}

void check(std::string_view bytes, host::DoubleByteFamily family, const char* name) {
  const std::optional<std::string> table = host::decode_double_byte(bytes, family);
  const std::optional<std::string> iconv = iconv_text(name, bytes);
  if (table) {
    if (iconv != table) __builtin_trap();
    return;
  }
  const bool refused = family == host::DoubleByteFamily::Gbk && has_lone_0x80(bytes);
  if (iconv && !refused) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  check(bytes, host::DoubleByteFamily::Gbk, "GBK");
  check(bytes, host::DoubleByteFamily::Gb2312, "GB2312");
  return 0;
}

#include "host/text_codec.hpp"

#include <iconv.h>

#include <cerrno>
#include <optional>

#include "host/double_byte_table.hpp"
#include "host/error.hpp"
#include "host/utf8.hpp"

namespace host {
namespace {

constexpr unsigned char kGbkLoneByte = 0x80;

std::string folded_name(std::string_view encoding) {
  std::string name;
  for (char c : encoding) {
    if (c == '-' || c == '_' || c == ' ') continue;
    name += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  return name;
}

bool is_gbk_name(std::string_view encoding) {
  const std::string name = folded_name(encoding);
  return name == "gbk" || name == "cp936" || name == "936" || name == "ms936";
}

// Where a lone 0x80 stands as a character in GBK bytes: glibc reads and writes it as the
// euro sign, which the host runtime's GBK codec refuses in both directions.
std::optional<size_t> gbk_lone_byte(std::string_view bytes) {
  for (size_t at = 0; at < bytes.size(); ++at) {
    const auto byte = static_cast<unsigned char>(bytes[at]);
    if (byte == kGbkLoneByte) return at;
    if (byte > kGbkLoneByte) ++at;  // a lead byte: its trail byte is no character of its own
  }
  return std::nullopt;
}

struct Converter {
  iconv_t handle;
  Converter(std::string_view to, std::string_view from) {
    // iconv reads "//" suffixes as conversion options and an empty name as the locale's
    // encoding: a name is never allowed to do either.
    for (std::string_view name : {to, from}) {
      if (name.empty() || name.find('/') != std::string_view::npos) throw LookupError("unknown encoding: {}", name);
    }
    handle = iconv_open(std::string(to).c_str(), std::string(from).c_str());
    if (handle == reinterpret_cast<iconv_t>(-1)) {
      throw LookupError("unknown encoding: {}", is_utf8_name(to) ? from : to);
    }
  }
  ~Converter() { iconv_close(handle); }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
};

// Converts the whole input; `what` ("encode" or "decode") and `encoding` name a failure.
std::string convert(std::string_view input, std::string_view to, std::string_view from, const char* what,
                    std::string_view encoding) {
  Converter converter(to, from);
  std::string out;
  char chunk[4096];
  char* in = const_cast<char*>(input.data());
  size_t in_left = input.size();
  while (in_left > 0) {
    char* out_at = chunk;
    size_t out_left = sizeof chunk;
    const size_t status = iconv(converter.handle, &in, &in_left, &out_at, &out_left);
    out.append(chunk, sizeof chunk - out_left);
    if (status == static_cast<size_t>(-1) && errno != E2BIG) {
      const size_t at = input.size() - in_left;
      const char* why = errno == EINVAL ? "incomplete multibyte sequence" : "illegal multibyte sequence";
      // A decoding names the byte as the host runtime does; an encoding's input is UTF-8.
      if (std::string_view(what) == "decode") {
        throw ValueError("'{}' codec can't decode byte 0x{:02x} in position {}: {}", encoding,
                         static_cast<unsigned char>(input[at]), at, why);
      }
      throw ValueError("'{}' codec can't {} the character at byte {}: {}", encoding, what, at, why);
    }
  }
  return out;
}

}  // namespace

bool is_utf8_name(std::string_view encoding) { return folded_name(encoding) == "utf8"; }

std::string encode_text(std::string_view text, std::string_view encoding) {
  if (!is_valid_utf8(text)) throw ValueError("text to encode in '{}' is not valid UTF-8", encoding);
  if (is_utf8_name(encoding)) return std::string(text);
  std::string bytes = convert(text, encoding, "UTF-8", "encode", encoding);
  if (is_gbk_name(encoding) && gbk_lone_byte(bytes)) {
    throw ValueError("'{}' codec can't encode character '\\u20ac': illegal multibyte sequence", encoding);
  }
  return bytes;
}

std::string decode_text(std::string_view bytes, std::string_view encoding) {
  if (is_utf8_name(encoding)) {
    if (!is_valid_utf8(bytes)) throw ValueError("'utf-8' codec can't decode the bytes: invalid UTF-8");
    return std::string(bytes);
  }
  // The table reads well-formed text; any fault goes on to iconv, which names it as
  // it always has.
  if (std::optional<DoubleByteFamily> family = double_byte_family(encoding)) {
    if (std::optional<std::string> text = decode_double_byte(bytes, *family)) return *std::move(text);
  }
  if (is_gbk_name(encoding)) {
    if (auto at = gbk_lone_byte(bytes)) {
      throw ValueError("'{}' codec can't decode byte 0x80 in position {}: illegal multibyte sequence", encoding, *at);
    }
  }
  return convert(bytes, "UTF-8", encoding, "decode", encoding);
}

}  // namespace host

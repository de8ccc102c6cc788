/*
 * Splits, strips, classifies and maps text held as UTF-8. The Unicode strips decode one character
 * at a time, forwards from the front and backwards from the end, and ask is_space about each; the
 * ASCII helpers work on plain bytes. Strips return views into the caller's text, which must
 * outlive them, while splitting and case mapping return copies.
 */
#include "host/text.hpp"

#include <algorithm>
#include <array>

#include "host/utf8.hpp"

namespace host {
namespace {

// The first code point of each run of ten decimal digits, 0 to 9, in the runtime's
// Unicode 14 tables (every Nd character lies in one of these runs).
constexpr std::array<int32_t, 66> kDigitZeros = {
    0x30,    0x660,   0x6f0,   0x7c0,   0x966,   0x9e6,   0xa66,   0xae6,   0xb66,   0xbe6,   0xc66,
    0xce6,   0xd66,   0xde6,   0xe50,   0xed0,   0xf20,   0x1040,  0x1090,  0x17e0,  0x1810,  0x1946,
    0x19d0,  0x1a80,  0x1a90,  0x1b50,  0x1bb0,  0x1c40,  0x1c50,  0xa620,  0xa8d0,  0xa900,  0xa9d0,
    0xa9f0,  0xaa50,  0xabf0,  0xff10,  0x104a0, 0x10d30, 0x11066, 0x110f0, 0x11136, 0x111d0, 0x112f0,
    0x11450, 0x114d0, 0x11650, 0x116c0, 0x11730, 0x118e0, 0x11950, 0x11c50, 0x11d50, 0x11da0, 0x16a60,
    0x16ac0, 0x16b50, 0x1d7ce, 0x1d7d8, 0x1d7e2, 0x1d7ec, 0x1d7f6, 0x1e140, 0x1e2f0, 0x1e950, 0x1fbf0,
};

// The code point that ends at `end`, and where it starts; -1 when the bytes before
// `end` are not one well-formed character.
int32_t code_point_before(std::string_view text, size_t end, size_t& start) {
  // Needs `end` above 0. Steps back over continuation bytes (10xxxxxx) to a possible lead byte,
  // four bytes at most, the longest UTF-8 character.
  start = end - 1;
  while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  size_t pos = start;
  int32_t code = next_code_point(text, pos);
  // The character must fill the bytes up to `end` exactly: for "A" followed by a stray 0x80,
  // decoding from "A" stops one byte short, which gives -1.
  return pos == end ? code : -1;
}

}  // namespace

std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t found; (found = text.find(separator, start)) != std::string_view::npos; start = found + 1) {
    parts.emplace_back(text.substr(start, found - start));
  }
  parts.emplace_back(text.substr(start));
  return parts;
}

// The range \t to \r is the five codes 9 to 13.
bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string_view strip_ascii_space(std::string_view text) {
  while (!text.empty() && is_ascii_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_ascii_space(text.back())) text.remove_suffix(1);
  return text;
}

bool is_space(int32_t code_point) {
  switch (code_point) {
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    default:
      return (code_point >= '\t' && code_point <= '\r') || (code_point >= 0x1C && code_point <= 0x1F) ||
             (code_point >= 0x2000 && code_point <= 0x200A);
  }
}

std::string_view strip(std::string_view text) {
  size_t begin = 0;
  // `begin` moves up to `next` only after a space was seen, so the break leaves it at the start of
  // the first character to keep.
  for (size_t next = 0; begin < text.size(); begin = next) {
    if (!is_space(next_code_point(text, next))) break;
  }
  size_t end = text.size();
  // Stopping at `begin` makes a text of blanks alone come out empty.
  for (size_t start; end > begin; end = start) {
    if (!is_space(code_point_before(text, end, start))) break;
  }
  return text.substr(begin, end - begin);
}

std::string_view rstrip(std::string_view text) {
  size_t end = text.size();
  for (size_t start; end > 0; end = start) {
    // Malformed bytes give -1, which is no space, so they end the strip and are kept.
    if (!is_space(code_point_before(text, end, start))) break;
  }
  return text.substr(0, end);
}

bool is_ascii(std::string_view text) {
  constexpr uint64_t kHighBits = 0x8080808080808080;
  size_t at = 0;
  uint64_t seen = 0;
  for (; at + 8 <= text.size(); at += 8) {
    uint64_t word;
    // Copied rather than read through a cast pointer, as the text may start at any alignment.
    std::memcpy(&word, text.data() + at, sizeof word);
    seen |= word;
  }
  // Up to seven bytes are left; each lands in the lowest byte of `seen`, whose high bit the mask
  // also tests.
  for (; at < text.size(); ++at) seen |= static_cast<unsigned char>(text[at]);
  return (seen & kHighBits) == 0;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

int decimal_value(int32_t code_point) {
  // Finds the first run that starts past the code point, so the run before it is the only one that
  // can hold it. U+096D falls between 0x966 and 0x9e6, and its offset from 0x966 is the value 7.
  // The table must stay sorted for this.
  auto after = std::upper_bound(kDigitZeros.begin(), kDigitZeros.end(), code_point);
  if (after == kDigitZeros.begin()) return -1;
  int32_t offset = code_point - *(after - 1);
  // Between two runs the offset is 10 or more: "A" (0x41) is 17 past 0x30, so it is no digit.
  return offset < 10 ? static_cast<int>(offset) : -1;
}

void append_csv_field(std::string& out, std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
    out += text;
    return;
  }
  out += '"';
  for (char c : text) {
    // A quote is written twice: a"b becomes "a""b".
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

}  // namespace host

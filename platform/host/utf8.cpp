/*
 * Converts between UTF-8 bytes and code points, working on byte positions in the caller's text.
 * next_code_point holds the full rules of well-formedness. Counting and prefixing step through the
 * text with it alone, so they agree on where each character ends. Validation tries two shorter
 * paths first, for ASCII and for two- and three-byte forms, and passes it whatever they decline.
 */
#include "host/utf8.hpp"

#include <cstring>

namespace host {

// `pos` must be below text.size(), since the lead byte is read before any bounds check.
int32_t next_code_point(std::string_view text, size_t& pos) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(pos);
  // The lead's high bits give the length. Continuation bytes (0x80-0xBF) and 0xF8 upwards match no
  // pattern and get 0.
  int length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
  if (length == 0 || pos + length > text.size()) {
    ++pos;
    return -1;
  }
  // The mask keeps the lead's payload bits. For E4 B8 AD the length is 3, the mask 0x0F and the
  // start 0x4; the loop then makes 0x138 and 0x4E2D.
  int32_t code = length == 1 ? lead : lead & (0x7F >> length);
  for (int i = 1; i < length; ++i) {
    unsigned char next = byte(pos + i);
    if ((next & 0xC0) != 0x80) {
      ++pos;
      return -1;
    }
    code = (code << 6) | (next & 0x3F);
  }
  // Indexed by length: a smaller code had a shorter form. C0 80 decodes to 0, below 0x80, and is
  // refused.
  static constexpr int32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
    ++pos;
    return -1;
  }
  pos += length;
  return code;
}

namespace {

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The length of a well-formed two- or three-byte form at `at` (the forms of every Chinese
// character), or 0 for any other sequence, which next_code_point then judges.
size_t short_form_length(const unsigned char* at, size_t left) {
  const unsigned char lead = at[0];
  // C0 and C1 are left out because they could only begin overlong forms of ASCII.
  if (lead >= 0xC2 && lead <= 0xDF) return left >= 2 && is_continuation(at[1]) ? 2 : 0;
  if (lead < 0xE0 || lead > 0xEF || left < 3 || !is_continuation(at[1]) || !is_continuation(at[2])) return 0;
  const uint32_t code = ((lead & 0x0Fu) << 12) | ((at[1] & 0x3Fu) << 6) | (at[2] & 0x3Fu);
  return code >= 0x800 && (code < 0xD800 || code > 0xDFFF) ? 3 : 0;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  constexpr uint64_t kHighBits = 0x8080808080808080;
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  for (size_t pos = 0; pos < bytes.size();) {
    // Runs of ASCII, most of any document, are passed eight bytes at a time.
    uint64_t word;
    // memcpy allows a load from any alignment, and the mask test gives the same answer in either
    // byte order.
    if (pos + 8 <= bytes.size() && (std::memcpy(&word, data + pos, 8), (word & kHighBits) == 0)) {
      pos += 8;
      continue;
    }
    if (data[pos] < 0x80) {
      ++pos;
      continue;
    }
    if (size_t length = short_form_length(data + pos, bytes.size() - pos)) {
      pos += length;
      continue;
    }
    if (next_code_point(bytes, pos) < 0) return false;
  }
  return true;
}

size_t code_point_count(std::string_view text) {
  size_t count = 0;
  // Each call moves at least one byte, even on a bad sequence, so the loop ends.
  for (size_t pos = 0; pos < text.size(); ++count) next_code_point(text, pos);
  return count;
}

size_t code_point_prefix(std::string_view text, size_t count) {
  size_t pos = 0;
  for (size_t i = 0; i < count && pos < text.size(); ++i) next_code_point(text, pos);
  return pos;
}

void append_utf8(uint32_t code_point, std::string& out) {
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    // U+20AC gives E2 82 AC: the top four bits, then two groups of six.
    out += static_cast<char>(0xE0 | (code_point >> 12));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code_point >> 18));
    out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
}

}  // namespace host

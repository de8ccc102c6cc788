// Small text helpers of the host runtime's str type, written once for every reader of
// names, headers and numbers.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace host {

// str.split with a separator: "a.b" gives ["a", "b"], "" gives [""], "a." gives ["a", ""].
std::vector<std::string> split(std::string_view text, char separator);

// The ASCII blanks the runtime's number readers strip: space, \t, \n, \v, \f, \r.
bool is_ascii_space(char c);
std::string_view strip_ascii_space(std::string_view text);

// str.isspace of one code point: the ASCII blanks, \x1c-\x1f and the Unicode spaces
// (U+0085, U+00A0, U+3000, ...).
bool is_space(int32_t code_point);
// str.strip(): drops every leading and trailing code point that is_space accepts. A
// byte that is not well-formed UTF-8 is kept.
std::string_view strip(std::string_view text);
// str.rstrip(): drops every trailing code point that is_space accepts.
std::string_view rstrip(std::string_view text);

// Whether every byte is ASCII (below 0x80), read eight bytes at a time: a reply of
// ASCII alone is its own UTF-8 text and needs no decoding.
bool is_ascii(std::string_view text);

// ASCII case mapping; other bytes are kept as they are.
std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);

// Appends `text` as one CSV field with minimal quoting: a field with the separator, a
// quote or a line break is enclosed in quotes, inner quotes doubled.
void append_csv_field(std::string& out, std::string_view text);

// The value 0-9 of a Unicode decimal digit (category Nd: '7', '７', '٧', ...), else -1.
int decimal_value(int32_t code_point);

// Whether two texts are equal, for the codes and field names compared on every bar: a
// text of up to 16 bytes is compared as two overlapping machine words (or half-words, or
// bytes) rather than through a call.
inline bool same_short_text(std::string_view a, std::string_view b) {
  const size_t size = a.size();
  if (size != b.size()) return false;
  auto same_at = [&](size_t at, auto width) {
    decltype(width) left, right;
    std::memcpy(&left, a.data() + at, sizeof left);
    std::memcpy(&right, b.data() + at, sizeof right);
    return left == right;
  };
  if (size >= 8 && size <= 16) return same_at(0, uint64_t{}) && same_at(size - 8, uint64_t{});
  if (size >= 4 && size < 8) return same_at(0, uint32_t{}) && same_at(size - 4, uint32_t{});
  if (size >= 2 && size < 4) return same_at(0, uint16_t{}) && same_at(size - 2, uint16_t{});
  if (size < 2) return size == 0 || a[0] == b[0];
  return std::memcmp(a.data(), b.data(), size) == 0;
}

// A hash of a short text (an instrument code and the like), for the maps a run looks its
// codes up in at every order and bar: taken a machine word at a time rather than a byte
// at a time through a call. A hash never leaves the process, so the machine's byte order
// does not matter.
inline uint64_t short_text_hash(std::string_view text) {
  constexpr uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;
  auto word_at = [&](size_t at) {
    uint64_t word;
    std::memcpy(&word, text.data() + at, 8);
    return word;
  };
  uint64_t hash = text.size() * kMultiplier;
  auto mix = [&](uint64_t word) {
    hash = (hash ^ word) * kMultiplier;
    hash ^= hash >> 29;
  };
  size_t at = 0;
  for (; at + 8 <= text.size(); at += 8) mix(word_at(at));
  if (size_t rest = text.size() - at; rest > 0) {
    uint64_t word = 0;
    if (text.size() >= 8) {
      // The last eight bytes, shifted so that only the ones not hashed yet remain.
      word = word_at(text.size() - 8) >> (8 * (8 - rest));
    } else {
      for (size_t i = 0; i < rest; ++i) word |= uint64_t{static_cast<unsigned char>(text[i])} << (8 * i);
    }
    mix(word);
  }
  return hash;
}

}  // namespace host

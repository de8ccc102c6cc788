/*
 * Converts between bytes and their Base64 text, and from Base16 text to bytes. Encoding takes
 * three bytes at a time into four characters; decoding keeps the bits not yet given out in a small
 * register and emits a byte as soon as eight are there.
 */
#include "host/base64.hpp"

#include <array>
#include <cstdint>

#include "host/error.hpp"

namespace host {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint8_t kNotInAlphabet = 0xff;

// The inverse of the alphabet, built at compile time; the index is cast to unsigned since a char
// may be negative.
constexpr std::array<uint8_t, 256> decoding_table() {
  std::array<uint8_t, 256> table{};
  table.fill(kNotInAlphabet);
  for (uint8_t i = 0; i < 64; ++i) table[static_cast<uint8_t>(kAlphabet[i])] = i;
  return table;
}

constexpr std::array<uint8_t, 256> kDecoding = decoding_table();

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out;
  // Every started group of three bytes takes four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    size_t left = bytes.size() - i;
    uint32_t group = static_cast<uint8_t>(bytes[i]) << 16;
    if (left > 1) group |= static_cast<uint8_t>(bytes[i + 1]) << 8;
    if (left > 2) group |= static_cast<uint8_t>(bytes[i + 2]);
    out += kAlphabet[(group >> 18) & 63];
    out += kAlphabet[(group >> 12) & 63];
    // A group of one byte ends in two pads, a group of two in one.
    out += left > 1 ? kAlphabet[(group >> 6) & 63] : '=';
    out += left > 2 ? kAlphabet[group & 63] : '=';
  }
  return out;
}

std::string base64_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3 + 3);
  size_t group_position = 0;  // characters of the current group of four seen so far
  size_t pads = 0;
  size_t characters = 0;
  uint32_t left_bits = 0;
  for (char c : text) {
    if (c == '=') {
      // A pad counts only once two characters of its group stand before it; the padding
      // that completes the group ends the decoding, whatever follows.
      if (group_position >= 2 && group_position + ++pads >= 4) return out;
      continue;
    }
    uint8_t value = kDecoding[static_cast<uint8_t>(c)];
    if (value == kNotInAlphabet) continue;
    // Pads count only when no data character comes between them, so a stray one is forgotten here.
    pads = 0;
    ++characters;
    left_bits = (left_bits << 6) | value;
    if (group_position == 0) {
      group_position = 1;
      continue;
    }
    // Bits left over once this character has completed a byte. For "TWFu" the values are 19, 22,
    // 5, 46: the second leaves 4 bits and gives 77 ('M'), the third leaves 2 and gives 97 ('a'),
    // the fourth leaves none and gives 110 ('n').
    int spare = group_position == 1 ? 4 : group_position == 2 ? 2 : 0;
    out += static_cast<char>((left_bits >> spare) & 0xff);
    left_bits &= (1u << spare) - 1;
    group_position = (group_position + 1) % 4;
  }
  // One character holds six bits, too few for a byte, so no padding could complete such a group.
  if (group_position == 1) {
    throw ValueError(
        "Invalid base64-encoded string: number of data characters ({}) cannot be 1 more than a multiple of 4",
        characters);
  }
  if (group_position != 0) throw ValueError("Incorrect padding");
  return out;
}

std::string base16_decode(std::string_view text) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  if (text.size() % 2 != 0) throw ValueError("Base16 text of {} characters is not whole bytes", text.size());
  std::string out;
  out.reserve(text.size() / 2);
  // Two digits make one byte: "4D" is 4 * 16 + 13 = 77.
  for (size_t i = 0; i < text.size(); i += 2) {
    int high = digit(text[i]);
    int low = digit(text[i + 1]);
    if (high < 0 || low < 0) throw ValueError("Base16 text holds a character other than 0-9 and A-F at {}", i);
    out += static_cast<char>(high * 16 + low);
  }
  return out;
}

}  // namespace host

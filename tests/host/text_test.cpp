#include "host/text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

// str.strip() of the host, and bytes that are no character kept as they are.
TEST(TextTest, StripDropsTheSpacesOfAnyScript) {
  struct Case {
    std::string text;
    std::string stripped;
  };
  const Case cases[] = {
      {"\u3000 a b\u00a0", "a b"},
      {"\x1c\u0085x\u2029", "x"},
      {" \t ", ""},
      {"", ""},
      {"\u200bx\u200b", "\u200bx\u200b"},  // a format character, no space
      {"\u180ex", "\u180ex"},              // a space in older tables only
      {" \x80x\xe3\x80 ", "\x80x\xe3\x80"},
      {"\xa0 x", "\xa0 x"},  // the byte, not the character U+00A0
  };
  for (const auto& c : cases) EXPECT_EQ(host::strip(c.text), c.stripped) << c.text;
}

TEST(TextTest, NumberBlanksAreTheAsciiOnes) {
  EXPECT_EQ(host::strip_ascii_space("\v 12\f\r\n\t"), "12");
  EXPECT_EQ(host::strip_ascii_space("\03412\037"), "\03412\037");  // \x1c and \x1f stay
  EXPECT_EQ(host::ascii_lower("Content-TYPE É"), "content-type É");
  EXPECT_EQ(host::ascii_upper("nan é"), "NAN é");
}

}  // namespace

// Every length the word compare splits on, with the one differing byte at each place: at
// the start, in the middle, in the last byte and in the bytes only the overlap covers.
TEST(TextTest, ShortTextsAreEqualOnlyByteForByte) {
  for (size_t size = 0; size <= 20; ++size) {
    const std::string text = std::string("600000.SH-abcdefghij").substr(0, size);
    EXPECT_TRUE(host::same_short_text(text, std::string(text))) << size;
    EXPECT_FALSE(host::same_short_text(text, text + "x")) << size;
    for (size_t at = 0; at < size; ++at) {
      std::string other = text;
      other[at] = static_cast<char>(other[at] ^ 0x20);
      EXPECT_FALSE(host::same_short_text(text, other)) << size << " at " << at;
    }
  }
  EXPECT_TRUE(host::same_short_text(std::string_view(), ""));
}

// Every length around the eight-byte words, with one byte of each high value at each place:
// in a whole word and in the bytes after the last one.
TEST(TextTest, AsciiIsEveryByteBelow0x80) {
  for (size_t size = 0; size <= 19; ++size) {
    const std::string text = std::string("<Value>12.05</Item>").substr(0, size);
    EXPECT_TRUE(host::is_ascii(text)) << size;
    for (size_t at = 0; at < size; ++at) {
      for (char high : {'\x80', '\xc8', '\xff'}) {
        std::string other = text;
        other[at] = high;
        EXPECT_FALSE(host::is_ascii(other)) << size << " at " << at;
      }
    }
  }
  EXPECT_TRUE(host::is_ascii(std::string("\x7f\0\x01", 3)));
}

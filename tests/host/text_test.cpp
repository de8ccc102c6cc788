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

#include "host/text_codec.hpp"

#include <gtest/gtest.h>

#include "support/expect_error.hpp"

namespace {

TEST(TextCodecTest, WritesAndReadsNamedEncodings) {
  struct Case {
    const char* encoding;
    std::string text;
    std::string bytes;
  };
  const Case cases[] = {
      {"utf-8", "行情 quote", "行情 quote"}, {"UTF8", "", ""}, {"gbk", "行情 quote", "\xd0\xd0\xc7\xe9 quote"},
      {"GBK", "\xe4\xba\x90", "\x81\x80"},  // 0x80 as a trail byte is a GBK character
      {"latin1", "\xc3\xa9", "\xe9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.encoding);
    EXPECT_EQ(host::encode_text(c.text, c.encoding), c.bytes);
    EXPECT_EQ(host::decode_text(c.bytes, c.encoding), c.text);
  }
}

// The runtime's refusals, where glibc would accept: the lone byte 0x80 and the euro sign
// in GBK; and names that iconv would read as options or as the locale's encoding.
TEST(TextCodecTest, RefusesWhatTheRuntimeRefuses) {
  using host::ErrorKind;
  test_support::expect_error([] { host::decode_text("ab\x80", "gbk"); }, ErrorKind::ValueError,
                             "'gbk' codec can't decode byte 0x80 in position 2: illegal multibyte sequence");
  test_support::expect_error([] { host::encode_text("\xe2\x82\xac", "gbk"); }, ErrorKind::ValueError);
  test_support::expect_error([] { host::decode_text("\xd0", "gbk"); }, ErrorKind::ValueError);
  test_support::expect_error([] { host::decode_text("\xff", "utf-8"); }, ErrorKind::ValueError);
  test_support::expect_error([] { host::encode_text("\xff", "gbk"); }, ErrorKind::ValueError);
  test_support::expect_error([] { host::encode_text("\xe9\x9f\xa9", "latin1"); }, ErrorKind::ValueError);
  for (const char* name : {"no-such-codec", "", "gbk//IGNORE"}) {
    test_support::expect_error([&] { host::encode_text("a", name); }, ErrorKind::LookupError,
                               std::string("unknown encoding: ") + name);
    test_support::expect_error([&] { host::decode_text("a", name); }, ErrorKind::LookupError,
                               std::string("unknown encoding: ") + name);
  }
}

}  // namespace

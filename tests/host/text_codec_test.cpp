#include "host/text_codec.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "host/error.hpp"
#include "support/expect_error.hpp"
#include "support/fixtures.hpp"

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

std::string from_hex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

// The table is Debian python3's bytes.decode("gbk") (scripts/fixtures/vexdesk_codec.py):
// the local trading client sends its Chinese texts in GBK.
TEST(TextCodecTest, DecodesGbkAsTheHostRuntimesCodecDoes) {
  auto rows = test_support::read_tsv("vexdesk/gbk.tsv");
  ASSERT_GT(rows.size(), 5u);
  for (const auto& row : rows) {
    std::string bytes = from_hex(row.at(0));
    if (row.at(1) == "error") {
      try {
        host::decode_text(bytes, "gbk");
        ADD_FAILURE() << row.at(0) << " decoded";
      } catch (const host::Error& error) {
        EXPECT_TRUE(error.is(host::ErrorKind::ValueError));
        EXPECT_NE(std::string(error.what()).find("in position " + row.at(2) + ":"), std::string::npos) << error.what();
      }
    } else {
      EXPECT_EQ(host::decode_text(bytes, "gbk"), nlohmann::json::parse(row.at(1)).get<std::string>()) << row.at(0);
    }
  }
}

}  // namespace

#include "host/text_codec.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <iconv.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <optional>
#include <string>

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

std::string to_hex(const std::string& bytes) {
  std::string hex;
  for (char c : bytes) hex += fmt::format("{:02x}", static_cast<unsigned char>(c));
  return hex;
}

// iconv's own converter from `name`, for the decoder's table to be checked against.
class IconvDecoder {
 public:
  explicit IconvDecoder(const char* name) : handle_(iconv_open("UTF-8", name)) {}
  ~IconvDecoder() { iconv_close(handle_); }
  IconvDecoder(const IconvDecoder&) = delete;
  IconvDecoder& operator=(const IconvDecoder&) = delete;
  bool opened() const { return handle_ != reinterpret_cast<iconv_t>(-1); }

  // The text, or the host runtime's message for where iconv stopped and why.
  struct Result {
    std::optional<std::string> text;
    std::string stop;
  };
  Result decode(const std::string& bytes, const std::string& encoding) {
    std::string out(bytes.size() * 4 + 4, '\0');
    char* in = const_cast<char*>(bytes.data());
    size_t in_left = bytes.size();
    char* to = out.data();
    size_t out_left = out.size();
    const size_t status = iconv(handle_, &in, &in_left, &to, &out_left);
    const int reason = errno;
    iconv(handle_, nullptr, nullptr, nullptr, nullptr);
    if (status != static_cast<size_t>(-1)) return {out.substr(0, out.size() - out_left), ""};
    const size_t at = bytes.size() - in_left;
    return {std::nullopt,
            fmt::format("'{}' codec can't decode byte 0x{:02x} in position {}: {} multibyte sequence", encoding,
                        static_cast<unsigned char>(bytes[at]), at, reason == EINVAL ? "incomplete" : "illegal")};
  }

 private:
  iconv_t handle_;
};

// Every two-byte code, between runs of ASCII, and every byte at the end of a text: the
// table-driven decoder gives what iconv gives, and where iconv stops, its message. GBK's
// lone 0x80, which glibc reads as the euro sign, is the runtime's refusal.
TEST(TextCodecTest, EveryCodeDecodesAsIconvDoes) {
  struct Case {
    const char* encoding;
    const char* iconv_name;
  };
  const Case cases[] = {{"gbk", "GBK"}, {"GBK", "GBK"}, {"gb2312", "GB2312"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.encoding);
    IconvDecoder iconv_decoder(c.iconv_name);
    ASSERT_TRUE(iconv_decoder.opened());
    const bool gbk = std::string_view(c.iconv_name) == "GBK";
    auto check = [&](const std::string& bytes) {
      IconvDecoder::Result expected = iconv_decoder.decode(bytes, c.encoding);
      const size_t lone = bytes.find('\x80');
      if (gbk && lone != std::string::npos && (lone == 0 || static_cast<unsigned char>(bytes[lone - 1]) < 0x80)) {
        expected = {std::nullopt,
                    fmt::format("'{}' codec can't decode byte 0x80 in position {}: illegal multibyte sequence",
                                c.encoding, lone)};
      }
      try {
        std::string text = host::decode_text(bytes, c.encoding);
        EXPECT_EQ(expected.text, std::optional<std::string>(text)) << to_hex(bytes);
      } catch (const host::Error& error) {
        EXPECT_TRUE(error.is(host::ErrorKind::ValueError));
        EXPECT_EQ(error.what(), expected.stop) << to_hex(bytes);
      }
    };
    for (int lead = 0x80; lead <= 0xFF; ++lead) {
      for (int trail = 0; trail <= 0xFF; ++trail) {
        check("ab" + std::string{static_cast<char>(lead), static_cast<char>(trail)} + "cdefghij");
      }
    }
    for (int byte = 0; byte <= 0xFF; ++byte) check("abcdefghi" + std::string(1, static_cast<char>(byte)));
  }
}

}  // namespace

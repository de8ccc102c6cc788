#include "host/gbk.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "host/error.hpp"
#include "support/fixtures.hpp"

namespace host {
namespace {

std::string from_hex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

// The table is Debian python3's bytes.decode("gbk") (scripts/fixtures/vexdesk_codec.py).
TEST(GbkTest, DecodesAsTheHostRuntimesCodecDoes) {
  auto rows = test_support::read_tsv("vexdesk/gbk.tsv");
  ASSERT_GT(rows.size(), 5u);
  for (const auto& row : rows) {
    std::string bytes = from_hex(row.at(0));
    if (row.at(1) == "error") {
      try {
        gbk_to_utf8(bytes);
        ADD_FAILURE() << row.at(0) << " decoded";
      } catch (const Error& error) {
        EXPECT_TRUE(error.is(ErrorKind::ValueError));
        EXPECT_NE(std::string(error.what()).find("in position " + row.at(2) + ":"), std::string::npos) << error.what();
      }
    } else {
      EXPECT_EQ(gbk_to_utf8(bytes), nlohmann::json::parse(row.at(1)).get<std::string>()) << row.at(0);
    }
  }
}

}  // namespace
}  // namespace host

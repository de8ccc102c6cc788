/*
 * Feeds host::zlib_decompress streams packed by zlib itself: sound ones must come back unchanged,
 * and oversized or damaged ones must raise a ValueError.
 */
#include "host/zlib.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include "host/error.hpp"

namespace {

std::string deflate(const std::string& data) {
  // The worst-case size goes in as the buffer's capacity; compress overwrites it with the length
  // used, which the resize trims to.
  uLongf size = compressBound(data.size());
  std::string out(size, '\0');
  compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()), data.size());
  out.resize(size);
  return out;
}

TEST(ZlibTest, InflatesWithinTheCap) {
  std::string data(300000, 'a');
  for (size_t i = 0; i < data.size(); i += 7) data[i] = static_cast<char>(i);
  // The cap equals the output's exact size, so the limit is inclusive.
  EXPECT_EQ(host::zlib_decompress(deflate(data), data.size()), data);
  EXPECT_EQ(host::zlib_decompress(deflate(""), 0), "");
}

TEST(ZlibTest, RefusesBadStreams) {
  std::string good = deflate(std::string(1000, 'q'));
  struct Case {
    const char* name;
    std::string data;
    size_t cap;
  };
  // The stream inflates to 1,000 bytes, so only the 999 cap is too small. Its last four bytes are
  // the checksum, which the three-byte cut and the flipped bit damage.
  const Case cases[] = {
      {"over the cap by one byte", good, 999},
      {"cut short", good.substr(0, good.size() - 3), 5000},
      {"empty", "", 5000},
      {"no zlib header", "not zlib", 5000},
      {"bytes after the end", good + "x", 5000},
      {"a broken checksum", good.substr(0, good.size() - 1) + static_cast<char>(good.back() ^ 1), 5000},
  };
  for (const Case& c : cases) {
    try {
      // Returning at all counts as a failure, yet the loop goes on to the remaining cases.
      host::zlib_decompress(c.data, c.cap);
      ADD_FAILURE() << c.name;
    } catch (const host::Error& error) {
      EXPECT_EQ(error.kind(), host::ErrorKind::ValueError) << c.name;
    }
  }
}

}  // namespace

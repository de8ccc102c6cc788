/*
 * Checks the none, snappy, gzip and lz4 codecs, both through the table with its factory and
 * through their classes. Payloads go round through our own code, then across to Python and back,
 * so an error made the same way in both directions would still show. The later tests fix the edge
 * cases: empty input, text encodings, damaged data, the size cap and libraries absent from the
 * build. Uncompressing takes the data, an encoding name and a cap on the size of the result.
 */
#include "corvanta/mod/tradeapi/sdk/common/compress.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "support/expect_error.hpp"
#include "support/gateway_fixtures.hpp"
#include "support/generator_output.hpp"
#include "support/temp_folder.hpp"

namespace {

using namespace corvanta::mod::tradeapi::sdk::common::compress;
using host::ErrorKind;

std::string random_bytes(size_t size) {
  // The fixed seed gives the same bytes on each run, so a failure can be repeated. Each draw has
  // 32 bits, of which the cast keeps the low 8.
  std::mt19937 random(47);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(random());
  return out;
}

// The payloads every codec must give back unchanged.
struct Payload {
  // Used only to label a failure in the trace.
  const char* name;
  std::string bytes;
};

const std::vector<Payload>& payloads() {
  // Built once, on the first call, so the 1,048,576 random bytes are not made again for each
  // codec. The GBK entry is not valid UTF-8, which shows that compressing with "utf-8" passes
  // bytes through without checking them.
  static const std::vector<Payload> all{
      {"empty", ""},
      {"small", "abc"},
      {"1 MiB of random bytes", random_bytes(size_t{1} << 20)},
      {"UTF-8 text", "行情数据 quote 行情数据 quote"},
      {"GBK text", "\xd0\xd0\xc7\xe9\xca\xfd\xbe\xdd quote"},
  };
  return all;
}

// The python side's name of a kind, for the generator.
std::string python_kind(CompressType kind) {
  // Whatever is neither Snappy nor Zip becomes "lz4", Normal included, so a caller has to skip
  // Normal first.
  return kind == CompressType::Snappy ? "snappy" : kind == CompressType::Zip ? "gzip" : "lz4";
}

std::string file_text(const std::string& path) {
  // Binary mode and the stream buffer iterator keep each byte, whitespace and line ends included.
  // A file that cannot be opened reads as an empty string.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(CompressTest, EveryCodecGivesEveryPayloadBack) {
  for (const CompressCodec& codec : support_compress()) {
    for (const Payload& payload : payloads()) {
      SCOPED_TRACE(std::string(codec.name) + ": " + payload.name);
      // The empty encoding name asks for the raw bytes back.
      EXPECT_EQ(codec.uncompress(codec.compress(payload.bytes, "utf-8"), "", kUncompressCap), payload.bytes);
    }
  }
}

// Our payloads read by python3-snappy, python3-lz4 and gzip.
TEST(CompressTest, PythonReadsOurPayloads) {
  test_support::TempFolder folder;
  for (const CompressCodec& codec : support_compress()) {
    if (codec.kind == CompressType::Normal) continue;
    for (const Payload& payload : payloads()) {
      if (codec.kind == CompressType::Snappy && payload.bytes.empty()) continue;  // stays empty, no stream
      SCOPED_TRACE(std::string(codec.name) + ": " + payload.name);
      // The temporary stream closes at the end of this statement, so the data is on disk before
      // Python opens the file.
      std::ofstream(folder / "in", std::ios::binary) << codec.compress(payload.bytes, "utf-8");
      // A fatal assertion, because after a failed run "out" could still hold the previous payload.
      ASSERT_TRUE(test_support::generator_output("gateway_codecs.py", "uncompress " + python_kind(codec.kind) + " " +
                                                                          (folder / "in") + " " + (folder / "out")));
      EXPECT_EQ(file_text(folder / "out"), payload.bytes);
    }
  }
}

CompressType fixture_kind(const std::string& kind) {
  // The reverse of python_kind. An unknown name falls through to LZ.
  return kind == "snappy" ? CompressType::Snappy : kind == "gzip" ? CompressType::Zip : CompressType::LZ;
}

TEST(CompressTest, ReadsPythonPayloads) {
  for (const auto& c : test_support::gateway_fixture("compress.json")) {
    SCOPED_TRACE(c["kind"].get<std::string>() + ": " + c["name"].get<std::string>());
    const CompressCodec& codec = compress_facory(fixture_kind(c["kind"]));
    // The fixture stores the compressed bytes as hex and the expected content in a form that
    // repeated_content expands.
    EXPECT_EQ(codec.uncompress(test_support::hex_bytes(c["data"]), "", kUncompressCap),
              test_support::repeated_content(c["content"]));
  }
}

TEST(CompressTest, EmptyPayloads) {
  EXPECT_EQ(NoneCompress::compress(""), "");
  EXPECT_EQ(NoneCompress::uncompress(""), "");
  EXPECT_EQ(NoneCompress::uncompress("", "utf-8"), "");
  EXPECT_EQ(SnappyCompress::compress(""), "");
  EXPECT_EQ(SnappyCompress::uncompress(""), "");
  // A complete gzip member and a complete LZ4 frame, each holding nothing.
  const std::string member = GzipCompress::compress("");
  // The two bytes that open a gzip member.
  EXPECT_EQ(member.substr(0, 2), "\x1f\x8b");
  EXPECT_EQ(GzipCompress::uncompress(member), "");
  // Gzip takes no input at all as an empty result. LZ4 does not: the last line here expects a
  // ValueError for it.
  EXPECT_EQ(GzipCompress::uncompress(""), "");
  EXPECT_EQ(GzipCompress::uncompress("", "utf-8"), "");
  const std::string frame = Lz4Compress::compress("");
  // The LZ4 frame magic number 0x184D2204, stored with its low byte first.
  EXPECT_EQ(frame.substr(0, 4), "\x04\x22\x4d\x18");
  EXPECT_EQ(Lz4Compress::uncompress(frame), "");
  test_support::expect_error([] { Lz4Compress::uncompress(""); }, ErrorKind::ValueError);
}

TEST(CompressTest, EncodingsWriteAndReadText) {
  const std::string text = "行情数据";
  const std::string gbk = "\xd0\xd0\xc7\xe9\xca\xfd\xbe\xdd";
  // The input is read as UTF-8 and written in the named encoding: four characters go from 12 bytes
  // to 8.
  EXPECT_EQ(NoneCompress::compress(text, "gbk"), gbk);
  EXPECT_EQ(GzipCompress::uncompress(GzipCompress::compress(text, "gbk")), gbk);
  EXPECT_EQ(GzipCompress::uncompress(GzipCompress::compress(text, "gbk"), "gbk"), text);
  EXPECT_EQ(Lz4Compress::uncompress(Lz4Compress::compress(text, "gbk"), "gbk"), text);
  // An empty name counts as none: the bytes come back as they are.
  EXPECT_EQ(NoneCompress::uncompress(gbk, ""), gbk);
  EXPECT_EQ(NoneCompress::uncompress(gbk, "gbk"), text);
  // Snappy's second argument defaults to "utf-8" and gives bytes; gzip's "utf-8" checks text.
  EXPECT_EQ(SnappyCompress::uncompress(SnappyCompress::compress(gbk)), gbk);
  EXPECT_EQ(SnappyCompress::uncompress(SnappyCompress::compress(gbk), "utf-8"), gbk);
  test_support::expect_error([&] { GzipCompress::uncompress(GzipCompress::compress(gbk), "utf-8"); },
                             ErrorKind::ValueError);
  // Text that the encoding cannot hold is a ValueError, while a name that no encoding has is a
  // LookupError.
  test_support::expect_error([&] { GzipCompress::compress(text, "ascii"); }, ErrorKind::ValueError);
  test_support::expect_error([&] { NoneCompress::compress(text, "no-such-codec"); }, ErrorKind::LookupError,
                             "unknown encoding: no-such-codec");
}

// Received bytes that are not whole data of the codec's format, and data past the cap.
TEST(CompressTest, RefusesBadDataAndDataPastTheCap) {
  const std::string big(100000, 'x');
  struct Case {
    const char* name;
    CompressType kind;
    std::string data;
    size_t cap;
  };
  const std::string frame = Lz4Compress::compress(big);
  const std::string member = GzipCompress::compress(big);
  const std::string snappy = SnappyCompress::compress(big);
  // Cutting 3 bytes from the gzip member only damages its 8-byte trailer, so the compressed data
  // is whole and the trailer itself has to be checked. An LZ4 header takes at least 7 bytes, hence
  // the header-only case. The two gzip members give 200000 bytes against a cap of 199999: each
  // fits alone, so the cap must count them together.
  const Case cases[] = {
      {"lz4 truncated", CompressType::LZ, frame.substr(0, frame.size() - 3), kUncompressCap},
      {"lz4 header only", CompressType::LZ, frame.substr(0, 7), kUncompressCap},
      {"lz4 not a frame", CompressType::LZ, "not a frame", kUncompressCap},
      {"lz4 bytes after the frame", CompressType::LZ, frame + "x", kUncompressCap},
      {"lz4 past the cap", CompressType::LZ, frame, big.size() - 1},
      {"gzip truncated", CompressType::Zip, member.substr(0, member.size() - 3), kUncompressCap},
      {"gzip not gzip", CompressType::Zip, "not gzip", kUncompressCap},
      {"gzip bytes after the member", CompressType::Zip, member + "x", kUncompressCap},
      {"gzip past the cap", CompressType::Zip, member + member, 2 * big.size() - 1},
      {"snappy truncated", CompressType::Snappy, snappy.substr(0, snappy.size() - 3), kUncompressCap},
      {"snappy not snappy", CompressType::Snappy, "\xff\xff\xff\xff\xff\xff", kUncompressCap},
      {"snappy past the cap", CompressType::Snappy, snappy, big.size() - 1},
      {"none past the cap", CompressType::Normal, big, big.size() - 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::expect_error([&] { compress_facory(c.kind).uncompress(c.data, "", c.cap); }, ErrorKind::ValueError);
  }
  // The cap itself is allowed.
  EXPECT_EQ(Lz4Compress::uncompress(frame, "", big.size()), big);
  // Members placed one after another are joined into one result, whereas a stray byte after a
  // member is refused above.
  EXPECT_EQ(GzipCompress::uncompress(member + member, "", 2 * big.size()), big + big);
  EXPECT_EQ(SnappyCompress::uncompress(snappy, "", big.size()), big);
}

TEST(CompressTest, TableHoldsTheBuiltCodecsInOrder) {
  std::vector<std::string> names;
  for (const CompressCodec& codec : support_compress()) names.emplace_back(codec.name);
  // Expects a build with all three libraries present.
  EXPECT_EQ(names, (std::vector<std::string>{"NoneCompress", "SnappyCompress", "GzipCompress", "Lz4Compress"}));
  EXPECT_EQ(compress_facory(CompressType::Normal).name, "NoneCompress");
  EXPECT_EQ(compress_facory(CompressType::LZ).name, "Lz4Compress");
  // Comparing addresses shows that the factory returns the table's own entry and not a copy.
  EXPECT_EQ(&compress_facory(CompressType::Zip), &support_compress()[2]);
}

// A library missing at build time leaves its kind out, and the factory fails for it.
TEST(CompressTest, TableLeavesOutMissingLibraries) {
  struct Case {
    CompressLibraries present;
    std::vector<CompressType> kinds;
  };
  // Members not named in an initializer keep their default, which is present: the first case drops
  // snappy alone.
  const Case cases[] = {
      {{.snappy = false}, {CompressType::Normal, CompressType::Zip, CompressType::LZ}},
      {{.lz4 = false}, {CompressType::Normal, CompressType::Snappy, CompressType::Zip}},
      {{.snappy = false, .gzip = false, .lz4 = false}, {CompressType::Normal}},
  };
  for (const Case& c : cases) {
    std::vector<CompressType> kinds;
    for (const CompressCodec& codec : compress_table(c.present)) kinds.push_back(codec.kind);
    EXPECT_EQ(kinds, c.kinds);
  }
  EXPECT_TRUE(built_libraries().snappy);
  const std::vector<CompressCodec> without_lz4 = compress_table({.lz4 = false});
  // The error text is the Python form of the enumeration member, with its name and number.
  test_support::expect_error([&] { compress_facory(CompressType::LZ, without_lz4); }, ErrorKind::KeyError,
                             "<CompressType.LZ: 3>");
  EXPECT_EQ(compress_facory(CompressType::Normal, without_lz4).name, "NoneCompress");
}

}  // namespace

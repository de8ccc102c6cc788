/*
 * Checks the plain, Base64, RSA and DES text codecs, directly and through the factory's table. DES
 * is compared with stored Python vectors, while RSA exchanges blocks with a Python script using
 * keys made during the run. DES and RSA keep prepared keys in stores that outlive a single test,
 * so the tests compare a store's size before and after a step and do not expect an absolute
 * number. Failures are part of the contract: most raise an error of a given kind, but an RSA block
 * whose padding fails gives nullopt.
 */
#include "corvanta/mod/tradeapi/sdk/common/encryption.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "host/base64.hpp"
#include "support/expect_error.hpp"
#include "support/gateway_fixtures.hpp"
#include "support/generator_output.hpp"
#include "support/temp_folder.hpp"

namespace {

using namespace corvanta::mod::tradeapi::sdk::common::encryption;
using host::ErrorKind;
using test_support::hex_bytes;

std::string file_text(const std::string& path) {
  // A file that is not there reads as an empty string, which SetUp below uses to notice a missing
  // key.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(EncryptionTest, PlainAndBase64IgnoreTheKey) {
  EXPECT_EQ(EncryptionNormal::encode("行情", "any key"), "行情");
  EXPECT_EQ(EncryptionNormal::decode("payload", "key"), "payload");
  EXPECT_EQ(EncryptionBase64::encode("ABCD", "key"), "QUJDRA==");
  // The line break inside the text is skipped.
  EXPECT_EQ(EncryptionBase64::decode("QUJD\nRA==", "key"), "ABCD");
  // One byte needs two characters and "==", so "QQ" without the signs is incomplete. The key may
  // also be left out.
  test_support::expect_error([] { EncryptionBase64::decode("QQ"); }, ErrorKind::ValueError, "Incorrect padding");
}

TEST(EncryptionTest, DesMatchesPythonBothWays) {
  const nlohmann::json fixture = test_support::gateway_fixture("des.json");
  for (const auto& c : fixture["vectors"]) {
    const std::string token = c["token"];
    const std::string plain = hex_bytes(c["plain"]);
    SCOPED_TRACE(token);
    // The same text and token give the same result each time, so the output can be compared
    // exactly, unlike RSA's below.
    EXPECT_EQ(EncryptionDesBase64::encode(plain, token), c["text"].get<std::string>());
    EXPECT_EQ(EncryptionDesBase64::decode(c["text"].get<std::string>(), token), plain);
    EXPECT_EQ(EncryptionDesBase64::decode_once(c["text"].get<std::string>(), token), plain);
  }
}

TEST(EncryptionTest, DesPadsToWholeBlocks) {
  struct Case {
    size_t length;
    size_t text_length;
  };
  // Padding adds 1 to 8 bytes. Lengths 0 to 7 fill one 8-byte block, which is 12 Base64
  // characters. Length 8 is already whole but still gains a full block of padding, and 16 bytes
  // make 24 characters.
  for (const Case c : {Case{0, 12}, Case{5, 12}, Case{7, 12}, Case{8, 24}, Case{9, 24}}) {
    const std::string plain(c.length, 'p');
    const std::string text = EncryptionDesBase64::encode(plain, "padpad01");
    EXPECT_EQ(text.size(), c.text_length) << c.length;
    EXPECT_EQ(EncryptionDesBase64::decode(text, "padpad01"), plain);
  }
}

// The Part's decoder dropped whatever the last byte said; these texts decrypt to a wrong
// padding, as a wrong key or a damaged text does, and are refused without naming them.
TEST(EncryptionTest, DesRefusesAWrongPadding) {
  const nlohmann::json fixture = test_support::gateway_fixture("des.json");
  for (const auto& c : fixture["bad_padding"]) {
    SCOPED_TRACE(c["name"].get<std::string>());
    const std::string text = c["text"];
    // Both decoders must refuse in the same way, down to the message.
    for (auto decode : {&EncryptionDesBase64::decode, &EncryptionDesBase64::decode_once}) {
      const std::string message =
          test_support::expect_error([&] { decode(text, c["token"].get<std::string>()); }, ErrorKind::ValueError);
      EXPECT_EQ(message, "the DES plain text's padding does not check out: a wrong key or a damaged text");
    }
  }
  // A wrong key can by chance decrypt to a padding that looks right, so the check does not prove a
  // key correct. The inputs here are fixed, which keeps the outcome the same on each run.
  const std::string other_key = EncryptionDesBase64::encode("trading password", "otherkey");
  test_support::expect_error([&] { EncryptionDesBase64::decode(other_key, "12345678"); }, ErrorKind::ValueError);
  // Decodes to the 3 bytes "ABC", which is no whole DES block.
  test_support::expect_error([] { EncryptionDesBase64::decode("QUJD", "12345678"); }, ErrorKind::ValueError);
  // None of these characters belongs to the Base64 alphabet. This case raises IndexError, so code
  // that catches only ValueError would miss it.
  test_support::expect_error([] { EncryptionDesBase64::decode("!!!!", "12345678"); }, ErrorKind::IndexError);
}

TEST(EncryptionTest, DesCachesOneKeyPerTokenAndNothingForBadOnes) {
  // A reference to the live store, so the later size() calls see keys added in between.
  KeyStore<host::DesEcbKey>& store = EncryptionDesBase64::key_store();
  const size_t before = store.size();
  // An empty text decodes to itself without preparing a key, even an unusable one.
  EXPECT_EQ(EncryptionDesBase64::decode("", "unusable key"), "");
  EXPECT_EQ(store.size(), before);
  // One byte short, one byte too long and empty: a DES key has exactly 8 bytes.
  for (const std::string bad : {"1234567", "123456789", ""}) {
    const std::string message =
        test_support::expect_error([&] { EncryptionDesBase64::encode("x", bad); }, ErrorKind::ValueError);
    // An empty string is found in any message, so the search would fail for that case.
    if (!bad.empty()) {
      EXPECT_EQ(message.find(bad), std::string::npos) << "the key is in the message";
    }
    test_support::expect_error([&] { EncryptionDesBase64::decode("QUJDRA==", bad); }, ErrorKind::ValueError);
    EXPECT_FALSE(store.contains(bad));
  }
  EXPECT_EQ(store.size(), before);
  const std::string text = EncryptionDesBase64::encode("abc", "cache-01");
  EXPECT_EQ(EncryptionDesBase64::decode(text, "cache-01"), "abc");
  // Encoding and decoding with one token prepare a single key between them.
  EXPECT_EQ(store.size(), before + 1);
  EncryptionDesBase64::encode("abc", "cache-02");
  EXPECT_EQ(store.size(), before + 2);
  // The road for keys of one login stores nothing.
  const std::string once = host::base64_encode(host::DesEcbKey("once-key").encrypt("code\x04\x04\x04\x04"));
  EXPECT_EQ(EncryptionDesBase64::decode_once(once, "once-key"), "code");
  EXPECT_FALSE(store.contains("once-key"));
  EXPECT_EQ(store.size(), before + 2);
}

// Keys made by `openssl genpkey` for this run, in every form a gateway may send them.
class RsaTest : public testing::TestWithParam<int> {
 protected:
  static const std::vector<std::string>& private_forms() {
    static const std::vector<std::string> forms{"private_pkcs8.pem", "private_pkcs1.pem", "private_pkcs8.der"};
    return forms;
  }
  static const std::vector<std::string>& public_forms() {
    static const std::vector<std::string> forms{"public_spki.pem", "public_pkcs1.pem", "public_spki.der"};
    return forms;
  }
  void SetUp() override {
    // Runs again for each test, in that test's own folder. A failed assertion here keeps the test
    // body from running, and the second one catches a script that ended well but left no key.
    ASSERT_TRUE(test_support::generator_output("gateway_codecs.py",
                                               "rsa-keys " + folder_.path() + " " + std::to_string(GetParam())));
    ASSERT_FALSE(key("private_pkcs8.pem").empty()) << "openssl made no key";
  }
  std::string key(const std::string& form) const { return file_text(folder_ / form); }

  test_support::TempFolder folder_;
};

TEST_P(RsaTest, PythonDecryptsOurBlocksAndWeDecryptItsBlocks) {
  const std::string data = "session key \x01\x02\x00 end";
  // A block is as long as the key: 2048 bits are 256 bytes, or 344 Base64 characters, and 1024
  // bits are 128 bytes, or 172.
  const size_t text_length = GetParam() == 2048 ? 344 : 172;
  for (const std::string& form : public_forms()) {
    SCOPED_TRACE(form);
    const std::string text = EncryptionRsaBase64::encode(data, key(form));
    EXPECT_EQ(text.size(), text_length);
    std::ofstream(folder_ / "block", std::ios::binary) << text;
    // The script prints the decrypted bytes as hex with a line end.
    EXPECT_EQ(test_support::generator_output(
                  "gateway_codecs.py", "rsa-decrypt " + (folder_ / "private_pkcs8.pem") + " " + (folder_ / "block")),
              test_support::to_hex(data) + "\n");
    EXPECT_NE(EncryptionRsaBase64::encode(data, key(form)), text) << "the padding is random";
  }
  for (const std::string& public_form : public_forms()) {
    const std::optional<std::string> text = test_support::generator_output(
        "gateway_codecs.py", "rsa-encrypt " + (folder_ / public_form) + " " + test_support::to_hex(data));
    ASSERT_TRUE(text);
    // Each public form is paired with each private form, nine pairs in all, since the form of a
    // key must not affect the result.
    for (const std::string& form : private_forms()) {
      SCOPED_TRACE(public_form + " / " + form);
      EXPECT_EQ(EncryptionRsaBase64::decode(*text, key(form)), data);
    }
  }
}

TEST_P(RsaTest, RefusesWhatDoesNotFitTheKey) {
  const size_t block = static_cast<size_t>(GetParam()) / 8;
  const std::string public_key = key("public_spki.pem");
  // The padding takes at least 11 bytes, so the longest text is 117 bytes for a 1024-bit key and
  // 245 for a 2048-bit one. One byte more is refused below.
  EXPECT_EQ(EncryptionRsaBase64::decode(EncryptionRsaBase64::encode(std::string(block - 11, 'd'), public_key),
                                        key("private_pkcs1.pem")),
            std::string(block - 11, 'd'));
  test_support::expect_error([&] { EncryptionRsaBase64::encode(std::string(block - 10, 'd'), public_key); },
                             ErrorKind::ValueError);
  // Another key's block: the padding does not check out, which is no text of any kind.
  test_support::TempFolder other;
  ASSERT_TRUE(test_support::generator_output("gateway_codecs.py",
                                             "rsa-keys " + other.path() + " " + std::to_string(GetParam())));
  const std::string foreign = EncryptionRsaBase64::encode("ERROR", file_text(other / "public_spki.pem"));
  EXPECT_EQ(EncryptionRsaBase64::decode(foreign, key("private_pkcs8.pem")), std::nullopt);
  // A plain text that reads "ERROR" comes back as that text, and so stays distinct from the
  // nullopt of a failed padding.
  EXPECT_EQ(EncryptionRsaBase64::decode(EncryptionRsaBase64::encode("ERROR", public_key), key("private_pkcs8.der")),
            "ERROR");
  // A public key in place of the private one, a block of another length, and no key.
  test_support::expect_error([&] { EncryptionRsaBase64::decode(foreign, public_key); }, ErrorKind::ValueError);
  test_support::expect_error(
      [&] { EncryptionRsaBase64::decode(host::base64_encode("short"), key("private_pkcs8.pem")); },
      ErrorKind::ValueError);
  const size_t before = EncryptionRsaBase64::key_store().size();
  // A key that cannot be read must not leave an entry behind.
  test_support::expect_error([&] { EncryptionRsaBase64::encode("x", "-----BEGIN PUBLIC KEY-----\nAAAA\n"); },
                             ErrorKind::ValueError);
  EXPECT_EQ(EncryptionRsaBase64::key_store().size(), before);
}

// Runs each RsaTest once per key size, in bits.
INSTANTIATE_TEST_SUITE_P(KeySizes, RsaTest, testing::Values(1024, 2048));

TEST(EncryptionTest, FactoryHandsOutTheTableEntries) {
  std::vector<std::string> names;
  for (const EncryptionCodec& codec : support_encryption()) names.emplace_back(codec.name);
  EXPECT_EQ(names, (std::vector<std::string>{"EncryptionNormal", "EncryptionBase64", "EncryptionRsaBase64",
                                             "EncryptionDesBase64"}));
  const EncryptionCodec& des = encryption_factory(EncryptionType::DesBase64);
  // Entry 3 matches the number of DesBase64 in the enumeration, and the factory returns that entry
  // itself.
  EXPECT_EQ(&des, &support_encryption()[3]);
  EXPECT_EQ(des.decode(des.encode("via the table", "tablekey"), "tablekey"), "via the table");
  EXPECT_EQ(encryption_factory(EncryptionType::Normal).encode("s", "ignored"), "s");
  // AesBase64 is a member of the enumeration but has no codec in the table.
  test_support::expect_error([] { encryption_factory(EncryptionType::AesBase64); }, ErrorKind::KeyError,
                             "<EncryptionType.AesBase64: 4>");
}

// The caches are shared by every thread; several meeting new and known keys at once.
TEST(EncryptionTest, KeysAreSharedAcrossThreads) {
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, &good] {
      // Eight threads share four names, so two threads compete to prepare each key. The names are
      // 8 characters long, as DES requires.
      const std::string own = "thread-" + std::to_string(t % 4);
      for (int i = 0; i < 50; ++i) {
        const std::string plain = "payload " + std::to_string(i);
        // Results are counted in an atomic and checked after the joins, so the threads make no
        // test assertions themselves.
        if (EncryptionDesBase64::decode(EncryptionDesBase64::encode(plain, own), own) == plain &&
            EncryptionDesBase64::decode(EncryptionDesBase64::encode(plain, "sharedk1"), "sharedk1") == plain) {
          ++good;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(good.load(), 8 * 50);
  for (int t = 0; t < 4; ++t) EXPECT_TRUE(EncryptionDesBase64::key_store().contains("thread-" + std::to_string(t)));
}

}  // namespace

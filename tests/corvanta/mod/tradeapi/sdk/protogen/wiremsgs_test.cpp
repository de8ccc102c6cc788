/*
 * Checks the envelope that carries a handshake message: a 4-byte little-endian count, the full
 * type name, a zero byte and the message's bytes. The count covers the name and its zero byte, but
 * nothing gives the body's length, so the body is whatever follows. Encoding is held against the
 * fixture's examples, and decoding is tried on those and on malformed input.
 */
#include "corvanta/mod/tradeapi/sdk/protogen/wiremsgs.hpp"

#include <gtest/gtest.h>

#include "corvanta/mod/tradeapi/sdk/protogen/gatepact.hpp"
#include "support/expect_error.hpp"
#include "support/gateway_fixtures.hpp"

namespace {

namespace wiremsgs = corvanta::mod::tradeapi::sdk::protogen::wiremsgs;
namespace gatepact = corvanta::mod::tradeapi::sdk::protogen::gatepact;
using test_support::hex_bytes;

std::string envelope_example(size_t index) {
  return hex_bytes(test_support::gateway_fixture("gatepact.json")["envelopes"][index]["bytes"]);
}

TEST(WiremsgsTest, EncodesTheWorkedExamples) {
  const std::string confirm = wiremsgs::encode(gatepact::ProtocolConfirmReq());
  EXPECT_EQ(confirm, envelope_example(0));
  // 4 count bytes, 31 for gateway.auth.ProtocolConfirmReq and the zero byte make 36, with no body.
  EXPECT_EQ(confirm.size(), 36u);
  EXPECT_EQ(confirm.back(), '\0') << "a message of default fields ends with the terminator";
  gatepact::ProtocolAuthRsp reply;
  reply.set_code(1);
  const std::string auth = wiremsgs::encode(reply);
  EXPECT_EQ(auth, envelope_example(1));
  // 4 count bytes, 28 of name, the zero byte and the two body bytes 08 01.
  EXPECT_EQ(auth.size(), 35u);
}

TEST(WiremsgsTest, DecodesTheBody) {
  EXPECT_EQ(wiremsgs::decode(envelope_example(0)), "");
  EXPECT_EQ(wiremsgs::decode(envelope_example(1)), "\x08\x01");
  EXPECT_EQ(wiremsgs::decode(envelope_example(0) + "appended"), "appended");
  // The name is not compared with anything: the caller's parse tells a wrong type.
  gatepact::ClientAuthRsp other;
  // Both types have an int32 code as field 1, so the bytes of one parse as the other without
  // complaint.
  EXPECT_TRUE(other.ParseFromString(wiremsgs::decode(envelope_example(1))));
  EXPECT_EQ(other.code(), 1);
  const std::string count29 = std::string("\x1d\0\0\0", 4);
  // 4 + 29 = 33 bytes is the shortest envelope this count allows, and it has an empty body; one
  // byte more is a body of one byte.
  EXPECT_EQ(wiremsgs::decode(count29 + std::string(28, 'n') + '\0'), "");
  EXPECT_EQ(wiremsgs::decode(count29 + std::string(28, 'n') + '\0' + 'b'), "b");
}

// Where the Part gave an empty body (and so a message of default fields, a failure read as
// success), the envelope is refused with the lengths.
TEST(WiremsgsTest, RefusesCutAndMalformedEnvelopes) {
  const std::string count29 = std::string("\x1d\0\0\0", 4);
  struct Case {
    const char* name;
    std::string data;
    std::string message;
  };
  // The literals with zero bytes are given a length, which would otherwise end at the first zero.
  // In the case near 2^32 the sum 4 + 4294967295 needs 64 bits: in 32 it would wrap to 3 and the
  // 8-byte envelope would look long enough.
  const Case cases[] = {
      {"empty", "", "an envelope of 0 bytes is shorter than its 4-byte count"},
      {"three bytes", std::string("\x1d\0\0", 3), "an envelope of 3 bytes is shorter than its 4-byte count"},
      {"a count of 0", std::string("\0\0\0\0body", 8), "an envelope's count is 0: it names no type"},
      {"a name cut short", count29 + std::string(28, 'n'),
       "an envelope of 32 bytes is shorter than the 33 bytes its count 29 asks for"},
      {"a count near 2^32", std::string("\xff\xff\xff\xff", 4) + "name",
       "an envelope of 8 bytes is shorter than the 4294967299 bytes its count 4294967295 asks for"},
      {"no zero byte", count29 + std::string(29, 'n'),
       "an envelope's type name of 28 bytes does not end with a zero byte"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::expect_error([&] { wiremsgs::decode(c.data); }, host::ErrorKind::ValueError, c.message);
  }
}

}  // namespace

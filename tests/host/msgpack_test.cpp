/*
 * Decodes recorded MessagePack payloads, compares each result or refusal with the fixture, and
 * pins the error for leftover bytes.
 */
#include "host/msgpack.hpp"

#include <gtest/gtest.h>

#include "host/error.hpp"
#include "support/expect_error.hpp"
#include "support/tagged_value.hpp"

namespace {

using test_support::load_json_fixture;
using test_support::tagged_value;
using test_support::unhex;

TEST(MsgpackTest, DecodesWhatTheHostsPackerWrites) {
  auto fixture = load_json_fixture("ztrpc/msgpack.json");
  for (const auto& c : fixture["cases"]) {
    std::string payload = unhex(c["payload"].get<std::string>());
    if (c.value("fails", false)) {
      EXPECT_THROW(host::msgpack_loads(payload), host::Error) << c["name"];
    } else {
      // Comparing repr texts tells 1 from 1.0 and lets NaN match itself.
      EXPECT_EQ(host::msgpack_loads(payload).py_repr(), tagged_value(c["value"]).py_repr()) << c["name"];
    }
  }
}

TEST(MsgpackTest, FailuresAreValueErrors) {
  // 0x80 is a complete empty map, so one byte is left over; the explicit length keeps the zero
  // byte.
  test_support::expect_error([] { host::msgpack_loads(std::string("\x80\x00", 2)); }, host::ErrorKind::ValueError,
                             "MessagePack value ends 1 bytes before the payload");
}

}  // namespace

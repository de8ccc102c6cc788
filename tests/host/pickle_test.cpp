/*
 * Checks the pickle writer byte for byte against recorded streams, and the reader on plain data,
 * data frames, refused globals and malformed input. The writer's fixture serves both directions:
 * values are written and compared with the recorded bytes, then those bytes are read back and
 * compared with the values. pickle_loads returns a variant of Value or Frame, so tests check or
 * assume the alternative before they look inside. Hand-written streams cover the limits on stack,
 * memo, depth and copied-out size, where the failure expected is a host::Error.
 */
#include "host/pickle.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>

#include "host/base64.hpp"
#include "host/error.hpp"
#include "support/frame_fixture.hpp"
#include "support/tagged_value.hpp"

namespace {

using host::Value;
using test_support::expect_frame;
using test_support::load_json_fixture;
using test_support::tagged_value;
using test_support::unhex;

TEST(PickleWriterTest, WritesTheHostRuntimesBytes) {
  auto fixture = load_json_fixture("ztrpc/pickle_writes.json");
  for (const auto& c : fixture["cases"]) {
    std::string written = host::pickle_dumps(tagged_value(c["value"]));
    if (c.contains("pickle")) {
      EXPECT_EQ(written, unhex(c["pickle"].get<std::string>())) << c["name"];
    } else {
      // Cases recorded without their bytes carry a length and a CRC-32 instead; the two together
      // stand in for the full comparison.
      EXPECT_EQ(written.size(), c["length"].get<size_t>()) << c["name"];
      uLong crc = crc32(0, reinterpret_cast<const Bytef*>(written.data()), static_cast<uInt>(written.size()));
      EXPECT_EQ(crc, c["crc32"].get<uLong>()) << c["name"];
    }
  }
}

TEST(PickleWriterTest, PassportsAreThePickledPairInBase64) {
  auto fixture = load_json_fixture("ztrpc/pickle_writes.json");
  for (const auto& c : fixture["passports"]) {
    // A passport is the base64 text of the pickled tuple (username, password). The pickle is
    // compared first, so a mismatch shows whether the pickling or the encoding went wrong.
    std::string written =
        host::pickle_dumps_tuple({c["username"].get<std::string>(), c["password"].get<std::string>()});
    EXPECT_EQ(written, unhex(c["pickle"].get<std::string>())) << c["username"];
    EXPECT_EQ(host::base64_encode(written), c["passport"].get<std::string>()) << c["username"];
  }
}

TEST(PickleWriterTest, RefusesWhatIsNoPlainData) {
  // A timestamp has no plain-data form here, so the writer must throw instead of choosing one.
  EXPECT_THROW(host::pickle_dumps(Value::dict({{"t", host::Timestamp::of(2024, 1, 2)}})), host::Error);
  // A lone 0xff byte is not valid UTF-8 and cannot be written as a text.
  EXPECT_THROW(host::pickle_dumps(Value(std::string("\xff"))), host::Error);
}

TEST(PickleReaderTest, ReadsBackWhatTheRuntimeWrote) {
  auto fixture = load_json_fixture("ztrpc/pickle_writes.json");
  for (const auto& c : fixture["cases"]) {
    // Cases that hold just a length and a checksum have no stream to read back.
    if (!c.contains("pickle")) continue;
    host::Unpickled read = host::pickle_loads(unhex(c["pickle"].get<std::string>()));
    ASSERT_TRUE(std::holds_alternative<Value>(read)) << c["name"];
    // repr tells 1 from 1.0 and keeps NaN equal to itself.
    EXPECT_EQ(std::get<Value>(read).py_repr(), tagged_value(c["value"]).py_repr()) << c["name"];
  }
}

// Protocols 0 and 1: their text lines, decimal memo keys, and the bytes they write as
// calls, which are read as bytes without calling anything.
TEST(PickleReaderTest, ReadsPlainDataOfProtocolsZeroAndOne) {
  auto fixture = load_json_fixture("ztrpc/pickle_writes.json");
  for (const auto& c : fixture["old_protocols"]) {
    SCOPED_TRACE(c["name"].get<std::string>());
    host::Unpickled read;
    // An unexpected error is recorded with its message and the loop goes on, so one bad case does
    // not hide the results of those after it.
    try {
      read = host::pickle_loads(unhex(c["pickle"].get<std::string>()));
    } catch (const host::Error& error) {
      ADD_FAILURE() << error.what();
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<Value>(read));
    EXPECT_EQ(std::get<Value>(read).py_repr(), tagged_value(c["value"]).py_repr());
  }
}

// Escapes the runtime reads as a backslash and the characters after it.
TEST(PickleReaderTest, ReadsTheTextLinesBackslashes) {
  // An escape counts only when its own backslash follows an even number of others. Two backslashes
  // before u0041 therefore stay as they are, while with three the first two stay and the third
  // begins the escape, giving two backslashes and A. \x41 is no escape in this form. Raw bytes
  // above 0x7f stand for the characters of the same number: 0xe9 becomes U+00E9.
  struct Case {
    std::string line;
    std::string text;
  } cases[] = {
      {"\\u0041", "A"},
      {"\\\\u0041", "\\\\u0041"},
      {"\\\\\\u0041", "\\\\A"},
      {"a\\", "a\\"},
      {"\\x41", "\\x41"},
      {"\\U0001F600\\u00e9", "\U0001F600\u00e9"},
      {"\xe9\xff", "\u00e9\u00ff"},
      {"", ""},
  };
  for (const Case& c : cases) {
    // V takes a text up to the newline and the dot stops the stream. Protocol 0 has no header, so
    // none is put in front.
    const Value read = std::get<Value>(host::pickle_loads("V" + c.line + "\n."));
    EXPECT_EQ(read, Value(c.text)) << c.line;
  }
}

TEST(PickleReaderTest, RebuildsDataFrames) {
  auto fixture = load_json_fixture("ztrpc/pickle_frames.json");
  for (const auto& c : fixture["frames"]) {
    SCOPED_TRACE(c["name"].get<std::string>());
    host::Unpickled read;
    try {
      read = host::pickle_loads(unhex(c["pickle"].get<std::string>()));
    } catch (const host::Error& error) {
      ADD_FAILURE() << error.what();
      continue;
    }
    // The check must come before std::get, which would throw on the other alternative and end the
    // whole test.
    ASSERT_TRUE(std::holds_alternative<host::Frame>(read));
    expect_frame(std::get<host::Frame>(read), c["frame"]);
  }
}

TEST(PickleReaderTest, RefusesOtherGlobalsAndTypesByName) {
  auto fixture = load_json_fixture("ztrpc/pickle_frames.json");
  for (const auto& c : fixture["refused"]) {
    std::string names = c["names"];
    try {
      host::pickle_loads(unhex(c["pickle"].get<std::string>()));
      // Reached only if the stream was read. ADD_FAILURE records this and lets the loop go on to
      // the next case.
      ADD_FAILURE() << c["name"] << ": read";
    } catch (const host::Error& error) {
      EXPECT_EQ(error.kind(), host::ErrorKind::ValueError) << c["name"];
      // The message must contain the recorded names, so that a reader of the error learns which
      // global or type was refused.
      EXPECT_NE(std::string(error.what()).find(names), std::string::npos) << c["name"] << ": " << error.what();
    }
  }
}

TEST(PickleReaderTest, BoundsAndMalformedStreams) {
  struct Case {
    const char* name;
    std::string data;
    host::PickleLimits limits;
  };
  // Each ] pushes an empty list and each a appends the top list to the one below. After 40 pushes
  // and 39 appends one value remains, nested 40 deep. The stack and memo limits of 100 are never
  // reached, so the depth limit of 30 is what must refuse it.
  std::string deep = "\x80\x04";
  for (int i = 0; i < 40; ++i) deep += "]";
  for (int i = 0; i < 39; ++i) deep += "a";
  deep += ".";
  std::string self_list = "\x80\x04]\x94h\x00a.";  // a list appended to itself
  // 40 lists, each holding the one before twice, in 369 bytes: copied out, 2^40 lists.
  std::string doubling = std::string("\x80\x04]q\x00", 5) + "0";
  // Each round marks the stack, fetches the list before twice, builds a list of the two, stores it
  // under key i and pops it. A round adds 9 bytes, which makes 6 + 40 * 9 + 3 = 369. The keys are
  // added as single chars because the first one is a zero byte, which would end a C string.
  for (char i = 1; i <= 40; ++i) doubling += std::string("(h") + char(i - 1) + "h" + char(i - 1) + "lq" + i + "0";
  doubling += std::string("h") + char(40) + ".";
  // Streams with zero bytes need an explicit length. Where a digit follows a hex escape the
  // literal is split, since "\x040" would be read as the one escape 0x40. The memo case stores
  // None three times with room for two; without that limit it would read as a plain None.
  const Case cases[] = {
      {"no STOP", std::string("\x80\x04N", 3), {}},
      {"empty", "", {}},
      {"a length past the end", std::string("\x80\x04X\xff\xff\xff\x7f", 8), {}},
      {"a memo get of nothing", std::string("\x80\x04h\x05.", 5), {}},
      {"two values left", std::string("\x80\x04NN.", 5), {}},
      {"a mark never closed", std::string("\x80\x04(N.", 5), {}},
      {"a pop of nothing",
       std::string("\x80\x04"
                   "0.",
                   4),
       {}},
      {"an integer wider than 64 bits", std::string("\x80\x04\x8a\x09\x01\x02\x03\x04\x05\x06\x07\x08\x09.", 14), {}},
      {"nesting past the bound", deep, {.max_memo = 100, .max_stack = 100, .max_depth = 30}},
      {"a list that holds itself", self_list, {}},
      {"a stack past the bound", std::string("\x80\x04NNNN.", 7), {.max_memo = 10, .max_stack = 3, .max_depth = 10}},
      {"a memo past the bound",
       std::string("\x80\x04N\x94\x94\x94.", 7),
       {.max_memo = 2, .max_stack = 10, .max_depth = 10}},
      {"a text that is not UTF-8", std::string("\x80\x04\x8c\x01\xff.", 6), {}},
      {"a call of a plain value", std::string("\x80\x04N)R.", 6), {}},
      {"a state for plain data", std::string("\x80\x04]NNb.", 7), {}},
      {"shared lists that copied out would never end", doubling, {}},
      {"a protocol-0 integer in another base", "I010\n.", {}},
      {"a protocol-0 integer of hexadecimal digits", "I0x10\n.", {}},
      {"a protocol-0 integer with a plus", "I+1\n.", {}},
      {"a protocol-0 integer without digits", "I\n.", {}},
      {"a protocol-0 integer wider than 64 bits", "L9223372036854775808L\n.", {}},
      {"a protocol-0 integer line never ended", "I1", {}},
      {"a protocol-0 float that is no number", "F1.5x\n.", {}},
      {"a protocol-0 float without digits", "F\n.", {}},
      {"a text escape cut short", "V\\u12\n.", {}},
      {"a text escape that is not hexadecimal", "V\\u12g4\n.", {}},
      {"a text escape beyond U+10FFFF", "V\\U00110000\n.", {}},
      {"a text of a lone surrogate", "V\\ud800\n.", {}},
      {"a memo key that is no number", "Ng\n.", {}},
      {"a memo get of a key never put", "Np1\ng2\n.", {}},
      {"bytes of another codec", "c_codecs\nencode\n(Vab\nVutf8\ntR.", {}},
      {"bytes of a character beyond U+00FF", "c_codecs\nencode\n(V\\u0100\nVlatin1\ntR.", {}},
      {"bytes of a number", "c_codecs\nencode\n(I1\nVlatin1\ntR.", {}},
      {"bytes of a count", "c__builtin__\nbytes\n(I5\ntR.", {}},
      {"the bytes class itself", "c__builtin__\nbytes\n.", {}},
      {"the codec call itself", "c_codecs\nencode\n.", {}},
      {"an outside global of protocol 0", "c__builtin__\neval\n(Vid\ntR.", {}},
  };
  for (const Case& c : cases) {
    try {
      host::pickle_loads(c.data, c.limits);
      ADD_FAILURE() << c.name << ": read";
    } catch (const host::Error& error) {
      // The kind matters as well as the throw: a malformed stream must be reported as a
      // ValueError. Anything that is not a host::Error escapes the catch and fails the test.
      EXPECT_EQ(error.kind(), host::ErrorKind::ValueError) << c.name << ": " << error.what();
    }
  }
}

// A value the stream refers to again is copied out again, within the room the stream's
// size gives.
TEST(PickleReaderTest, SharedValuesAreCopiedOutWithinTheirRoom) {
  // [x, x, x] for x = ["ab", 1].
  const std::string shared(
      "\x80\x04]\x94(\x8c\x02"
      "ab\x94K\x01"
      "e0(h\x00h\x00h\x00l.",
      23);
  // In the stream, x is built under memo key 0 and popped, then fetched three times between a mark
  // and the l that makes the outer list.
  const host::Value three = std::get<host::Value>(host::pickle_loads(shared));
  const host::Value x = host::Value::list({host::Value("ab"), host::Value(int64_t{1})});
  EXPECT_EQ(three, host::Value::list({x, x, x}));
  // The default limits read both streams of this test. With no minimum room and a growth of 2 the
  // same bytes must be refused, which shows that the limits and not the format cause the error.
  host::PickleLimits tight;
  tight.min_room = 0;
  tight.max_growth = 2;
  EXPECT_THROW(host::pickle_loads(shared, tight), host::Error);
  // [d, d, d] for d = {a key of 1,000 characters: None}: the keys' texts take the room.
  const std::string key(1000, 'k');
  // The length e8 03 00 00 is 1,000 in little-endian order. The zero memo keys are added as chars
  // so that they are not lost. The stream is 1,018 bytes long, while three copies of the key take
  // 3,000 characters, more than twice that.
  const std::string shared_key =
      std::string("\x80\x04(}\x94X\xe8\x03\x00\x00", 10) + key + "Nsh" + '\0' + "h" + '\0' + "l.";
  const host::Value d = host::Value::dict({{key, host::None}});
  EXPECT_EQ(std::get<host::Value>(host::pickle_loads(shared_key)), host::Value::list({d, d, d}));
  EXPECT_THROW(host::pickle_loads(shared_key, tight), host::Error);
}

TEST(PickleReaderTest, IgnoresBytesAfterStop) {
  // K 07 pushes 7 and the dot ends the pickle; the seven bytes after it must neither be read as
  // opcodes nor cause an error.
  host::Unpickled read = host::pickle_loads(std::string("\x80\x04K\x07.garbage", 12));
  EXPECT_EQ(std::get<Value>(read), Value(7));
}

}  // namespace

/*
 * Checks Python-style number texts, rounding and format patterns. The fixture-driven tests share
 * one JSON document of floats, ints and texts, with the repr, rounded values and formatted texts
 * expected for them. The remaining tests use small tables of patterns to pin down brace handling,
 * error kinds and messages, conversions and the caps on width and precision. Floats enter as bit
 * patterns, so the value tested is exactly the recorded one.
 */
#include "host/pyformat.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>

#include "host/error.hpp"
#include "support/expect_error.hpp"
#include "support/tagged_value.hpp"

namespace {

using test_support::double_from_bits;
using test_support::load_json_fixture;

// Comparing bits tells 0.0 from -0.0, which == does not.
uint64_t bits_of(double x) { return std::bit_cast<uint64_t>(x); }

class NumberTextTest : public ::testing::Test {
 protected:
  static const nlohmann::json& cases() {
    // Loaded on first use and kept for the tests that follow, so the file is parsed once per run.
    // The document is const, so looking up a key cannot insert it: the keys used must exist.
    static const nlohmann::json fixture = load_json_fixture("host/numbers.json");
    return fixture;
  }
};

TEST_F(NumberTextTest, FloatReprMatchesHost) {
  ASSERT_GT(cases()["floats"].size(), 300u);
  for (const auto& c : cases()["floats"]) {
    double x = double_from_bits(c["bits"]);
    EXPECT_EQ(host::py_repr(x), c["repr"].get<std::string>()) << c["bits"];
  }
}

TEST_F(NumberTextTest, RoundIsHalfEvenOnTheBinaryValue) {
  for (const auto& c : cases()["floats"]) {
    double x = double_from_bits(c["bits"]);
    // Rounding works on the stored binary value, not on the decimal text. In Python 2.675, stored
    // slightly below the tie, rounds to 2.67 at two digits, while 0.125 is an exact tie and goes
    // to the even 0.12.
    for (const auto& r : c["round"]) {
      double expected = double_from_bits(r["bits"]);
      double got = host::py_round(x, r["n"].get<int>());
      // NaN results may differ in their bits, so only being NaN is required.
      if (std::isnan(expected)) {
        EXPECT_TRUE(std::isnan(got));
      } else {
        EXPECT_EQ(bits_of(got), bits_of(expected))
            << host::py_repr(x) << " to " << r["n"] << " digits gave " << host::py_repr(got);
      }
    }
  }
}

TEST_F(NumberTextTest, FloatFormatSpecsMatchHost) {
  for (const auto& c : cases()["floats"]) {
    host::Value x = double_from_bits(c["bits"]);
    for (const auto& f : c["format"]) {
      std::string pattern = f["pattern"];
      EXPECT_EQ(host::py_format(pattern, {x}), f["text"].get<std::string>()) << pattern << " of " << x.py_repr();
    }
  }
}

TEST_F(NumberTextTest, IntAndTextFormatSpecsMatchHost) {
  for (const auto& c : cases()["ints"]) {
    host::Value i = c["value"].get<int64_t>();
    for (const auto& f : c["format"]) {
      std::string pattern = f["pattern"];
      EXPECT_EQ(host::py_format(pattern, {i}), f["text"].get<std::string>()) << pattern << " of " << i.py_repr();
    }
  }
  for (const auto& c : cases()["texts"]) {
    host::Value s = c["value"].get<std::string>();
    for (const auto& f : c["format"]) {
      std::string pattern = f["pattern"];
      EXPECT_EQ(host::py_format(pattern, {s}), f["text"].get<std::string>()) << pattern << " of " << s.py_repr();
    }
  }
}

TEST(PyFormatTest, MixedFieldsAndBraces) {
  EXPECT_EQ(host::py_format("{0}: {1}", {"code", 1.5}), "code: 1.5");
  // The outer pairs {{ and }} each give one literal brace and the {} between them takes the
  // argument.
  EXPECT_EQ(host::py_format("{{{}}}", {3}), "{3}");
  EXPECT_EQ(host::py_format("{}.{}>={}", {"bar", "close", 10}), "bar.close>=10");
  EXPECT_EQ(host::py_format("{}", {host::None}), "None");
  EXPECT_EQ(host::py_format("{}", {true}), "True");
}

TEST(PyFormatTest, FaultsAreValueErrorsOfTheHostKinds) {
  struct Case {
    const char* pattern;
    host::Value arg;
    host::ErrorKind kind;
  };
  // The kind differs by fault: {1} with a single argument is an IndexError, and a spec given to
  // None is a TypeError. {}{0} fails because automatic and explicit numbering may not be mixed.
  const Case cases[] = {
      {"{0:.4}", 3, host::ErrorKind::ValueError},
      {"{:q}", 1.0, host::ErrorKind::ValueError},
      {"{:d}", "text", host::ErrorKind::ValueError},
      {"{1}", 1, host::ErrorKind::IndexError},
      {"{", 1, host::ErrorKind::ValueError},
      {"}", 1, host::ErrorKind::ValueError},
      {"{}{0}", 1, host::ErrorKind::ValueError},
      {"{:.2f}", host::None, host::ErrorKind::TypeError},
      {"{:d}", std::nan(""), host::ErrorKind::ValueError},
      {"{:+}", "text", host::ErrorKind::ValueError},
      {"{:#}", "text", host::ErrorKind::ValueError},
      {"{:=5}", "text", host::ErrorKind::ValueError},
      {"{:99999999999}", 1, host::ErrorKind::ValueError},
  };
  for (const auto& c : cases) {
    try {
      host::py_format(c.pattern, {c.arg});
      ADD_FAILURE() << c.pattern << " did not fail";
    } catch (const host::Error& error) {
      EXPECT_EQ(error.kind(), c.kind) << c.pattern << ": " << error.what();
    }
  }
}

// A conversion is one character, followed by the spec or the field's end, as the host
// reads it: "{!rabc}" formatted as "{!r}".
TEST(PyFormatTest, AConversionIsOneCharacter) {
  // The character after ! is taken whatever it is. In {!}, that is the closing brace, so the field
  // never ends. In {!:>3} it is the colon, and the > after it stands where a colon is expected.
  const std::pair<const char*, const char*> cases[] = {
      {"{!rabc}", "expected ':' after conversion specifier"},
      {"{!}", "unmatched '{' in format spec"},
      {"{!x}", "Unknown conversion specifier x"},
      {"{!:}", "Unknown conversion specifier :"},
      {"{!:>3}", "expected ':' after conversion specifier"},
  };
  for (const auto& c : cases) {
    test_support::expect_error([&] { host::py_format(c.first, {1.5}); }, host::ErrorKind::ValueError, c.second);
  }
  // The conversion runs before the spec: repr gives the three characters 1.5, which are then
  // padded to five. An empty spec after the colon is allowed.
  EXPECT_EQ(host::py_format("{0!r:>5}", {1.5}), "  1.5");
  EXPECT_EQ(host::py_format("{!s:}", {"a"}), "a");
}

// A format pattern may come from a catalogue file; a corrupt one must not make the
// formatter build a text of gigabytes, so widths and precisions stop at 10,000.
TEST(PyFormatTest, WidthsAndPrecisionsAreCapped) {
  struct Case {
    const char* pattern;
    host::Value arg;
    const char* message;
  };
  // Numbers above 10,000 are named in the message; one of eleven digits gets a different message.
  const Case cases[] = {
      {"{:10001}", 1, "Format width 10001 exceeds the limit of 10000"},
      {"{:999999999}", 1, "Format width 999999999 exceeds the limit of 10000"},
      {"{:<999999999.2f}", 1.5, "Format width 999999999 exceeds the limit of 10000"},
      {"{:.999999999f}", 1.5, "Format precision 999999999 exceeds the limit of 10000"},
      {"{:.10001e}", 1.5, "Format precision 10001 exceeds the limit of 10000"},
      {"{:.10001}", "text", "Format precision 10001 exceeds the limit of 10000"},
      {"{:99999999999}", 1, "Too many decimal digits in format string"},
  };
  for (const auto& c : cases) {
    test_support::expect_error([&] { host::py_format(c.pattern, {c.arg}); }, host::ErrorKind::ValueError, c.message);
  }
  // The limit itself is still allowed. With precision 10,000 the text is "0." and 10,000 digits,
  // hence 10,002 characters.
  EXPECT_EQ(host::py_format("{:10000}", {"x"}).size(), 10'000u);
  EXPECT_EQ(host::py_format("{:.10000f}", {0.5}).size(), 10'002u);
}

// Python's own round would give 1200.0 here; this one throws instead.
TEST(PyRoundTest, NegativeDigitsAreRefused) { EXPECT_THROW(host::py_round(1234.5, -2), host::Error); }

}  // namespace

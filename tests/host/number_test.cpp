/*
 * Checks number arithmetic and the conversion of texts, bytes and other values to float and int
 * against Python's behaviour. Conversion cases come from JSON fixtures, which give for each input
 * either an expected value or an expected error text. Failures pass through error_of_call, which
 * turns a thrown host::Error into one string, so kind and message are compared together. Expected
 * floats are stored as bit patterns and expected ints as decimal text, so that neither loses
 * anything on the way through JSON.
 */
#include "host/number.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <string>

#include "host/error.hpp"
#include "support/tagged_value.hpp"

namespace {

using host::Number;

template <class F>
std::string error_of_call(F&& call) {
  // A call that throws nothing yields "no error", so a missing failure shows up as a text
  // mismatch. Exceptions of other types pass through and fail the test.
  try {
    call();
  } catch (const host::Error& error) {
    return std::string(host::kind_name(error.kind())) + ": " + error.what();
  }
  return "no error";
}

std::string error_of(const host::Value& value) {
  return error_of_call([&] { host::py_float(value); });
}

TEST(NumberTest, KindFollowsTheHostArithmetic) {
  EXPECT_TRUE((Number(2) + Number(3)).is_int());
  EXPECT_EQ(Number(2) * Number(3), 6);
  EXPECT_TRUE((Number(2) + Number(0.5)).is_float());
  EXPECT_EQ(Number(2) - Number(0.5), 1.5);
  EXPECT_TRUE((-Number(3)).is_int());
  // -0.0 == 0.0 holds, so only the sign bit shows that negation kept the zero's sign.
  EXPECT_TRUE(std::signbit((-Number(0.0)).to_double()));
  EXPECT_EQ(Number(3).py_repr(), "3");
  EXPECT_EQ(Number(3.0).py_repr(), "3.0");
  // Equality ignores the kind, which is why the kind is checked separately above.
  EXPECT_EQ(Number(3), Number(3.0));
  EXPECT_LT(Number(2), Number(2.5));
  EXPECT_TRUE(Number::from_value(host::Value(4)).is_int());
  EXPECT_TRUE(Number::from_value(host::Value(4.0)).is_float());
  EXPECT_THROW(Number::from_value(host::Value("4")), host::Error);
  // One past INT64_MAX must throw, not wrap round to a negative number.
  EXPECT_THROW(Number(INT64_MAX) + Number(1), host::Error);
}

// Texts with digits and spaces of any script, and bytes, which take only ASCII ones.
TEST(NumberTest, FloatOfTextsMatchesTheHost) {
  auto cases = test_support::load_json_fixture("host/float_texts.json");
  // Guards against a cut or empty fixture, with which the loop would pass without testing much.
  ASSERT_GT(cases.size(), 40u);
  for (const auto& c : cases) {
    host::Value text = c.contains("bytes") ? host::Value(host::Bytes{test_support::unhex(c["bytes"])})
                                           : host::Value(c["text"].get<std::string>());
    SCOPED_TRACE(text.py_repr());
    if (c.contains("error")) {
      EXPECT_EQ(error_of(text), c["error"].get<std::string>());
      continue;
    }
    double expected = test_support::double_from_bits(c["bits"].get<std::string>());
    double got = host::py_float(text);
    // NaN equals nothing, itself included, so it needs its own check.
    if (std::isnan(expected)) {
      EXPECT_TRUE(std::isnan(got));
    } else {
      EXPECT_EQ(got, expected);
      EXPECT_EQ(std::signbit(got), std::signbit(expected));
    }
  }
}

// Past 64 bits the host's int goes on; this one refuses.
TEST(NumberTest, IntOfTextsMatchesTheHost) {
  auto cases = test_support::load_json_fixture("host/int_texts.json");
  ASSERT_GT(cases.size(), 40u);
  for (const auto& c : cases) {
    std::string text = c["text"].get<std::string>();
    SCOPED_TRACE(host::py_repr_str(text));
    if (c.contains("error")) {
      EXPECT_EQ(error_of_call([&] { host::py_int(text); }), c["error"].get<std::string>());
      continue;
    }
    std::string expected = c["value"].get<std::string>();
    int64_t value = 0;
    // The expected text may be wider than int64_t. For 9223372036854775808, one past the maximum,
    // from_chars reports result_out_of_range, and the test then asks for the overflow error
    // instead of a value.
    auto [end, fault] = std::from_chars(expected.data(), expected.data() + expected.size(), value);
    if (fault == std::errc::result_out_of_range) {
      EXPECT_EQ(error_of_call([&] { host::py_int(text); }), "OverflowError: Python int too large to convert to C long");
    } else {
      EXPECT_EQ(host::py_int(text), value);
    }
  }
}

TEST(NumberTest, FloatOfOtherValues) {
  EXPECT_EQ(host::py_float(host::Value(3)), 3.0);
  EXPECT_EQ(host::py_float(host::Value(true)), 1.0);
  EXPECT_EQ(host::py_float(host::Value(host::Bytes{"2.5"})), 2.5);
  EXPECT_EQ(error_of(host::Value(host::Bytes{"x"})), "ValueError: could not convert string to float: b'x'");
  EXPECT_EQ(error_of(host::None), "TypeError: float() argument must be a string or a real number, not 'NoneType'");
  EXPECT_EQ(error_of(host::Value::list({})),
            "TypeError: float() argument must be a string or a real number, not 'list'");
}

}  // namespace

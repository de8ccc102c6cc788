/*
 * Reads YAML text into host values and writes them back, checking the results, the exact error
 * messages and the limits on nesting and alias copying. A scalar that a host value or a text key
 * cannot hold is kept as text behind the byte 0xFF, and the expectations build that form with one
 * helper. The key tests turn values into such text and back. The dump tests close the circle: what
 * is written must load as the same value and be written again as the same text.
 */
#include "host/yaml.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "host/error.hpp"
#include "host/value.hpp"
#include "support/expect_error.hpp"
#include "support/same_value.hpp"

namespace {

using host::ErrorKind;
using host::Value;
using host::yaml_dump;
using host::yaml_key;
using host::yaml_load;
using test_support::same_value;

Value load(const std::string& text) { return yaml_load(text, "conf.yml"); }

// The stand-in of a scalar: the byte 0xFF and the scalar.
std::string stand_in(std::string_view scalar) { return "\xff" + std::string(scalar); }

// Two levels make "[[]]". Level n opens at column n, which is why 513 levels are refused at column
// 513.
std::string nested_lists(size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// `levels` anchors, each a list holding the one before: the text grows by a line per level
// while the expanded depth grows by one.
std::string alias_chain(size_t levels) {
  // Three levels make a0 holding [], a1 holding [*a0] and a2 holding [*a1], so the value of a2 is
  // three lists deep. The mapping around the lines adds one more level.
  std::string text = "a0: &a0 []\n";
  for (size_t i = 1; i < levels; ++i)
    text += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [*a" + std::to_string(i - 1) + "]\n";
  return text;
}

struct Refusal {
  const char* name;
  std::string text;
  std::string message;
};

TEST(YamlLoadTest, BadDocumentsFailNamingTheSourceAndLine) {
  const std::vector<Refusal> cases = {
      {"syntax", "a: [1\n",
       "conf.yml, line 2, column 1: did not find expected ',' or ']' (while parsing a flow sequence at line 1, column "
       "4)"},
      {"second document", "a: 1\n---\nb: 2\n", "conf.yml, line 2, column 1: expected a single document in the stream"},
      {"not UTF-8", "a: 1\nb: x\xff\n", "conf.yml, line 2, column 5: the text is not valid UTF-8"},
      {"control character", "a: 1\nb: \x01\n", "conf.yml, line 2, column 4: control characters are not allowed"},
      {"undefined alias", "a: *x\n", "conf.yml, line 1, column 4: found undefined alias 'x'"},
      {"duplicate anchor", "a: &x 1\nb: &x 2\n", "conf.yml, line 2, column 4: found duplicate anchor 'x'"},
      {"alias in its own anchor", "- &x [1, *x]\n",
       "conf.yml, line 1, column 10: the alias 'x' is used inside its own anchor"},
      {"object tag", "a: !!python/object:os.system {}\n",
       "conf.yml, line 1, column 4: could not determine a constructor for the tag "
       "'tag:yaml.org,2002:python/object:os.system'"},
      {"tag on the wrong node", "a: !!str [1]\n",
       "conf.yml, line 1, column 4: expected a scalar node, but found sequence"},
      {"unhashable key", "? [1]\n: x\n", "conf.yml, line 1, column 3: found unhashable key"},
      {"bad date", "a: 2024-02-30\n", "conf.yml, line 1, column 4: day is out of range for month"},
      {"bad base64", "a: !!binary aGk\n",
       "conf.yml, line 1, column 4: failed to decode base64 data: Incorrect padding"},
      {"too deep", nested_lists(host::kYamlMaxDepth + 1),
       "conf.yml, line 1, column 513: collections nest more than 512 levels deep"},
      {"too deep through aliases", alias_chain(host::kYamlMaxDepth),
       "conf.yml, line 512, column 14: collections nest more than 512 levels deep"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::expect_error([&] { load(c.text); }, ErrorKind::ValueError, c.message);
  }
}

TEST(YamlLoadTest, DepthAndAliasLimitsAdmitWhatTheHostReads) {
  Value deepest = load(nested_lists(host::kYamlMaxDepth));
  // Counting starts at one because the loop stops on the innermost, empty list without adding it.
  size_t levels = 1;
  for (const Value* level = &deepest; !level->as_list().empty(); level = &level->as_list()[0]) ++levels;
  EXPECT_EQ(levels, host::kYamlMaxDepth);
  // The top mapping is one level, the chain the others.
  EXPECT_TRUE(load(alias_chain(host::kYamlMaxDepth - 1)).is_dict());

  // A block used many times is copied each time, within the budget.
  std::string shared = "base: &b {host: h, port: 1}\n";
  // Each line merges the two keys of the base and adds its own id, so s999 ends with host, port
  // and id 999.
  for (int i = 0; i < 1000; ++i) shared += "s" + std::to_string(i) + ": {<<: *b, id: " + std::to_string(i) + "}\n";
  Value settings = load(shared);
  EXPECT_EQ(settings.at("s999"), Value::dict({{"host", "h"}, {"port", 1}, {"id", 999}}));
}

TEST(YamlLoadTest, AliasesThatWouldExpandPastTheBudgetAreRefused) {
  // Ten doublings of a 100-byte text make 100 KiB: admitted. Twenty make 100 MiB.
  auto doubling = [](int times) {
    // Each level holds the one before twice, so level n holds the text 2^n times: 1024 copies, or
    // 102400 bytes, at level 10. Levels 1 to 10 together hold 2046 copies, about 205 kB, still
    // under the limit of 1048576.
    std::string text = "l0: &l0 \"" + std::string(100, 'x') + "\"\n";
    for (int i = 1; i <= times; ++i) {
      std::string prev = "*l" + std::to_string(i - 1);
      text += "l" + std::to_string(i) + ": &l" + std::to_string(i) + " [" + prev + ", " + prev + "]\n";
    }
    return text;
  };
  EXPECT_TRUE(load(doubling(10)).is_dict());
  // Only the part that names the limit is compared, so the place in the message is left open here.
  std::string message = test_support::expect_error([&] { load(doubling(20)); }, ErrorKind::ValueError);
  EXPECT_NE(message.find("aliases copy more than 1048576 nodes and text bytes into the document"), std::string::npos);
}

// A byte order mark, as some editors write, is dropped: the scanner took it for the
// first line's indent, and a second key or a document start then failed.
TEST(YamlLoadTest, AByteOrderMarkIsNoPartOfTheText) {
  const std::string mark = "\xef\xbb\xbf";
  const Value ab = Value::dict({{"a", 1}, {"b", 2}});
  const std::pair<std::string, Value> cases[] = {
      {mark + "a: 1\nb: 2\n", ab},
      {mark + "a: 1\r\nb: 2\r\n", ab},
      {mark + "---\na: 1\nb: 2\n", ab},
      {mark + "%YAML 1.1\n---\na: 1\nb: 2\n", ab},
      {mark + "- 1\n- 2\n", Value::list({1, 2})},
  };
  for (const auto& [text, expected] : cases) EXPECT_TRUE(same_value(load(text), expected)) << text;
}

// Decimal digits are read nine to a limb from the last: inner and trailing zero limbs,
// and a first place read so in a sexagesimal number, keep every digit.
TEST(YamlLoadTest, LongDecimalIntegersKeepEveryDigit) {
  const std::string inner = "1" + std::string(30, '0') + "7";
  const std::string trailing = "5" + std::string(27, '0');
  const Value read = load("a: " + inner + "\nb: -" + trailing + "\nc: 1_000_000_000\nd: 1000000000:00\n");
  // The last entry is base 60: 1000000000 * 60 + 0 = 60000000000. Its first place has ten digits
  // and so needs two limbs.
  EXPECT_TRUE(same_value(read, Value::dict({{"a", stand_in(inner)},
                                            {"b", stand_in("-" + trailing)},
                                            {"c", int64_t{1'000'000'000}},
                                            {"d", int64_t{60'000'000'000}}})))
      << read.py_repr();
}

TEST(YamlLoadTest, AStreamWithoutADocumentIsNone) {
  for (const char* text : {"", "# c\n", "\xef\xbb\xbf"}) EXPECT_TRUE(load(text).is_none()) << text;
  // Here a document is present but empty, which also reads as None.
  EXPECT_EQ(load("---\n...\n"), Value(host::None));
}

TEST(YamlKeyTest, StandInKeysKeepTheTypeAndTextKeysStandForThemselves) {
  const std::vector<std::pair<Value, std::string>> cases = {
      {2024, stand_in("2024")},
      {-7, stand_in("-7")},
      {true, stand_in("true")},
      {host::None, stand_in("null")},
      {1.5, stand_in("1.5")},
      {1e16, stand_in("1.0e+16")},
      {-INFINITY, stand_in("-.inf")},
      {host::Timestamp::of(2024, 1, 2, 9, 30), stand_in("2024-01-02 09:30:00")},
      {host::Bytes{"hi"}, stand_in("!!binary \"aGk=\"")},
      {host::Bytes{""}, stand_in("!!binary \"\"")},
      {Value(stand_in("18446744073709551616")), stand_in("18446744073709551616")},
      {"text", "text"},
      {"", ""},
  };
  for (const auto& [key, stored] : cases) {
    EXPECT_EQ(yaml_key(key), stored) << key.py_repr();
    EXPECT_EQ(host::yaml_key_value(stored), key) << key.py_repr();
  }
  test_support::expect_error([] { yaml_key(Value::list({1})); }, ErrorKind::TypeError, "unhashable type: 'list'");
}

TEST(YamlKeyTest, OnlyWhatYamlKeyMakesPassesForAStandIn) {
  // Not canonical, not a scalar of another type, or not YAML at all.
  for (std::string stored : {stand_in("0x10"), stand_in("True"), stand_in("text"), stand_in("1.50"), stand_in(""),
                             stand_in("!!binary \"aGk\""), stand_in("a: b\nc"), stand_in("<<")}) {
    test_support::expect_error([&] { host::yaml_key_value(stored); }, ErrorKind::ValueError,
                               "a key that begins with the byte 0xFF is not a stand-in");
    test_support::expect_error([&] { yaml_dump(Value::dict({{stored, 1}})); }, ErrorKind::ValueError);
  }
  for (std::string text : {stand_in("12"), stand_in("2024-01-02 00:00:00"), stand_in("x\ny: 1"), stand_in("")}) {
    test_support::expect_error([&] { yaml_dump(Value::list({text})); }, ErrorKind::ValueError);
  }
}

TEST(YamlStandInTest, ValuesNoHostValueHoldsAreRefusedWhereUsed) {
  Value top = load("a: [1, {b: 123456789012345678901234567890}]\nc: 9999-12-31\nd: 2\n? 99999999999999999999\n: k\n");
  // The integer sits in a mapping inside a list, so the check has to descend; the label passed in
  // names the outer value.
  test_support::expect_error([&] { host::check_no_stand_in(top.at("a"), "'a'"); }, ErrorKind::ValueError,
                             "'a' holds the integer 123456789012345678901234567890, beyond 64 bits");
  test_support::expect_error([&] { host::check_no_stand_in(top.at("c"), "'c'"); }, ErrorKind::ValueError,
                             "'c' holds the date-time 9999-12-31 00:00:00, outside the years 1677 to 2262");
  host::check_no_stand_in(top.at("d"), "'d'");
  EXPECT_EQ(top.at(stand_in("99999999999999999999")), Value("k"));
  // A long integer is cut to its first 30 digits with the full count after it, while the 30-digit
  // one above is shown whole.
  std::string wide = stand_in(std::string(100, '9'));
  test_support::expect_error([&] { host::check_no_stand_in(wide, "w"); }, ErrorKind::ValueError,
                             "w holds the integer " + std::string(30, '9') + "... (100 digits), beyond 64 bits");
}

TEST(YamlDumpTest, WhatIsWrittenReadsBackTheSame) {
  // Values at the edges of the format: keys past the 1024 characters YAML allows an implicit key,
  // bytes as a key, NaN and negative zero, the integer just below the 64-bit range, a time one
  // microsecond before the epoch, and text full of control and line-breaking characters.
  const std::vector<Value> cases = {
      Value::dict({{"a", 1}}),
      Value::dict({{std::string(5000, 'k'), Value::dict({{"nested", 1}})}}),
      Value::list({Value::dict({{std::string(1500, 'k'), Value::list({1})}})}),
      Value::dict({{yaml_key(host::Bytes{std::string("\0\xff", 2)}), host::Bytes{"x"}}}),
      Value::dict({{"n", std::nan("")}, {yaml_key(std::nan("")), -0.0}}),
      Value(stand_in("-9223372036854775809")),
      Value(host::Timestamp::from_ns(-1000)),
      Value(host::Timestamp::of(2024, 1, 2, 9, 30, 1) + std::chrono::microseconds(5)),
      Value("\x7f\xc2\x85\xe2\x80\xa8\xef\xbb\xbf\xef\xbf\xbe\t\"\\\n\r"),
      Value(host::Dict{}),
      Value(host::List{}),
      Value(host::None),
  };
  for (const Value& value : cases) {
    std::string text = yaml_dump(value);
    Value again = yaml_load(text, "dump");
    // Plain equality would not do, because NaN is unequal to itself.
    EXPECT_TRUE(same_value(again, value)) << text;
    // The second writing must match the first byte for byte, so repeated loads and dumps do not
    // drift.
    EXPECT_EQ(yaml_dump(again), text);
  }
}

TEST(YamlDumpTest, WhatCannotBeReadBackIsRefusedBeforeWriting) {
  Value deep = host::List{};
  // The empty list is level one and each of the 512 rounds wraps it once more, giving 513, one
  // past the limit.
  for (size_t i = 1; i <= host::kYamlMaxDepth; ++i) deep = Value(host::List{deep});
  test_support::expect_error([&] { yaml_dump(deep); }, ErrorKind::ValueError,
                             "a value nests more than 512 levels deep to be written");
  test_support::expect_error(
      [] {
        // The byte 0xC3 opens a two-byte UTF-8 sequence that is never completed; the message shows
        // it escaped.
        yaml_dump(Value::dict({{"a", "\xc3"}}));
      },
      ErrorKind::ValueError, "text to write as YAML is not valid UTF-8: '\\xc3'");
  // The same byte in a key is refused as it is in a value.
  test_support::expect_error([] { yaml_dump(Value::dict({{"\xc3", 1}})); }, ErrorKind::ValueError);
}

}  // namespace

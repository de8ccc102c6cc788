#include "host/value.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/error.hpp"
#include "host/json.hpp"
#include "support/tagged_value.hpp"

namespace {

using host::Dict;
using host::ErrorKind;
using host::Value;
using test_support::load_json_fixture;
using test_support::tagged_value;

const nlohmann::json& fixture() {
  static const nlohmann::json cases = load_json_fixture("host/values.json");
  return cases;
}

template <class F>
ErrorKind kind_of_failure(F&& f) {
  try {
    f();
  } catch (const host::Error& error) {
    return error.kind();
  }
  return ErrorKind::Exception;
}

TEST(ValueTextFormsTest, StrReprTruthAndJsonMatchHost) {
  ASSERT_GT(fixture()["cases"].size(), 40u);
  for (const auto& c : fixture()["cases"]) {
    Value v = tagged_value(c["value"]);
    std::string repr = c["repr"];
    EXPECT_EQ(v.py_str(), c["str"].get<std::string>()) << repr;
    EXPECT_EQ(v.py_repr(), repr);
    EXPECT_EQ(v.truthy(), c["truthy"].get<bool>()) << repr;
    if (c.contains("json")) {
      EXPECT_EQ(host::json_dumps(v), c["json"].get<std::string>()) << repr;
    } else {
      try {
        host::json_dumps(v);
        ADD_FAILURE() << repr << " was written as JSON";
      } catch (const host::Error& error) {
        EXPECT_EQ(error.kind(), ErrorKind::TypeError);
        EXPECT_EQ(error.what(), c["json_error"].get<std::string>());
      }
    }
  }
}

// Each of the fixture's documents read by `read` as the host reads it.
template <class Read>
void expect_read_as_the_host_reads(Read read) {
  for (const auto& c : fixture()["loads"]) {
    std::string text = c["text"];
    if (c.contains("error")) {
      // The host's own message, which names the fault's place as the host counts it.
      try {
        read(text);
        ADD_FAILURE() << text << " was read";
      } catch (const host::Error& error) {
        EXPECT_EQ(error.kind(), ErrorKind::ValueError) << text;
        EXPECT_EQ(error.what(), c["message"].get<std::string>()) << text;
      }
      continue;
    }
    // repr tells 1 from 1.0 and -0.0 from 0.0, which equality does not.
    EXPECT_EQ(read(text).py_repr(), tagged_value(c["value"]).py_repr()) << text;
  }
}

// The reader of a text known to be UTF-8 reads every such text as the checking one does.
TEST(JsonLoadsTest, ReadsWhatTheHostReads) {
  expect_read_as_the_host_reads([](const std::string& text) { return host::json_loads(text); });
  expect_read_as_the_host_reads([](const std::string& text) { return host::json_loads_valid_utf8(text); });
}

TEST(JsonLoadsTest, OneLinesReaderReadsEachOfManyDocumentsAsAlone) {
  // Documents of every shape and depth one after another, faults among them, twice over:
  // the room one document's objects leave for the next never shows in what is read.
  host::JsonLinesReader reader;
  for (int pass = 0; pass < 2; ++pass) {
    expect_read_as_the_host_reads([&](const std::string& text) { return reader.read(text); });
  }
}

TEST(JsonLoadsTest, RoundTripsWhatItWrites) {
  for (const auto& c : fixture()["cases"]) {
    if (!c.contains("json")) continue;
    std::string text = c["json"];
    EXPECT_EQ(host::json_dumps(host::json_loads(text)), text);
  }
}

TEST(JsonLoadsTest, RefusesWhatDoesNotFit) {
  EXPECT_EQ(kind_of_failure([] { host::json_loads("99999999999999999999"); }), ErrorKind::ValueError);
  EXPECT_EQ(kind_of_failure([] { host::json_loads(std::string(600, '[') + std::string(600, ']')); }),
            ErrorKind::ValueError);
  EXPECT_EQ(kind_of_failure([] { host::json_dumps(Value(std::string("\xff"))); }), ErrorKind::ValueError);
  EXPECT_EQ(kind_of_failure([] { host::json_loads("\"\xff\""); }), ErrorKind::ValueError);
}

TEST(JsonLoadsTest, ErrorNamesThePosition) {
  try {
    host::json_loads("{\"a\": 1,\n \"b\" 2}");
    FAIL();
  } catch (const host::Error& error) {
    EXPECT_STREQ(error.what(), "Expecting ':' delimiter: line 2 column 6 (char 14)");
  }
}

TEST(ValueEqualityTest, FollowsTheHostRuntime) {
  EXPECT_EQ(Value(1), Value(1.0));
  EXPECT_EQ(Value(true), Value(1));
  EXPECT_NE(Value(1), Value("1"));
  EXPECT_NE(Value(std::nan("")), Value(std::nan("")));
  EXPECT_NE(Value(int64_t{9007199254740993}), Value(9007199254740992.0));
  EXPECT_EQ(Value(std::numeric_limits<int64_t>::min()), Value(-0x1p63));
  EXPECT_EQ(Value(int64_t{9'221'000'000'000'000'000}), Value(9.221e18));
  EXPECT_NE(Value(std::numeric_limits<int64_t>::max()), Value(0x1p63));
  EXPECT_EQ(Value::dict({{"a", 1}, {"b", 2}}), Value::dict({{"b", 2}, {"a", 1}}));
  EXPECT_NE(Value::list({1, 2}), Value::list({2, 1}));
}

TEST(DictTest, KeepsInsertionOrderAndReplacesInPlace) {
  Dict d{{"b", 1}, {"a", 2}};
  d.set("b", 3);
  d["c"] = "x";
  EXPECT_EQ(d.keys(), (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_EQ(d.at("b"), Value(3));
  EXPECT_TRUE(d.erase("a"));
  EXPECT_FALSE(d.erase("a"));
  EXPECT_EQ(Value(d).py_repr(), "{'b': 3, 'c': 'x'}");
}

// A dict made from its items in one go is the dict setting them one by one makes.
// More items than a record holds, which are hashed rather than compared one by one: short
// keys and long ones, each set again later.
std::vector<Dict::Item> many_items_with_repeats() {
  std::vector<Dict::Item> items;
  const std::string long_key(40, 'x');
  for (int i = 0; i < 60; ++i) items.emplace_back("k" + std::to_string(i), i);
  items.emplace_back(long_key, "first");
  for (int i = 0; i < 60; i += 7) items.emplace_back("k" + std::to_string(i), -i);
  items.emplace_back(long_key, "last");
  return items;
}

TEST(DictTest, MadeFromItemsAsSettingThemOneByOne) {
  const std::vector<std::vector<Dict::Item>> cases = {
      {},
      {{"b", 1}, {"a", "x"}, {"c", Value::list({1})}},
      {{"a", 1}, {"b", 2}, {"a", 3}},
      {{"k", 1}, {"k", 2}, {"k", 3}},
      many_items_with_repeats(),
  };
  for (const auto& items : cases) {
    Dict set_one_by_one;
    for (const auto& [key, value] : items) set_one_by_one.set(key, value);
    Dict made(items);
    EXPECT_EQ(made.keys(), set_one_by_one.keys());
    EXPECT_EQ(Value(made).py_repr(), Value(set_one_by_one).py_repr());
  }
}

// A lookup from a place finds what a plain lookup finds, from any place (a stale one, one
// past the end), and leaves the place naming the key; a missing key leaves it as it was.
TEST(DictTest, FindsFromAPlaceAsWithoutOne) {
  Dict d{{"trade_date", 1}, {"close", 2}, {"volume", 3}};
  d.append_distinct("turnover_rate", 4);
  EXPECT_EQ(d.keys(), (std::vector<std::string>{"trade_date", "close", "volume", "turnover_rate"}));
  for (const std::string& key : d.keys()) {
    for (size_t start = 0; start <= d.size() + 1; ++start) {
      size_t place = start;
      EXPECT_EQ(std::as_const(d).find(key, place), std::as_const(d).find(key)) << key << " from " << start;
      EXPECT_EQ((d.begin() + static_cast<std::ptrdiff_t>(place))->first, key) << key << " from " << start;
    }
  }
  for (std::string_view missing : {"clos", "closes", "", "turnover_ratE"}) {
    size_t place = 1;
    EXPECT_EQ(std::as_const(d).find(missing, place), nullptr) << missing;
    EXPECT_EQ(place, 1u) << missing;
  }
}

TEST(DictTest, MissingKeyIsAKeyErrorWithTheKeyText) {
  Dict d;
  try {
    d.at("missing");
    FAIL();
  } catch (const host::Error& error) {
    EXPECT_EQ(error.kind(), ErrorKind::KeyError);
    EXPECT_TRUE(error.is(ErrorKind::LookupError));
    EXPECT_STREQ(error.what(), "'missing'");
  }
}

TEST(ValueAccessTest, WrongTypesAndIndexesFail) {
  Value list = Value::list({1, "a"});
  EXPECT_EQ(list.at(-1), Value("a"));
  EXPECT_EQ(kind_of_failure([&] { list.at(2); }), ErrorKind::IndexError);
  EXPECT_EQ(kind_of_failure([&] { list.at(-3); }), ErrorKind::IndexError);
  EXPECT_EQ(kind_of_failure([] { Value("x").as_int(); }), ErrorKind::TypeError);
  EXPECT_EQ(kind_of_failure([] { Value(3).size(); }), ErrorKind::TypeError);
  EXPECT_EQ(Value("平安a").size(), 3u);
  EXPECT_EQ(Value(host::Bytes{"平安"}).size(), 6u);
  EXPECT_DOUBLE_EQ(Value(true).to_double(), 1.0);
  EXPECT_EQ(Value::dict({{"k", 1}}).get("other", 5), Value(5));
}

}  // namespace

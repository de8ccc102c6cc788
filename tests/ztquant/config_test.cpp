#include "ztquant/config.hpp"

#include <gtest/gtest.h>

#include <string>

#include "host/error.hpp"

namespace {

using host::Value;

TEST(DeepUpdateTest, MergesNestedMapsKeyByKey) {
  Value target = Value::dict({
      {"base", Value::dict({{"frequency", "1d"}, {"accounts", Value::dict({{"future", 5}})}})},
      {"extra", Value::dict({{"log_level", "info"}})},
  });
  Value update = Value::dict({
      {"base", Value::dict({{"accounts", Value::dict({{"stock", 100000}})}, {"start_date", "20240102"}})},
      {"mod", Value::dict({{"sys", true}})},
  });
  ztquant::deep_update(update, target);
  EXPECT_EQ(target.py_repr(),
            "{'base': {'frequency': '1d', 'accounts': {'future': 5, 'stock': 100000}, 'start_date': '20240102'}, "
            "'extra': {'log_level': 'info'}, 'mod': {'sys': True}}");
}

TEST(DeepUpdateTest, NonMapsReplaceWhatStoodThere) {
  Value target = Value::dict({{"a", Value::dict({{"b", 1}})}, {"c", Value::list({1})}});
  ztquant::deep_update(Value::dict({{"a", 2}, {"c", Value::dict({{"d", 3}})}}), target);
  EXPECT_EQ(target.py_repr(), "{'a': 2, 'c': {'d': 3}}");
}

// Maps past a few dozen keys, as a large configuration file holds, merge as small ones do:
// the keys that both hold keep their place, the new ones follow in their own order.
TEST(DeepUpdateTest, LargeMapsKeepTheirKeysOrder) {
  host::Dict target;
  host::Dict update;
  for (int i = 0; i < 100; ++i) target.set("k" + std::to_string(i), Value::dict({{"old", i}}));
  for (int i = 150; i-- > 50;) update.set("k" + std::to_string(i), i % 2 ? Value::dict({{"new", i}}) : Value(i));
  Value merged(target);
  ztquant::deep_update(Value(update), merged);
  const host::Dict& items = merged.as_dict();
  ASSERT_EQ(items.size(), 150u);
  auto item = items.begin();
  for (int i = 0; i < 100; ++i, ++item) {
    ASSERT_EQ(item->first, "k" + std::to_string(i));
    const std::string old = "'old': " + std::to_string(i);
    const std::string expected = i < 50  ? "{" + old + "}"
                                 : i % 2 ? "{" + old + ", 'new': " + std::to_string(i) + "}"
                                         : std::to_string(i);
    EXPECT_EQ(item->second.py_repr(), expected);
  }
  for (int i = 149; i >= 100; --i, ++item) {
    ASSERT_EQ(item->first, "k" + std::to_string(i));
    EXPECT_EQ(item->second.py_repr(), i % 2 ? "{'new': " + std::to_string(i) + "}" : std::to_string(i));
  }
}

TEST(ParseConfigTest, PutsTheRunOverTheDefaults) {
  Value parsed = ztquant::parse_config(Value::dict({{"base", Value::dict({{"frequency", "1m"}})}}), "strategy");
  EXPECT_EQ(parsed["base"]["frequency"], Value("1m"));
  EXPECT_EQ(parsed["base"]["run_type"], Value("b"));
  EXPECT_EQ(parsed["base"]["source_code"], Value("strategy"));
  EXPECT_TRUE(parsed["mod"].is_dict());
  EXPECT_THROW(ztquant::parse_config(Value::list({})), host::Error);
  EXPECT_THROW(ztquant::parse_config(Value::dict({{"base", 1}})), host::Error);
}

TEST(MergeDictsTest, LaterDictsWin) {
  host::Dict merged = ztquant::merge_dicts({{{"a", 1}, {"b", 2}}, {{"b", 3}}, {{"c", 4}}});
  EXPECT_EQ(Value(merged).py_repr(), "{'a': 1, 'b': 3, 'c': 4}");
}

}  // namespace

#include "ztquant/config.hpp"

#include <gtest/gtest.h>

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

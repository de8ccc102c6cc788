#include "ztquant/config.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "host/error.hpp"
#include "host/file.hpp"
#include "support/expect_error.hpp"
#include "support/temp_folder.hpp"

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

TEST(ReadConfigFileTest, ReadsARegularFile) {
  test_support::TempFolder folder;
  host::replace_file(folder / "run.yml", "base:\n  frequency: 1d\n");
  EXPECT_EQ(ztquant::read_config_file(folder / "run.yml"), "base:\n  frequency: 1d\n");
  ASSERT_EQ(::symlink((folder / "run.yml").c_str(), (folder / "link.yml").c_str()), 0);
  EXPECT_EQ(ztquant::read_config_file(folder / "link.yml"), "base:\n  frequency: 1d\n");
  test_support::expect_error([&] { ztquant::read_config_file(folder / "none.yml"); },
                             host::ErrorKind::FileNotFoundError);
}

// An endless device was read until memory ran out, and a FIFO blocked: neither is read,
// nor a file larger than any configuration, each failing with the file's name.
TEST(ReadConfigFileTest, RefusesWhatIsNoRegularFileOrTooLarge) {
  test_support::TempFolder folder;
  ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("/dev/zero", (folder / "zero.yml").c_str()), 0);
  host::replace_file(folder / "huge.yml", "");
  // Sparse: no disk is taken.
  ASSERT_EQ(::truncate((folder / "huge.yml").c_str(), ztquant::kMaxConfigFileBytes + 1), 0);
  struct Case {
    std::string path;
    std::string error;
  } cases[] = {
      {"/dev/zero", "configuration file /dev/zero is not a regular file"},
      {folder / "zero.yml", "configuration file " + folder / "zero.yml" + " is not a regular file"},
      {folder / "fifo", "configuration file " + folder / "fifo" + " is not a regular file"},
      {folder.path(), "configuration file " + folder.path() + " is not a regular file"},
      {folder / "huge.yml",
       "configuration file " + folder / "huge.yml" + " holds more than 64 MiB, the most a configuration file may hold"},
  };
  for (const Case& c : cases) {
    test_support::expect_error([&] { ztquant::read_config_file(c.path); }, host::ErrorKind::ValueError, c.error);
  }
}

}  // namespace

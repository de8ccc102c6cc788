#include "ztquant/config.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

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

// The mods of a run as check_config_keys takes them.
const std::vector<ztquant::ModKeys> kMods{{"simulation", {"enabled", "matching_type", "stock_t1"}},
                                          {"zentro", {"enabled", "daily_last_event"}},
                                          {"bare", {}}};

// A configuration of one setting of 1 at the dotted place `path`: "base.universe" is
// {"base": {"universe": 1}}.
Value setting_at(std::string_view path) {
  const size_t dot = path.find('.');
  if (dot == std::string_view::npos) return host::Dict{{std::string(path), 1}};
  return host::Dict{{std::string(path.substr(0, dot)), setting_at(path.substr(dot + 1))}};
}

// A misspelt key is named in full with the known key it was meant to be: one that differs
// in at most a third of its letters, a letter put in, left out, changed or two swapped.
// Where none is that near, the section's known keys are listed.
TEST(CheckConfigKeysTest, NamesAnUnknownKeyInFullWithTheNearestKnownKey) {
  struct Case {
    Value config;
    std::string message;
  } cases[] = {
      {setting_at("base.univers"),
       "unknown configuration key 'base.univers'; the nearest known one is 'base.universe'"},
      {setting_at("base.frequencey"),
       "unknown configuration key 'base.frequencey'; the nearest known one is 'base.frequency'"},
      {setting_at("base.bencmhark"),
       "unknown configuration key 'base.bencmhark'; the nearest known one is 'base.benchmark'"},
      {setting_at("Base"), "unknown configuration key 'Base'; the nearest known one is 'base'"},
      // A swap is one step: two letters changed would be more than a third of "base".
      {setting_at("bsae"), "unknown configuration key 'bsae'; the nearest known one is 'base'"},
      // Two letters left out are a third of "universe"; three are more.
      {setting_at("base.univrs"), "unknown configuration key 'base.univrs'; the nearest known one is 'base.universe'"},
      {setting_at("extra.log_levle"),
       "unknown configuration key 'extra.log_levle'; the nearest known one is 'extra.log_level'"},
      {setting_at("mod.simulaton"),
       "unknown configuration key 'mod.simulaton'; the nearest known one is 'mod.simulation'"},
      {setting_at("mod.simulation.stock_t"),
       "unknown configuration key 'mod.simulation.stock_t'; the nearest known one is 'mod.simulation.stock_t1'"},
      {setting_at("mod.zentro.enable"),
       "unknown configuration key 'mod.zentro.enable'; the nearest known one is 'mod.zentro.enabled'"},
      // None near: the section's known keys.
      {setting_at("base.unvrs"),
       "unknown configuration key 'base.unvrs'; the known keys of base are start_date, end_date, frequency, run_type, "
       "accounts, benchmark, resume_mode, persist, persist_mode, data_bundle_path, current_dt, source_code, universe, "
       "margin_multiplier, trading_calendar"},
      {setting_at("strategy"), "unknown configuration key 'strategy'; the known sections are base, extra, mod"},
      {setting_at("extra.verbosity"),
       "unknown configuration key 'extra.verbosity'; the known keys of extra are log_level, "
       "force_run_init_when_pt_resume, enable_profiler, "
       "profiler_functions"},
      {setting_at("mod.realtime"),
       "unknown configuration key 'mod.realtime'; the known keys of mod are simulation, zentro, bare"},
      {setting_at("mod.simulation.priority"),
       "unknown configuration key 'mod.simulation.priority'; the known keys of mod.simulation are enabled, "
       "matching_type, stock_t1"},
      {setting_at("mod.bare.enabled"), "unknown configuration key 'mod.bare.enabled'; mod.bare takes no keys"},
      // The first unknown key in the configuration's order.
      {Value(host::Dict{{"base", host::Dict{{"frequency", "1d"}, {"colour", 1}, {"univers", 1}}}}),
       "unknown configuration key 'base.colour'; the known keys of base are start_date, end_date, frequency, "
       "run_type, accounts, benchmark, resume_mode, persist, persist_mode, data_bundle_path, current_dt, source_code, "
       "universe, margin_multiplier, "
       "trading_calendar"},
  };
  for (const Case& c : cases) {
    test_support::expect_error([&] { ztquant::check_config_keys(c.config, kMods); }, host::ErrorKind::ValueError,
                               c.message);
  }
}

// The defaults and every known key pass; below a key its reader judges what it holds, as
// the portfolio mod does base.accounts' account names, and a section that is no map is
// the mod handler's to refuse.
TEST(CheckConfigKeysTest, TakesTheKnownKeysAndLeavesWhatLiesBelowThemToTheirReaders) {
  const Value cases[] = {
      ztquant::parse_config(Value(host::Dict{})),
      Value(host::Dict{{"base", host::Dict{{"universe", Value::list({"600000.SH"})},
                                           {"margin_multiplier", 1},
                                           {"trading_calendar", Value::list({})}}},
                       {"extra", host::Dict{{"profiler_functions", Value::list({"init"})}}}}),
      Value(host::Dict{{"base", host::Dict{{"accounts", host::Dict{{"STOCK", 5000}, {"stok", 1}}},
                                           {"benchmark", host::Dict{{"code", 1}}}}}}),
      Value(host::Dict{{"mod", host::Dict{{"simulation", host::Dict{{"enabled", false},
                                                                    {"matching_type", "next_bar"},
                                                                    {"stock_t1", host::Dict{{"x", 1}}}}},
                                          {"zentro", "on"},
                                          {"bare", host::None}}}}),
      Value(host::List{}),
  };
  for (const Value& config : cases) {
    EXPECT_NO_THROW(ztquant::check_config_keys(config, kMods)) << config.py_repr();
  }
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

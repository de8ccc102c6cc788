#include "corvanta/mod/zentro/setting.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "host/error.hpp"
#include "host/value.hpp"
#include "support/fixtures.hpp"
#include "support/tagged_value.hpp"

namespace {

namespace fs = std::filesystem;
using corvanta::mod::zentro::confile;
using corvanta::mod::zentro::EnvLookup;
using corvanta::mod::zentro::Setting;
using host::Value;

// A home folder of its own under the temporary folder, with ".ztquant" made or not.
class SettingTest : public testing::Test {
 protected:
  void SetUp() override {
    home = fs::temp_directory_path() / ("setting_test_" + std::to_string(::getpid()) + "_" +
                                        testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(home);
    fs::create_directories(root());
  }
  void TearDown() override { fs::remove_all(home); }

  fs::path root() const { return home / ".ztquant"; }
  fs::path config() const { return root() / "config.yml"; }
  EnvLookup env() const {
    return [home = home.string()](const std::string& name) -> std::optional<std::string> {
      if (name == "HOME") return home;
      return std::nullopt;
    };
  }
  void write_config(const std::string& text) const { std::ofstream(config(), std::ios::binary) << text; }
  std::string read_config() const {
    std::ifstream in(config(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  fs::path home;
};

// Equality that also takes NaN as equal to NaN, for the type-resolution table.
bool same(const Value& a, const Value& b) {
  if (a.is_float() && b.is_float() && std::isnan(a.as_float())) return std::isnan(b.as_float());
  if (a.is_float() && b.is_float()) return std::signbit(a.as_float()) == std::signbit(b.as_float()) && a == b;
  if (a.type() != b.type()) return false;
  if (a.is_list()) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (!same(a.as_list()[i], b.as_list()[i])) return false;
    }
    return true;
  }
  if (a.is_dict()) {
    if (a.size() != b.size()) return false;
    for (const auto& [key, value] : a.as_dict()) {
      const Value* other = b.as_dict().find(key);
      if (!other || !same(value, *other)) return false;
    }
    return true;
  }
  return a == b;
}

TEST_F(SettingTest, WithoutASettingsFileTheFoldersLieInTheRootFolder) {
  Setting setting(env());
  EXPECT_EQ(setting.USER_PATH, home.string());
  EXPECT_EQ(setting.ROOT_PATH, root().string());
  EXPECT_EQ(setting.CONF_PATH, config().string());
  EXPECT_EQ(setting.confile().path(), config().string());
  EXPECT_EQ(setting.INFO_PATH, (root() / "ztquant").string());
  EXPECT_EQ(setting.DATA_PATH, (root() / "ztdata").string());
  EXPECT_FALSE(fs::exists(config()));
}

TEST_F(SettingTest, TheHomeFolderLosesItsTrailingSeparators) {
  auto with_home = [](std::string value) -> EnvLookup {
    return [value](const std::string&) -> std::optional<std::string> { return value; };
  };
  EXPECT_EQ(Setting(with_home(home.string() + "//")).ROOT_PATH, root().string());
}

TEST_F(SettingTest, TheDataPathMovesBothDataFolders) {
  for (const char* path : {"/data/q", "/data/q/"}) {
    write_config(std::string("data:\n  path: ") + path + "\n");
    Setting setting(env());
    EXPECT_EQ(setting.INFO_PATH, "/data/q/ztquant");
    EXPECT_EQ(setting.DATA_PATH, "/data/q/ztdata");
  }
  write_config("data:\n  path: ~/q\n");
  EXPECT_EQ(Setting(env()).INFO_PATH, "~/q/ztquant");
  write_config("data:\n  path: rel\n");
  EXPECT_EQ(Setting(env()).DATA_PATH, "rel/ztdata");
}

TEST_F(SettingTest, ADataPathThatIsNotTextFailsTheLoad) {
  for (const char* text : {"data:\n  path: 5\n", "data:\n  path:\n", "data:\n  path: [a]\n"}) {
    write_config(text);
    try {
      Setting setting(env());
      ADD_FAILURE() << text;
    } catch (const host::Error& error) {
      EXPECT_EQ(error.kind(), host::ErrorKind::TypeError) << text;
    }
  }
}

TEST_F(SettingTest, AnEmptyOrCommentOnlyFileIsAMissingOne) {
  for (const char* text : {"", "# nothing\n", "~\n"}) {
    write_config(text);
    confile file(config().string());
    EXPECT_EQ(file.load(), Value(host::Dict{}));
    EXPECT_EQ(file.get("data.path", "d"), Value("d"));
  }
}

TEST_F(SettingTest, DottedKeysWalkNestedMappings) {
  write_config("data:\n  path: /p\n  empty:\nflat: 1\n'a.b': dotted\n");
  confile file(config().string());
  EXPECT_EQ(file.get("data"), Value::dict({{"path", "/p"}, {"empty", host::None}}));
  EXPECT_EQ(file.get("data.path"), Value("/p"));
  EXPECT_EQ(file.get("data.empty", "default"), Value(host::None));
  EXPECT_EQ(file.get("data.missing", "default"), Value("default"));
  EXPECT_EQ(file.get("nothing.here.at.all", 3), Value(3));
  EXPECT_EQ(file.get("flat"), Value(1));
  EXPECT_EQ(file.get("a.b", "no"), Value("no"));
}

TEST_F(SettingTest, ALevelThatHoldsNoMappingFails) {
  write_config("data: text\nnone:\n");
  confile file(config().string());
  for (const char* key : {"data.path", "none.x"}) {
    try {
      file.get(key);
      ADD_FAILURE() << key;
    } catch (const host::Error& error) {
      EXPECT_EQ(error.kind(), host::ErrorKind::AttributeError);
    }
  }
  EXPECT_THROW(file.set("data.path", "/x"), host::Error);
  EXPECT_EQ(read_config(), "data: text\nnone:\n");
  EXPECT_EQ(file.get("data"), Value("text"));
  write_config("[1, 2]\n");
  confile list_file(config().string());
  EXPECT_EQ(list_file.load(), Value::list({1, 2}));
  EXPECT_THROW(list_file.get("a"), host::Error);
}

TEST_F(SettingTest, TheFileIsReadOnceUntilForced) {
  write_config("a: 1\n");
  confile file(config().string());
  EXPECT_EQ(file.get("a"), Value(1));
  write_config("a: 2\n");
  EXPECT_EQ(file.get("a"), Value(1));
  EXPECT_EQ(file.load(true).at("a"), Value(2));
}

TEST_F(SettingTest, BadFilesFailToLoad) {
  for (const char* text :
       {"a: [1\n", "a: 1\n---\nb: 2\n", "a: !!python/object:os.system {}\n", "a: \xff\n", "1: integer key\n"}) {
    write_config(text);
    confile file(config().string());
    EXPECT_THROW(file.load(), host::Error) << text;
    EXPECT_THROW(Setting{env()}, host::Error) << text;
  }
}

TEST_F(SettingTest, ValuesResolveAsTheSafeLoaderResolvesThem) {
  auto cases = testing_support::load_json_fixture("setting/documents.json");
  ASSERT_GT(cases.size(), 50u);
  for (const auto& item : cases) {
    std::string text = item[0].get<std::string>();
    write_config(text);
    confile file(config().string());
    if (item[1] == "error") {
      EXPECT_THROW(file.load(), host::Error) << text;
      continue;
    }
    try {
      Value expected = testing_support::tagged_value(item[1]);
      const Value& actual = file.load();
      EXPECT_TRUE(same(actual, expected))
          << text << "read as " << actual.py_repr() << ", expected " << expected.py_repr();
    } catch (const std::exception& error) {
      ADD_FAILURE() << text << " failed: " << error.what();
    }
  }
}

TEST_F(SettingTest, SetCreatesTheFileAndItsMappings) {
  confile file(config().string());
  const Value& result = file.set("data.path", "/data/q");
  EXPECT_EQ(result, Value::dict({{"data", Value::dict({{"path", "/data/q"}})}}));
  EXPECT_EQ(confile(config().string()).get("data.path"), Value("/data/q"));
}

TEST_F(SettingTest, SetKeepsOtherEntriesDropsCommentsAndLeavesTheFoldersAlone) {
  write_config("# my settings\nkeep: [1, 2]\ndata:\n  other: x  # note\n");
  Setting setting(env());
  std::string info = setting.INFO_PATH;
  write_config("# my settings\nkeep: [1, 2]\ndata:\n  other: x  # note\n  extra: 1\n");
  setting.confile().set("data.path", "/new");
  EXPECT_EQ(setting.confile().get("data.extra"), Value(1));
  EXPECT_EQ(setting.confile().get("data.path"), Value("/new"));
  EXPECT_EQ(setting.INFO_PATH, info);
  EXPECT_EQ(read_config().find('#'), std::string::npos);
  EXPECT_EQ(confile(config().string()).load(),
            Value::dict({{"keep", Value::list({1, 2})},
                         {"data", Value::dict({{"other", "x"}, {"extra", 1}, {"path", "/new"}})}}));
}

TEST_F(SettingTest, SetWithoutTheRootFolderFailsAndCreatesNothing) {
  fs::remove_all(root());
  confile file(config().string());
  EXPECT_THROW(file.set("a", 1), host::Error);
  EXPECT_FALSE(fs::exists(root()));
  EXPECT_EQ(file.get("a"), Value(1));
}

TEST_F(SettingTest, SetRefusesBytesBeforeChangingAnything) {
  write_config("a: 1\n");
  confile file(config().string());
  EXPECT_THROW(file.set("b", host::Bytes{"x"}), host::Error);
  EXPECT_EQ(read_config(), "a: 1\n");
  EXPECT_FALSE(file.load().contains("b"));
}

TEST_F(SettingTest, SetReplacesTheFileThroughARenameAndKeepsItsMode) {
  write_config("a: 1\n");
  ::chmod(config().c_str(), 0600);
  auto mode_before = fs::status(config()).permissions();
  confile(config().string()).set("a", 2);
  EXPECT_EQ(fs::status(config()).permissions(), mode_before);
  size_t files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(root())) ++files;
  EXPECT_EQ(files, 1u);
}

TEST_F(SettingTest, AFolderInTheFilesPlaceIsAnUnreadableFileNotAnEmptyOne) {
  fs::create_directories(config());
  confile file(config().string());
  EXPECT_THROW(file.load(), host::Error);
  EXPECT_THROW(Setting{env()}, host::Error);
  EXPECT_THROW(file.set("a", 1), host::Error);
  EXPECT_TRUE(fs::is_directory(config()));
}

TEST_F(SettingTest, SetRefusesAKeyThatIsNotUtf8BeforeChangingAnything) {
  write_config("a: 1\n");
  confile file(config().string());
  EXPECT_THROW(file.set("data.\xff", 1), host::Error);
  EXPECT_EQ(read_config(), "a: 1\n");
  EXPECT_EQ(file.load(), Value::dict({{"a", 1}}));
}

TEST_F(SettingTest, SetWritesThroughASymbolicLink) {
  fs::create_directories(home / "dotfiles");
  std::ofstream(home / "dotfiles" / "config.yml") << "a: 1\n";
  fs::create_symlink(home / "dotfiles" / "config.yml", config());
  confile(config().string()).set("b", 2);
  EXPECT_TRUE(fs::is_symlink(config()));
  EXPECT_EQ(confile((home / "dotfiles" / "config.yml").string()).load(), Value::dict({{"a", 1}, {"b", 2}}));
}

TEST_F(SettingTest, ANewFileGetsTheModeTheUmaskAllows) {
  mode_t previous = ::umask(077);
  confile(config().string()).set("a", 1);
  ::umask(previous);
  EXPECT_EQ(fs::status(config()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(SettingTest, AnOverrideStandsInForTheProcesssModule) {
  Setting local(env());
  {
    corvanta::mod::zentro::SettingOverride use(local);
    EXPECT_EQ(&corvanta::mod::zentro::setting(), &local);
  }
}

TEST(JoinPathTest, OneSeparatorBetweenThePartsAndAnAbsolutePartWins) {
  using corvanta::mod::zentro::join_path;
  EXPECT_EQ(join_path("/a", "b"), "/a/b");
  EXPECT_EQ(join_path("/a/", "b"), "/a/b");
  EXPECT_EQ(join_path("", "b"), "b");
  EXPECT_EQ(join_path("/a", "/b"), "/b");
}

// The file `set` writes, read back by the independent safe loader.
TEST_F(SettingTest, WhatSetWritesTheSafeLoaderReadsBackTheSame) {
  Value value = Value::dict({
      {"texts", Value::list({"yes", "~", "", "12", "1.5", "it's \"q\"", "tab\tnl\nend", "中文", "\x7f\xc2\x85",
                             "2024-01-02", "- dash", "#hash", "a: b"})},
      {"numbers", Value::list({0, -7, 1.5, 1e-05, 1e16, -0.0, std::nan(""), INFINITY, -INFINITY})},
      {"flags", Value::list({true, false, host::None})},
      {"keys", Value::dict({{"yes", 1}, {"a b", 2}, {"1", 3}, {"", 4}, {"中文", 5}, {"with.dot", 6}, {"null", 7}})},
      {"when", host::Timestamp::of(2024, 1, 2, 9, 30)},
      {"nested", Value::dict({{"empty map", host::Dict{}},
                              {"empty list", host::List{}},
                              {"list of maps", Value::list({Value::dict({{"k", 1}}), Value::list({1, 2})})}})},
  });
  confile file(config().string());
  file.set("all", value);
  std::string script = testing_support::fixture_path("../../scripts/fixtures/settings_yaml.py");
  std::string command = "/usr/bin/python3 " + script + " --dump " + config().string();
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  ASSERT_TRUE(pipe);
  std::string output;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) output.append(buffer, n);
  ASSERT_FALSE(output.empty()) << "the safe loader could not read:\n" << read_config();
  Value read_back = testing_support::tagged_value(nlohmann::json::parse(output));
  EXPECT_TRUE(same(read_back, Value::dict({{"all", value}})))
      << read_config() << "\nread back as " << read_back.py_repr();
  EXPECT_TRUE(same(confile(config().string()).load(), Value::dict({{"all", value}}))) << read_config();
}

}  // namespace

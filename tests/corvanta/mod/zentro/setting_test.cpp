/*
 * Checks how the settings file is found, read, changed and written back, and which folders follow
 * from it. The fixture gives a test its own home folder and an environment lookup that knows just
 * HOME; tests write `config.yml` there, load it through `ConfigFile` or `Setting`, and often read
 * it again with a fresh object to see what reached the disk. `Setting` works out its folders when
 * it is built, so a file must be in place before that. Readings are also compared with those of an
 * independent YAML loader, run as a script or recorded in a JSON fixture.
 */
#include "corvanta/mod/zentro/setting.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>

#include "host/error.hpp"
#include "host/utf8.hpp"
#include "host/value.hpp"
#include "host/yaml.hpp"
#include "support/expect_error.hpp"
#include "support/fixtures.hpp"
#include "support/generator_output.hpp"
#include "support/same_value.hpp"
#include "support/tagged_value.hpp"

// The account database as these tests see it: every account's home folder is the one
// set here, which a setting reads when HOME is unset.
namespace {
// Not const, because `pw_dir` is a plain `char*` and takes the string's own buffer.
std::string account_home = "/root";
}  // namespace

// Defined in the test program with C linkage, so that calls to `getpwuid` find it ahead of the C
// library's. `pw_dir` is set again at each call, since assigning to `account_home` may move its
// buffer. The other fields stay null or zero.
extern "C" passwd* getpwuid(uid_t /*uid*/) {
  static passwd entry{};
  entry.pw_dir = account_home.data();
  return &entry;
}

namespace {

namespace fs = std::filesystem;
using corvanta::mod::zentro::ConfigFile;
using corvanta::mod::zentro::EnvLookup;
using corvanta::mod::zentro::Setting;
using host::Value;
using test_support::same_value;

// A home folder of its own under the temporary folder, with ".ztquant" made or not.
class SettingTest : public testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep tests that run at the same time out of each other's
    // folders.
    home = fs::temp_directory_path() / ("setting_test_" + std::to_string(::getpid()) + "_" +
                                        testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that was killed may have left a folder of the same name. The root folder is made here
    // because `set` does not make it, as a test below shows.
    fs::remove_all(home);
    fs::create_directories(root());
  }
  void TearDown() override { fs::remove_all(home); }

  fs::path root() const { return home / ".ztquant"; }
  fs::path config() const { return root() / "config.yml"; }
  EnvLookup env() const {
    // The lookup holds its own copy of the path, so it does not depend on the fixture's member.
    return [home = home.string()](const std::string& name) -> std::optional<std::string> {
      if (name == "HOME") return home;
      return std::nullopt;
    };
  }
  // The temporary stream closes at the end of the statement, so the text is in the file when the
  // call returns. Earlier content is replaced.
  void write_config(const std::string& text) const { std::ofstream(config(), std::ios::binary) << text; }
  // A file that cannot be opened reads as empty text.
  std::string read_config() const {
    std::ifstream in(config(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  fs::path home;
};

// The stand-in of a scalar that no host value holds: the byte 0xFF and the scalar.
std::string stand_in(std::string_view scalar) { return "\xff" + std::string(scalar); }

// A date-time of the tagged form to the last nanosecond of the range, where the civil
// fields' own check stops at whole days.
Value date_time_of(const nlohmann::json& f) {
  namespace chr = std::chrono;
  // The seven entries of `f` run from the year down to the microsecond and are added up as a count
  // of microseconds since the epoch.
  chr::sys_time<chr::microseconds> time =
      chr::sys_days(chr::year(f[0].get<int>()) / f[1].get<int>() / f[2].get<int>()) + chr::hours(f[3].get<int>()) +
      chr::minutes(f[4].get<int>()) + chr::seconds(f[5].get<int>()) + chr::microseconds(f[6].get<int>());
  // Microseconds times 1000 are nanoseconds; the date must lie within what 64 bits of them can
  // hold.
  return host::Timestamp::from_ns(time.time_since_epoch().count() * 1000);
}

// A reading in the generator's tagged form, with the settings reader's own forms: keys
// that are not text as stand-in keys, and {"$standin": text} as a stand-in value.
Value reading_of(const nlohmann::json& j) {
  if (j.is_object() && j.contains("$datetime")) return date_time_of(j["$datetime"]);
  if (j.is_array()) {
    host::List items;
    for (const auto& item : j) items.push_back(reading_of(item));
    return items;
  }
  if (j.is_object() && j.contains("$standin")) return Value(stand_in(j["$standin"].get<std::string>()));
  if (!j.is_object() || !j.contains("$dict")) return test_support::tagged_value(j);
  host::Dict dict;
  // A mapping is stored as a list of key and value pairs, which lets a key be something other than
  // text.
  for (const auto& item : j["$dict"]) {
    dict.set(item[0].is_string() ? item[0].get<std::string>() : host::yaml_key(reading_of(item[0])),
             reading_of(item[1]));
  }
  return dict;
}

// The host's safe loader's reading of the file at `path`; None when it cannot read it.
Value python_reading(const fs::path& path) {
  const std::optional<std::string> output =
      test_support::generator_output("settings_yaml.py", "--dump " + path.string());
  // A script that fails and one that prints nothing both give None, so a caller that expects a
  // mapping must check for None first.
  return !output || output->empty() ? Value(host::None) : reading_of(nlohmann::json::parse(*output));
}

TEST_F(SettingTest, WithoutASettingsFileTheFoldersLieInTheRootFolder) {
  Setting setting(env());
  EXPECT_EQ(setting.USER_PATH, home.string());
  EXPECT_EQ(setting.ROOT_PATH, root().string());
  EXPECT_EQ(setting.CONF_PATH, config().string());
  EXPECT_EQ(setting.confile().path(), config().string());
  EXPECT_EQ(setting.INFO_PATH, (root() / "ztquant").string());
  EXPECT_EQ(setting.DATA_PATH, (root() / "ztdata").string());
  // Building a `Setting` reads the file but does not create one.
  EXPECT_FALSE(fs::exists(config()));
}

TEST_F(SettingTest, TheHomeFolderLosesItsTrailingSeparators) {
  auto with_home = [](std::string value) -> EnvLookup {
    // Answers any name with the same value, which is enough where HOME is the variable that
    // matters.
    return [value](const std::string&) -> std::optional<std::string> { return value; };
  };
  EXPECT_EQ(Setting(with_home(home.string() + "//")).ROOT_PATH, root().string());
}

// Without HOME the account's home folder is taken as the host expands "~" to it: an
// empty one is the root, and a trailing separator goes.
TEST_F(SettingTest, TheAccountsHomeFolderLosesItsTrailingSeparatorsWithoutHome) {
  const EnvLookup no_home = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
  // The rows hold the account's home folder, then the user path and the root path expected from
  // it.
  for (const auto& [account, user, root_path] :
       std::vector<std::tuple<std::string, std::string, std::string>>{{"", "/", "/.ztquant"},
                                                                      {"/home/u/", "/home/u", "/home/u/.ztquant"},
                                                                      {"/home/u", "/home/u", "/home/u/.ztquant"}}) {
    SCOPED_TRACE(account);
    // Must be set before the `Setting` is built, because that is when the home folder is looked
    // up.
    account_home = account;
    const Setting setting(no_home);
    EXPECT_EQ(setting.USER_PATH, user);
    EXPECT_EQ(setting.ROOT_PATH, root_path);
  }
  // The variable is shared by the whole program, so later tests need the usual value back.
  account_home = "/root";
}

TEST_F(SettingTest, TheDataPathMovesBothDataFolders) {
  // With or without the trailing separator, the folders are joined with exactly one.
  for (const char* path : {"/data/q", "/data/q/"}) {
    write_config(std::string("data:\n  path: ") + path + "\n");
    Setting setting(env());
    EXPECT_EQ(setting.INFO_PATH, "/data/q/ztquant");
    EXPECT_EQ(setting.DATA_PATH, "/data/q/ztdata");
  }
  // The value is used as written: "~" is not expanded and a relative path stays relative.
  write_config("data:\n  path: ~/q\n");
  EXPECT_EQ(Setting(env()).INFO_PATH, "~/q/ztquant");
  write_config("data:\n  path: rel\n");
  EXPECT_EQ(Setting(env()).DATA_PATH, "rel/ztdata");
}

// A NUL would end the path for every file call, which would then read another folder.
TEST_F(SettingTest, ADataPathWithANulFailsTheLoad) {
  // The C++ text holds a backslash and a zero, which YAML's double quotes turn into a NUL
  // character. The file itself contains no NUL.
  write_config("data:\n  path: \"/tmp/decoy\\0/../../real\"\n");
  try {
    Setting setting(env());
    // Reached only when the load did not fail; it prints the path that was accepted.
    ADD_FAILURE() << setting.INFO_PATH;
  } catch (const host::Error& error) {
    EXPECT_EQ(error.kind(), host::ErrorKind::ValueError);
    EXPECT_EQ(error.what(), config().string() + ": the key 'data.path': embedded null byte");
  }
}

// The error names the file and the key beside the host's words.
TEST_F(SettingTest, ADataPathThatIsNotTextFailsTheLoad) {
  struct Case {
    const char* text;
    host::ErrorKind kind;
    const char* words;
  };
  // Two kinds of failure are told apart. A value that is found but is not text is a TypeError
  // naming its type, while a level that cannot be searched, such as an empty `data:` or a list at
  // the top, is an AttributeError.
  for (const Case& c : std::vector<Case>{
           {"data:\n  path: 5\n", host::ErrorKind::TypeError, "expected str, bytes or os.PathLike object, not int"},
           {"data:\n  path:\n", host::ErrorKind::TypeError, "expected str, bytes or os.PathLike object, not NoneType"},
           {"data:\n  path: [a]\n", host::ErrorKind::TypeError, "expected str, bytes or os.PathLike object, not list"},
           {"data:\n", host::ErrorKind::AttributeError, "'NoneType' object has no attribute 'get'"},
           {"- a\n", host::ErrorKind::AttributeError, "'list' object has no attribute 'get'"},
       }) {
    SCOPED_TRACE(c.text);
    write_config(c.text);
    test_support::expect_error([&] { Setting{env()}; }, c.kind,
                               config().string() + ": the key 'data.path': " + c.words);
  }
  // A check of the file's own names them once.
  write_config("data:\n  path: 18446744073709551616\n");
  test_support::expect_error([&] { Setting{env()}; }, host::ErrorKind::ValueError,
                             config().string() +
                                 ": the key 'data.path' holds the integer 18446744073709551616, "
                                 "beyond 64 bits");
}

TEST_F(SettingTest, AnEmptyOrCommentOnlyFileIsAMissingOne) {
  // All three documents are null to YAML, "~" by being written so, and load as an empty mapping on
  // which defaults work.
  for (const char* text : {"", "# nothing\n", "~\n"}) {
    write_config(text);
    ConfigFile file(config().string());
    EXPECT_EQ(file.load(), Value(host::Dict{}));
    EXPECT_EQ(file.get("data.path", "d"), Value("d"));
  }
}

TEST_F(SettingTest, DottedKeysWalkNestedMappings) {
  write_config("data:\n  path: /p\n  empty:\nflat: 1\n'a.b': dotted\n");
  ConfigFile file(config().string());
  EXPECT_EQ(file.get("data"), Value::dict({{"path", "/p"}, {"empty", host::None}}));
  EXPECT_EQ(file.get("data.path"), Value("/p"));
  // The key is present, so its null value is returned and the default is not used.
  EXPECT_EQ(file.get("data.empty", "default"), Value(host::None));
  EXPECT_EQ(file.get("data.missing", "default"), Value("default"));
  // The walk ends at the first missing level and gives the default without looking at the rest.
  EXPECT_EQ(file.get("nothing.here.at.all", 3), Value(3));
  EXPECT_EQ(file.get("flat"), Value(1));
  // A dot in the request splits it into levels, so the entry whose own name contains a dot is not
  // found this way.
  EXPECT_EQ(file.get("a.b", "no"), Value("no"));
}

TEST_F(SettingTest, ALevelThatHoldsNoMappingFails) {
  write_config("data: text\nnone:\n");
  ConfigFile file(config().string());
  // Both keys exist at their first level, but one holds text and the other null, so there is
  // nothing to search for the second part. That is an error, unlike a missing key.
  for (const char* key : {"data.path", "none.x"}) {
    try {
      file.get(key);
      ADD_FAILURE() << key;
    } catch (const host::Error& error) {
      EXPECT_EQ(error.kind(), host::ErrorKind::AttributeError);
    }
  }
  // The failed `set` must leave both the file and the loaded document as they were.
  EXPECT_THROW(file.set("data.path", "/x"), host::Error);
  EXPECT_EQ(read_config(), "data: text\nnone:\n");
  EXPECT_EQ(file.get("data"), Value("text"));
  write_config("[1, 2]\n");
  ConfigFile list_file(config().string());
  // A list is a valid document to load; it fails only when a key is looked up in it.
  EXPECT_EQ(list_file.load(), Value::list({1, 2}));
  EXPECT_THROW(list_file.get("a"), host::Error);
}

TEST_F(SettingTest, TheFileIsReadOnceUntilForced) {
  write_config("a: 1\n");
  ConfigFile file(config().string());
  EXPECT_EQ(file.get("a"), Value(1));
  write_config("a: 2\n");
  // The first reading is kept, so the change on disk stays unseen until `load(true)`.
  EXPECT_EQ(file.get("a"), Value(1));
  EXPECT_EQ(file.load(true).at("a"), Value(2));
}

TEST_F(SettingTest, BadFilesFailToLoad) {
  // In turn: a list that is not closed, two documents in one file, a tag the safe loader does not
  // build, and a byte that is not UTF-8.
  for (const char* text : {"a: [1\n", "a: 1\n---\nb: 2\n", "a: !!python/object:os.system {}\n", "a: \xff\n"}) {
    write_config(text);
    ConfigFile file(config().string());
    EXPECT_THROW(file.load(), host::Error) << text;
    // `Setting` reads the file as it is built, so the same failure comes out of its constructor.
    EXPECT_THROW(Setting{env()}, host::Error) << text;
  }
}

TEST_F(SettingTest, ValuesResolveAsTheSafeLoaderResolvesThem) {
  auto cases = test_support::load_json_fixture("setting/documents.json");
  // Keeps the test from passing on an empty or shortened fixture.
  ASSERT_GT(cases.size(), 50u);
  for (const auto& item : cases) {
    std::string text = item[0].get<std::string>();
    write_config(text);
    ConfigFile file(config().string());
    // An entry pairs a document with its reading, or with the word "error" when it has to be
    // refused.
    if (item[1] == "error") {
      EXPECT_THROW(file.load(), host::Error) << text;
      continue;
    }
    try {
      Value expected = reading_of(item[1]);
      const Value& actual = file.load();
      EXPECT_TRUE(same_value(actual, expected))
          << text << "read as " << actual.py_repr() << ", expected " << expected.py_repr();
    } catch (const std::exception& error) {
      // An exception is reported with its document and the loop goes on, so one bad case does not
      // hide the others.
      ADD_FAILURE() << text << " failed: " << error.what();
    }
  }
}

TEST_F(SettingTest, SetCreatesTheFileAndItsMappings) {
  ConfigFile file(config().string());
  // The result is the whole document after the change, with the missing `data` level created.
  const Value& result = file.set("data.path", "/data/q");
  EXPECT_EQ(result, Value::dict({{"data", Value::dict({{"path", "/data/q"}})}}));
  // A fresh object has no reading of its own yet, so this value comes from the disk.
  EXPECT_EQ(ConfigFile(config().string()).get("data.path"), Value("/data/q"));
}

TEST_F(SettingTest, SetKeepsOtherEntriesDropsCommentsAndLeavesTheFoldersAlone) {
  write_config("# my settings\nkeep: [1, 2]\ndata:\n  other: x  # note\n");
  Setting setting(env());
  std::string info = setting.INFO_PATH;
  // The file changes after `Setting` has read it. `extra` is still there after the `set`, which
  // shows that `set` starts from the file as it is now and not from the earlier reading.
  write_config("# my settings\nkeep: [1, 2]\ndata:\n  other: x  # note\n  extra: 1\n");
  setting.confile().set("data.path", "/new");
  EXPECT_EQ(setting.confile().get("data.extra"), Value(1));
  EXPECT_EQ(setting.confile().get("data.path"), Value("/new"));
  // The folders were fixed when the `Setting` was built, so a new `data.path` shows up only in one
  // built later.
  EXPECT_EQ(setting.INFO_PATH, info);
  EXPECT_EQ(read_config().find('#'), std::string::npos);
  EXPECT_EQ(ConfigFile(config().string()).load(),
            Value::dict({{"keep", Value::list({1, 2})},
                         {"data", Value::dict({{"other", "x"}, {"extra", 1}, {"path", "/new"}})}}));
}

TEST_F(SettingTest, SetWithoutTheRootFolderFailsAndCreatesNothing) {
  fs::remove_all(root());
  ConfigFile file(config().string());
  EXPECT_THROW(file.set("a", 1), host::Error);
  EXPECT_FALSE(fs::exists(root()));
  // The write failed, yet the new value stays in this object's loaded document.
  EXPECT_EQ(file.get("a"), Value(1));
}

TEST_F(SettingTest, SetRefusesBytesBeforeChangingAnything) {
  write_config("a: 1\n");
  ConfigFile file(config().string());
  EXPECT_THROW(file.set("b", host::Bytes{"x"}), host::Error);
  EXPECT_EQ(read_config(), "a: 1\n");
  // The refusal comes before the change, so the loaded document lacks the new key too.
  EXPECT_FALSE(file.load().contains("b"));
}

TEST_F(SettingTest, SetReplacesTheFileThroughARenameAndKeepsItsMode) {
  write_config("a: 1\n");
  ::chmod(config().c_str(), 0600);
  auto mode_before = fs::status(config()).permissions();
  ConfigFile(config().string()).set("a", 2);
  EXPECT_EQ(fs::status(config()).permissions(), mode_before);
  // One entry in the folder means that no temporary file was left beside the settings file.
  size_t files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(root())) ++files;
  EXPECT_EQ(files, 1u);
}

TEST_F(SettingTest, AFolderInTheFilesPlaceIsAnUnreadableFileNotAnEmptyOne) {
  // A folder can be found at the path but not read as text, so it must not pass for a missing or
  // empty file.
  fs::create_directories(config());
  ConfigFile file(config().string());
  EXPECT_THROW(file.load(), host::Error);
  EXPECT_THROW(Setting{env()}, host::Error);
  EXPECT_THROW(file.set("a", 1), host::Error);
  EXPECT_TRUE(fs::is_directory(config()));
}

// A FIFO or a device in the file's place fails naming it rather than blocking or being
// read without end.
TEST_F(SettingTest, AFileThatIsNoRegularOneFailsNamingIt) {
  // Opening a FIFO for reading waits for a writer, and there is none here, so the kind of file has
  // to be checked before an ordinary open.
  ASSERT_EQ(::mkfifo(config().c_str(), 0600), 0);
  test_support::expect_error([&] { Setting{env()}; }, host::ErrorKind::ValueError,
                             "'" + config().string() + "' is not a regular file");
  fs::remove(config());
  // The check must look at what the link leads to: `/dev/zero` gives bytes without end.
  fs::create_symlink("/dev/zero", config());
  test_support::expect_error([&] { ConfigFile(config().string()).load(); }, host::ErrorKind::ValueError,
                             "'" + config().string() + "' is not a regular file");
}

TEST_F(SettingTest, SetRefusesAKeyThatIsNotUtf8BeforeChangingAnything) {
  write_config("a: 1\n");
  ConfigFile file(config().string());
  // The bad byte sits in the second part of the key. The last check shows that the first part,
  // `data`, was not created either.
  EXPECT_THROW(file.set("data.\xff", 1), host::Error);
  EXPECT_EQ(read_config(), "a: 1\n");
  EXPECT_EQ(file.load(), Value::dict({{"a", 1}}));
}

TEST_F(SettingTest, SetWritesThroughASymbolicLink) {
  fs::create_directories(home / "dotfiles");
  std::ofstream(home / "dotfiles" / "config.yml") << "a: 1\n";
  fs::create_symlink(home / "dotfiles" / "config.yml", config());
  ConfigFile(config().string()).set("b", 2);
  // A rename onto the link's own path would replace the link with a plain file, so the new text
  // has to go to the link's target.
  EXPECT_TRUE(fs::is_symlink(config()));
  EXPECT_EQ(ConfigFile((home / "dotfiles" / "config.yml").string()).load(), Value::dict({{"a", 1}, {"b", 2}}));
}

TEST_F(SettingTest, ANewFileGetsTheModeTheUmaskAllows) {
  // A file's usual 0666 without the bits of 077 is 0600. The umask belongs to the whole process,
  // so it is put back right after the write.
  mode_t previous = ::umask(077);
  ConfigFile(config().string()).set("a", 1);
  ::umask(previous);
  EXPECT_EQ(fs::status(config()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(SettingTest, AnOverrideStandsInForTheProcesssModule) {
  Setting local(env());
  {
    corvanta::mod::zentro::SettingOverride use(local);
    // The addresses are compared: the override hands out the very object given to it, not a copy.
    EXPECT_EQ(&corvanta::mod::zentro::setting(), &local);
  }
}

TEST(JoinPathTest, OneSeparatorBetweenThePartsAndAnAbsolutePartWins) {
  using corvanta::mod::zentro::join_path;
  EXPECT_EQ(join_path("/a", "b"), "/a/b");
  EXPECT_EQ(join_path("/a/", "b"), "/a/b");
  // An empty first part adds no separator, so the result stays relative.
  EXPECT_EQ(join_path("", "b"), "b");
  EXPECT_EQ(join_path("/a", "/b"), "/b");
}

// The file `set` writes, read back by the independent safe loader.
TEST_F(SettingTest, WhatSetWritesTheSafeLoaderReadsBackTheSame) {
  // Chosen to break a careless writer. Most of the texts would read back as a flag, null, a
  // number, a date or markup if left unquoted, and others hold control characters. The keys of
  // 1100 characters exceed the 1024 that YAML allows a key without the "?" form, once in a block
  // and once inside a list. NaN is not equal to itself, so the comparison needs `same_value`
  // rather than `==`.
  Value value = Value::dict({
      {"texts", Value::list({"yes", "~", "", "12", "1.5", "it's \"q\"", "tab\tnl\nend", "中文", "\x7f\xc2\x85",
                             "2024-01-02", "- dash", "#hash", "a: b", "\xc2\xa0\xe2\x80\xa8\xef\xbb\xbf\x01"})},
      {"numbers", Value::list({0, -7, 1.5, 1e-05, 1e16, -0.0, std::nan(""), INFINITY, -INFINITY})},
      {"flags", Value::list({true, false, host::None})},
      {"keys", Value::dict({{"yes", 1},
                            {"a b", 2},
                            {"1", 3},
                            {"", 4},
                            {"中文", 5},
                            {"with.dot", 6},
                            {"null", 7},
                            {std::string(1100, 'k'), 8}})},
      {"typed keys", Value::dict({{host::yaml_key(2024), "holiday"},
                                  {host::yaml_key(true), 1},
                                  {host::yaml_key(host::None), 2},
                                  {host::yaml_key(-1.5), 3},
                                  {host::yaml_key(host::Timestamp::of(2024, 1, 2)), 4},
                                  {host::yaml_key(host::Bytes{std::string("\x00\xff", 2)}), 5},
                                  {stand_in("18446744073709551616"), 6}})},
      {"stand-ins", Value::list({stand_in("-123456789012345678901234567890"), stand_in("9999-12-31 23:59:59.500000")})},
      {"when", host::Timestamp::of(2024, 1, 2, 9, 30)},
      {"nested", Value::dict({{"empty map", host::Dict{}},
                              {"empty list", host::List{}},
                              {"list of maps", Value::list({Value::dict({{"k", 1}}), Value::list({1, 2})})},
                              {"long key in flow", Value::list({Value::dict({{std::string(1100, 'f'), 1}})})}})},
  });
  ConfigFile file(config().string());
  file.set("all", value);
  Value read_back = python_reading(config());
  // None stands for a failed reading here, since the document written is a mapping.
  ASSERT_FALSE(read_back.is_none()) << "the safe loader could not read:\n" << read_config();
  EXPECT_TRUE(same_value(read_back, Value::dict({{"all", value}})))
      << read_config() << "\nread back as " << read_back.py_repr();
  // The file must read the same through this library's own loader as through the other one.
  EXPECT_TRUE(same_value(ConfigFile(config().string()).load(), Value::dict({{"all", value}}))) << read_config();
}

// Hand-edited files that once made loading hang, crash or run out of memory, or that a
// later `set` corrupted, and valid files the host reads that once failed to load.
struct HandEditedCase {
  // The defaults let a case name just the fields that matter to it; designated initializers must
  // follow the order of declaration.
  const char* name = "";
  std::string text = "";
  std::string error = "";                       // the start of the refusal's message after "<file>, "
  std::optional<Value> reading = std::nullopt;  // none: the file is refused
  const char* refused_key = nullptr;            // a key whose value no host value holds
  bool host_reads_rewrite = true;               // the host's own loader refuses integers past 4300 digits
};

std::vector<HandEditedCase> hand_edited_cases() {
  // Level `a` holds 9 items and each later level lists the one before it nine times, so `j` would
  // stand for 9 to the power 10, about 3.5 billion texts, from ten short lines.
  std::string bomb = "a: &a [x, x, x, x, x, x, x, x, x]\n";
  for (char level = 'b'; level <= 'j'; ++level) {
    bomb += std::string(1, level) + ": &" + level + " [";
    // The letter before the current one names the previous level: the line for `b` holds nine
    // times `*a`.
    for (int i = 0; i < 9; ++i) bomb += std::string(i ? ", *" : "*") + static_cast<char>(level - 1);
    bomb += "]\n";
  }
  // Far past 4300 digits, so the host's own loader is not asked to read the rewritten file.
  std::string digits(26000, '7');
  return {
      {.name = "a stray comma", .text = ",", .error = "line 1, column 1: did not find expected node content"},
      {.name = "an alias inside its own anchor",
       .text = "a: &x\n  b: *x\n",
       .error = "line 2, column 6: the alias 'x' is used inside its own anchor"},
      {.name = "nested aliases",
       .text = bomb,
       .error = "line 6, column 36: aliases copy more than 1048576 nodes and text bytes into the document"},
      {.name = "escapes beyond ASCII",
       .text = "a: \"a\\_b\"\nb: \"\\Nc\"\n",
       .reading = Value::dict({{"a",
                                "a\xc2\xa0"
                                "b"},
                               {"b",
                                "\xc2\x85"
                                "c"}})},
      {.name = "a very long integer",
       .text = "v: " + digits + "\nw: 1\n",
       .reading = Value::dict({{"v", stand_in(digits)}, {"w", 1}}),
       .refused_key = "v",
       .host_reads_rewrite = false},
      {.name = "an integer beyond 64 bits",
       .text = "big: 123456789012345678901234567890\nw: 1\n",
       .reading = Value::dict({{"big", stand_in("123456789012345678901234567890")}, {"w", 1}}),
       .refused_key = "big"},
      {.name = "keys that are not text",
       .text = "on: 1\n2024: holiday\n~: x\n=: eq\n",
       .reading = Value::dict({{host::yaml_key(true), 1},
                               {host::yaml_key(2024), "holiday"},
                               {host::yaml_key(host::None), "x"},
                               {"=", "eq"}})},
      {.name = "binary, set and ordered map",
       .text = "b: !!binary aGk=\ns: !!set {a, 1}\no: !!omap [{x: 1}, {y: 2}]\n",
       .reading = Value::dict({{"b", host::Bytes{"hi"}},
                               {"s", Value::dict({{"a", host::None}, {host::yaml_key(1), host::None}})},
                               {"o", Value::list({Value::list({"x", 1}), Value::list({"y", 2})})}})},
  };
}

TEST_F(SettingTest, HandEditedFilesLoadAsTheHostReadsThemOrFailClearly) {
  for (const HandEditedCase& c : hand_edited_cases()) {
    SCOPED_TRACE(c.name);
    write_config(c.text);
    ConfigFile file(config().string());
    if (!c.reading) {
      std::string message = test_support::expect_error([&] { file.load(); }, host::ErrorKind::ValueError);
      // Finding the text at position 0 means that the message begins with the path and the place
      // of the fault.
      EXPECT_EQ(message.find(config().string() + ", " + c.error), 0u) << message;
      // A file that cannot be read must not be overwritten, so `set` fails and the text stays byte
      // for byte.
      EXPECT_THROW(file.set("added", 1), host::Error);
      EXPECT_EQ(read_config(), c.text);
      continue;
    }
    EXPECT_TRUE(same_value(file.load(), *c.reading)) << file.load().py_repr();
    if (c.refused_key) {
      std::string message = test_support::expect_error([&] { file.get(c.refused_key); }, host::ErrorKind::ValueError);
      EXPECT_NE(message.find(config().string() + ": the key '" + c.refused_key + "' holds the integer"),
                std::string::npos)
          << message;
    }
    // A later write keeps every entry as it was, in text both readers take.
    file.set("added", 1);
    // A copy, with the new key added in the same way, is what both readers should find.
    Value expected = *c.reading;
    expected.as_dict().set("added", 1);
    EXPECT_TRUE(host::is_valid_utf8(read_config())) << read_config();
    EXPECT_TRUE(same_value(ConfigFile(config().string()).load(), expected)) << read_config();
    if (c.host_reads_rewrite) {
      EXPECT_TRUE(same_value(python_reading(config()), expected)) << read_config();
    }
  }
}

}  // namespace

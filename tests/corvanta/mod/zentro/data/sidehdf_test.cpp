/*
 * Exercises a cache that keeps one Feather file per query, with a lambda in place of the remote
 * service. `read` encodes the SQL as Base64, names the file by the MD5 of that text, and calls the
 * service when no readable file is there; the answer is then written and served from disk. `enter`
 * creates the folder, so it has to come before a read that stores. The fixture's `calls` and
 * `fail` are shared with that lambda, and the tests tell a hit from a miss by how far `calls` has
 * grown.
 */
#include "corvanta/mod/zentro/data/sidehdf.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "corvanta/mod/zentro/setting.hpp"
#include "host/feather.hpp"
#include "host/file.hpp"
#include "support/expect_error.hpp"
#include "support/fixtures.hpp"
#include "support/temp_folder.hpp"

namespace {

using corvanta::mod::zentro::data::SideHdf;
namespace fs = std::filesystem;
namespace zentro = corvanta::mod::zentro;

// A settings module over a temporary home, and a fake service that records its calls.
class SideHdfTest : public testing::Test {
 protected:
  // Only `HOME` gets an answer, which puts the info path under the temporary folder. Every other
  // name yields `nullopt`.
  SideHdfTest()
      : setting_([this](const std::string& name) -> std::optional<std::string> {
          if (name == "HOME") return home_.path();
          return std::nullopt;
        }),
        in_force_(setting_) {}

  // The lambda captures `this`, so the returned object must not outlive the fixture. A call is
  // recorded before a failure is thrown, so failed calls count too. The first cell of `n` is the
  // running call count, which makes answers of two different calls unequal.
  SideHdf store() {
    return SideHdf([this](const std::string& sql_base64) {
      calls.push_back(sql_base64);
      if (fail) throw host::APIException("service down");
      return host::Frame(host::Index::range(2),
                         {host::Column("n", std::vector<int64_t>{static_cast<int64_t>(calls.size()), 7}),
                          host::Column("s", std::vector<host::TextCell>{"a", sql_base64})});
    });
  }

  // The order of these members matters: the settings read `home_` through the constructor's
  // lambda, and the override takes `setting_`, so each must exist before the next is built.
  test_support::TempFolder home_;
  zentro::Setting setting_;
  zentro::SettingOverride in_force_;
  std::vector<std::string> calls;
  bool fail = false;
};

TEST_F(SideHdfTest, KeysAreTheMd5OfTheBase64Text) {
  struct Case {
    std::string sql;
    std::string base64;
    std::string key;
  };
  // The second text holds characters outside ASCII, which pins the encoding to the raw UTF-8 bytes
  // of the source.
  const Case cases[] = {
      {"select 1", "c2VsZWN0IDE=", "5c21300f7f44ca048e8edff314c33ec0"},
      {"select * from t where name = '平安'",
       "c2VsZWN0ICogZnJvbSB0IHdoZXJlIG5hbWUgPSAn5bmz5a6JJw==", "3e56e4123553ed5cc3535f68f0df1db7"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SideHdf::sql_base64(c.sql), c.base64);
    EXPECT_EQ(SideHdf::key(c.sql), c.key) << "digests from /usr/bin/python3 hashlib";
  }
}

TEST_F(SideHdfTest, SecondReadComesFromTheFile) {
  SideHdf cache = store();
  EXPECT_EQ(cache.path, setting_.INFO_PATH + "/extra_store.h5");
  EXPECT_FALSE(fs::exists(cache.path)) << "construction touches nothing";
  cache.enter();
  // A second `enter` must accept the folder that the first one made.
  cache.enter();
  host::Frame first = cache.read("select 1");
  host::Frame second = cache.read("select 1");
  ASSERT_EQ(calls, std::vector<std::string>{"c2VsZWN0IDE="}) << "the request carries the Base64 text";
  // A second service call would have put 2 in the first cell of `n` instead of 1, so equality also
  // rules out a repeated request.
  EXPECT_TRUE(first.column("n").data() == second.column("n").data());
  EXPECT_TRUE(first.column("s").data() == second.column("s").data());
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(cache.path)) files.push_back(entry.path().filename());
  EXPECT_EQ(files, std::vector<std::string>{SideHdf::key("select 1")});
}

TEST_F(SideHdfTest, TextsThatDifferAreDifferentQueries) {
  SideHdf cache = store();
  cache.enter();
  // The text is hashed as it stands: a trailing space or another letter case gives another key.
  // The fourth text repeats the first, hence three calls for four reads.
  for (const char* sql : {"select 1", "select 1 ", "SELECT 1", "select 1"}) cache.read(sql);
  EXPECT_EQ(calls.size(), 3u);
}

TEST_F(SideHdfTest, FailuresReachTheCallerAndStoreNothing) {
  SideHdf cache = store();
  // `enter` has not run, so the folder does not exist and the write is what fails.
  test_support::expect_error([&] { cache.read("q"); }, host::ErrorKind::FileNotFoundError);
  EXPECT_EQ(calls.size(), 1u) << "the miss called the service before the write failed";
  EXPECT_FALSE(fs::exists(cache.path));

  cache.enter();
  fail = true;
  // This failing request raises the call count to 2, the figure that the last check of this test
  // relies on.
  test_support::expect_error([&] { cache.read("q"); }, host::ErrorKind::APIException, "service down");
  EXPECT_TRUE(fs::is_empty(cache.path));
  fail = false;

  fs::create_directory(cache.path + "/" + SideHdf::key("a folder"));
  test_support::expect_error([&] { cache.read("a folder"); }, host::ErrorKind::OSError);
  // A FIFO without a writer is refused at once rather than waited on.
  const std::string fifo = cache.path + "/" + SideHdf::key("a fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  test_support::expect_error([&] { cache.read("a fifo"); }, host::ErrorKind::ValueError,
                             "'" + fifo + "' is not a regular file");
  EXPECT_EQ(calls.size(), 2u) << "a folder or a FIFO in the file's place is no miss";
}

// A file that holds no readable table would otherwise answer its query for good: it is
// removed and the service asked again, whose answer is stored in its place; when the
// service fails too, the file is gone all the same.
TEST_F(SideHdfTest, UnreadableFilesAreRemovedAndAskedAgain) {
  SideHdf cache = store();
  cache.enter();
  const std::string good =
      host::feather::write(host::Frame(host::Index::range(1), {host::Column("x", std::vector<double>{1})}));
  // Three ways to be unreadable: no bytes at all, a good table cut in half, and a stored fixture
  // file.
  const std::string damaged[] = {
      "",
      good.substr(0, good.size() / 2),
      // It crashed the reader, and the process with it.
      host::read_file(test_support::fixture_path("feather/refused/untyped_column.feather")),
  };
  for (const std::string& bytes : damaged) {
    // The text is built from the call count, which grows by one per round, so each round works on
    // a key of its own.
    const std::string sql = "select " + std::to_string(calls.size());
    const std::string file = cache.path + "/" + SideHdf::key(sql);
    host::replace_file(file, bytes);
    const size_t before = calls.size();
    host::Frame answer = cache.read(sql);
    ASSERT_EQ(calls.size(), before + 1);
    // Reading the file directly shows that the damaged bytes were replaced by the fresh answer.
    EXPECT_TRUE(answer.column("s").data() == host::feather::read_file(file).column("s").data());
    EXPECT_TRUE(cache.read(sql).column("n").data() == answer.column("n").data());
    EXPECT_EQ(calls.size(), before + 1) << "the stored answer stands now";
  }
  const std::string file = cache.path + "/" + SideHdf::key("down");
  host::replace_file(file, "");
  fail = true;
  test_support::expect_error([&] { cache.read("down"); }, host::ErrorKind::APIException, "service down");
  EXPECT_FALSE(fs::exists(file));
}

// A table of no rows, and one of rows but no columns, whose file the reader refused.
TEST_F(SideHdfTest, EmptyTablesAreStoredLikeAnyOther) {
  const host::Frame tables[] = {
      host::Frame(host::Index::range(0), {host::Column("x", std::vector<double>{})}),
      host::Frame(host::Index::range(3), {}),
  };
  for (const host::Frame& table : tables) {
    SideHdf cache([&](const std::string& sql) {
      calls.push_back(sql);
      return table;
    });
    cache.enter();
    const std::string sql = "select " + std::to_string(calls.size());
    // The first pass asks the service and stores, the second reads the file back. Two tables read
    // twice therefore make two calls.
    for (int read = 0; read < 2; ++read) {
      host::Frame got = cache.read(sql);
      EXPECT_EQ(got.rows(), table.rows());
      EXPECT_EQ(got.column_names(), table.column_names());
    }
  }
  EXPECT_EQ(calls.size(), 2u);
}

}  // namespace

/*
 * Exercises a key-to-file store on real temporary folders. One test stores, replaces and loads
 * values and then lists the folder. The other checks that keys which are not plain file names are
 * refused before anything is written.
 */
#include "ztquant/disk_persist_provider.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "host/file.hpp"
#include "support/expect_error.hpp"
#include "support/temp_folder.hpp"

namespace {

using ztquant::DiskPersistProvider;

TEST(DiskPersistProviderTest, StoresOneWholeFilePerKeyAndLoadsItBack) {
  test_support::TempFolder home;
  // The folder is made at the first store.
  const DiskPersistProvider provider(home.path() + "/state/paper");
  // A key that was never stored loads as nullopt, not as an error, even while the folder does not
  // exist yet.
  EXPECT_EQ(provider.load("portfolio"), std::nullopt);
  provider.store("portfolio", "{\"units\": 1}");
  provider.store("broker", "{}");
  provider.store("portfolio", "{\"units\": 2}");
  EXPECT_EQ(provider.load("portfolio"), "{\"units\": 2}");
  EXPECT_EQ(provider.load("broker"), "{}");
  // Nothing but the keys' files: no temporary is left beside them.
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(provider.folder())) {
    EXPECT_TRUE(entry.path().filename() == "portfolio" || entry.path().filename() == "broker") << entry.path();
    ++files;
  }
  EXPECT_EQ(files, 2u);
}

TEST(DiskPersistProviderTest, RefusesKeysThatLeaveTheFolder) {
  test_support::TempFolder home;
  const DiskPersistProvider provider(home.path());
  for (const char* key : {"", ".", "..", "../portfolio", "a/b"}) {
    test_support::expect_error([&] { provider.store(key, "{}"); }, host::ErrorKind::ValueError);
    // Loading refuses a bad key with the same ValueError as storing, so it can't be mistaken for a
    // key with nothing stored.
    test_support::expect_error([&] { provider.load(key); }, host::ErrorKind::ValueError);
  }
  // The refused stores must have left nothing behind in the folder.
  EXPECT_TRUE(std::filesystem::is_empty(home.path()));
  test_support::expect_error([] { DiskPersistProvider(""); }, host::ErrorKind::ValueError);
}

}  // namespace

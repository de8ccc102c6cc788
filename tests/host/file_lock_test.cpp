#include "host/file_lock.hpp"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>

#include "support/expect_error.hpp"
#include "support/temp_folder.hpp"

namespace {

// Whether another process could take the lock of `path` at once, shared or exclusive.
bool other_process_gets(const std::string& path, bool share) {
  pid_t child = ::fork();
  if (child == 0) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0666);
    _exit(fd >= 0 && ::flock(fd, (share ? LOCK_SH : LOCK_EX) | LOCK_NB) == 0 ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(FileLock, SharedHoldersAdmitReadersAndExclusiveHoldersAdmitNobody) {
  struct Case {
    bool held_shared;
    bool other_shared;
    bool admitted;
  };
  const Case cases[] = {{true, true, true}, {true, false, false}, {false, true, false}, {false, false, false}};
  test_support::TempFolder temp;
  std::string path = temp / "t.lock";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.held_shared ? "shared" : "exclusive") + " held, " + (c.other_shared ? "shared" : "exclusive") + " asked");
    host::FileLock held(path, c.held_shared);
    {
      std::lock_guard guard(held);
      EXPECT_TRUE(held.locked());
      EXPECT_EQ(other_process_gets(path, c.other_shared), c.admitted);
    }
    EXPECT_FALSE(held.locked());
    EXPECT_TRUE(other_process_gets(path, false)) << "left on scope exit";
  }
}

TEST(FileLock, ErrorsReachTheCaller) {
  test_support::TempFolder temp;
  host::FileLock missing(temp / "no/such/folder.lock", true);
  test_support::expect_error([&] { missing.lock(); }, host::ErrorKind::FileNotFoundError);
  EXPECT_FALSE(missing.locked());
  host::FileLock twice(temp / "t.lock", true);
  twice.lock();
  test_support::expect_error([&] { twice.lock(); }, host::ErrorKind::RuntimeError);
}

// A reader who may read a table but not write its lock file takes the shared lock all
// the same, and a missing lock file in a folder it may not write stops it neither.
TEST(FileLock, ASharedHolderNeedsNoWriteAccess) {
  struct Case {
    const char* name;
    mode_t folder_mode;
    bool lock_exists;
    bool lock_made;  // by the shared holder
  };
  const Case cases[] = {
      {"a lock file it may only read", 0755, true, false},
      {"no lock file, in a folder it may not write", 0555, false, false},
      {"no lock file, in a folder it may write", 0777, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempFolder temp;
    const std::string folder = temp / "tables";
    const std::string path = folder + "/t.lock";
    std::filesystem::create_directory(folder);
    if (c.lock_exists) {
      ::close(::open(path.c_str(), O_RDONLY | O_CREAT, 0444));
      ::chmod(path.c_str(), 0444);
    }
    ::chmod(temp.path().c_str(), 0755);
    ::chmod(folder.c_str(), c.folder_mode);
    pid_t child = ::fork();
    if (child == 0) {
      // As another user when the test runs as the superuser, whom no mode stops.
      if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) _exit(2);
      try {
        host::FileLock reader(path, true);
        std::lock_guard guard(reader);
        _exit(reader.locked() ? 0 : 3);
      } catch (...) {
        _exit(1);
      }
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the reader failed: " << status;
    EXPECT_EQ(std::filesystem::exists(path), c.lock_exists || c.lock_made);
    if (c.lock_exists || c.lock_made) {
      EXPECT_TRUE(other_process_gets(path, false)) << "left on the reader's exit";
    }
    ::chmod(folder.c_str(), 0755);
  }
}

}  // namespace

#include "host/file_lock.hpp"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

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

}  // namespace

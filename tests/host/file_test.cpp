#include "host/file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>

#include "support/expect_error.hpp"
#include "support/killed_writer.hpp"
#include "support/temp_folder.hpp"

namespace {

using host::ErrorKind;

// Bytes that are not all alike, zeros included, so that a short or shifted read shows.
std::string pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 256) % 251);
  return bytes;
}

std::string read_by_stream(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(ReadFileInto, ReplacesTheBufferWithTheWholeFile) {
  struct Case {
    const char* name;
    size_t size;
  };
  // Around the size of the read when a file's size is unknown, and well past it.
  const Case cases[] = {{"empty", 0},
                        {"one byte", 1},
                        {"just under the block", 16383},
                        {"the block", 16384},
                        {"just over the block", 16385},
                        {"many blocks", 200'001}};
  test_support::TempFolder temp;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = temp / c.name;
    host::replace_file(path, pattern(c.size));
    std::string buffer = "stale content the read must not keep";
    host::read_file_into(path, buffer);
    EXPECT_EQ(buffer, pattern(c.size));
    EXPECT_EQ(host::read_file(path), pattern(c.size));
  }
}

TEST(ReadFileInto, AShortFileAfterALongOneKeepsTheBufferAndOnlyTheShortBytes) {
  test_support::TempFolder temp;
  host::replace_file(temp / "long", pattern(100'000));
  host::replace_file(temp / "short", "tail");
  std::string buffer;
  host::read_file_into(temp / "long", buffer);
  ASSERT_EQ(buffer, pattern(100'000));
  const char* storage = buffer.data();
  size_t capacity = buffer.capacity();
  host::read_file_into(temp / "short", buffer);
  EXPECT_EQ(buffer, "tail");
  EXPECT_EQ(buffer.data(), storage) << "the buffer's storage is reused";
  EXPECT_EQ(buffer.capacity(), capacity);
  host::read_file_into(temp / "long", buffer);
  EXPECT_EQ(buffer, pattern(100'000));
}

// A pipe and a /proc file have no size that stat can tell: the read goes on to the end.
TEST(ReadFileInto, ReadsFilesWhoseSizeIsUnknownToTheirEnd) {
  test_support::TempFolder temp;
  std::string fifo = temp / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A reader that stops early then fails this test instead of killing the program.
  ::signal(SIGPIPE, SIG_IGN);
  const std::string sent = pattern(100'000);
  std::thread writer([&] {
    int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    // Pieces smaller than the reader's block, so the reader sees short reads.
    for (size_t done = 0; done < sent.size();) {
      ssize_t n = ::write(fd, sent.data() + done, std::min<size_t>(7'000, sent.size() - done));
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    ::close(fd);
  });
  std::string buffer = "stale";
  host::read_file_into(fifo, buffer);
  writer.join();
  EXPECT_EQ(buffer, sent);

  struct stat info;
  ASSERT_EQ(::stat("/proc/self/cmdline", &info), 0);
  ASSERT_EQ(info.st_size, 0) << "the /proc file is expected to report no size";
  std::string cmdline;
  host::read_file_into("/proc/self/cmdline", cmdline);
  EXPECT_FALSE(cmdline.empty());
  EXPECT_EQ(cmdline, read_by_stream("/proc/self/cmdline"));
}

// A failed read leaves no bytes of the file read before it, whether the open failed or
// the read after it.
TEST(ReadFileInto, FailsAsReadFileDoesAndEmptiesTheBuffer) {
  test_support::TempFolder temp;
  struct Case {
    const char* name;
    std::string path;
    ErrorKind kind;
    std::string message;
  };
  const Case cases[] = {
      {"missing file", temp / "missing", ErrorKind::FileNotFoundError,
       "[Errno 2] No such file or directory: '" + (temp / "missing") + "' (read)"},
      {"folder", temp.path(), ErrorKind::OSError, "[Errno 21] Is a directory: '" + temp.path() + "' (read)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string buffer = "old bytes of the file read before";
    test_support::expect_error([&] { host::read_file_into(c.path, buffer); }, c.kind, c.message);
    EXPECT_EQ(buffer, "");
    test_support::expect_error([&] { host::read_file(c.path); }, c.kind, c.message);
  }
}

// A write killed part-way leaves its temporary beside the file (a copy of what it wrote,
// a secret perhaps); the next write of the file removes it, unless its writer still
// holds it.
TEST(ReplaceFile, TheNextWriteOfAFileRemovesTheTemporaryOfAKilledOne) {
  test_support::TempFolder temp;
  const std::string path = temp / "f";
  host::replace_file(path, "old");
  ASSERT_TRUE(test_support::killed_at_write(100, [&] { host::replace_file(path, pattern(1000)); }));
  EXPECT_EQ(host::read_file(path), "old");
  std::set<std::string> left = test_support::entries(temp.path());
  left.erase("f");
  ASSERT_EQ(left.size(), 1u) << "the killed write left its temporary";
  const std::string leftover = temp / *left.begin();

  host::replace_file(temp / "g", "another file's write");
  EXPECT_TRUE(std::filesystem::exists(leftover)) << "only the writes of its own file remove it";

  // Held by a live writer: kept.
  int ready[2];
  int done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  pid_t holder = ::fork();
  if (holder == 0) {
    int fd = ::open(leftover.c_str(), O_RDONLY);
    bool held = fd >= 0 && ::flock(fd, LOCK_EX) == 0;
    (void)!::write(ready[1], held ? "y" : "n", 1);
    char byte;
    (void)!::read(done[0], &byte, 1);
    _exit(0);
  }
  char answer = 0;
  ASSERT_EQ(::read(ready[0], &answer, 1), 1);
  ASSERT_EQ(answer, 'y');
  host::replace_file(path, "new");
  EXPECT_TRUE(std::filesystem::exists(leftover)) << "a temporary its writer holds is kept";
  (void)!::write(done[1], "x", 1);
  int status = 0;
  ::waitpid(holder, &status, 0);
  for (int fd : {ready[0], ready[1], done[0], done[1]}) ::close(fd);

  host::replace_file(path, "newer");
  EXPECT_EQ(test_support::entries(temp.path()), (std::set<std::string>{"f", "g"}));
  EXPECT_EQ(host::read_file(path), "newer");
}

}  // namespace

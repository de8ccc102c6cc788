// Writers killed at a chosen point: a child process that runs the writing and is killed
// at its first write that takes one file past a given size, so that a test picks the
// point of the kill by the sizes of the files written.
#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <string>

namespace test_support {

// Runs `work` in a child killed at its first write past `limit` bytes of a file; true
// when it was killed there, false when `work` ended first.
inline bool killed_at_write(uint64_t limit, const std::function<void()>& work) {
  const pid_t child = ::fork();
  if (child == 0) {
    // The write past the limit raises SIGXFSZ, whose default action ends the process
    // there. No handler: the thread checker holds a handled signal back until the call
    // returns, and the write would fail and the work go on. No core file either.
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    ::signal(SIGXFSZ, SIG_DFL);
    const rlimit size{limit, limit};
    ::setrlimit(RLIMIT_FSIZE, &size);
    try {
      work();
    } catch (...) {
    }
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ;
}

// The sizes of the files under `folder`, each once: the limits at which a writer of
// such a folder can be killed, one under each size.
inline std::set<uint64_t> file_sizes(const std::string& folder) {
  std::set<uint64_t> sizes;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) sizes.insert(entry.file_size());
  }
  return sizes;
}

// The names in `folder`, sorted.
inline std::set<std::string> entries(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

}  // namespace test_support

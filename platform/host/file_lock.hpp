// The lock file beside a stored table, so that processes sharing a data folder never
// read a table while another writes it: shared holders for readers, one exclusive
// holder for a writer.
#pragma once

#include <string>

namespace host {

// Locked with `lock` (waits while another holder excludes it) and left with `unlock`
// or on destruction; fits std::lock_guard. The file is created when first locked and
// never removed. Locks of one process exclude each other too: each holds its own open.
// A shared holder opens the file for reading only, so that a reader needs no write
// access to it; where the file is missing and the folder cannot be written, it holds
// the lock without a file.
class FileLock {
 public:
  FileLock(std::string path, bool share) : path_(std::move(path)), share_(share) {}
  ~FileLock() { unlock(); }
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&&) = delete;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  const std::string& path() const { return path_; }
  bool shared() const { return share_; }
  bool locked() const { return held_; }

  // Fails with the file system's error when the file cannot be opened or locked.
  void lock();
  // As lock, without waiting: false, holding nothing, while another holder excludes it.
  bool try_lock();
  void unlock() noexcept;

 private:
  bool acquire(bool wait);

  std::string path_;
  bool share_;
  int fd_ = -1;
  bool held_ = false;
};

}  // namespace host

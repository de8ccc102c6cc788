#include "host/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "host/file.hpp"

namespace host {

FileLock::FileLock(FileLock&& other) noexcept : path_(std::move(other.path_)), share_(other.share_), fd_(other.fd_) {
  other.fd_ = -1;
}

void FileLock::lock() {
  if (fd_ >= 0) throw RuntimeError("the lock '{}' is held already", path_);
  int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) throw os_error("lock", path_);
  int result;
  do {
    result = ::flock(fd, share_ ? LOCK_SH : LOCK_EX);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    Error failure = os_error("lock", path_);
    ::close(fd);
    throw failure;
  }
  fd_ = fd;
}

void FileLock::unlock() noexcept {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
}

}  // namespace host

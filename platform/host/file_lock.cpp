#include "host/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "host/file.hpp"

namespace host {

FileLock::FileLock(FileLock&& other) noexcept
    : path_(std::move(other.path_)), share_(other.share_), fd_(other.fd_), held_(other.held_) {
  other.fd_ = -1;
  other.held_ = false;
}

namespace {

// The lock file opened for a shared holder: read-only, for a reader who may not write
// it. One that does not exist is made where the folder may be written; where it may
// not, `no_file` is set and -1 returned: nobody who may not write there made the file,
// and the reader holds the lock without one. A missing folder stays an error.
int open_shared(const std::string& path, bool& no_file) {
  no_file = false;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0 || errno != ENOENT) return fd;
  fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
  no_file = fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM);
  return fd;
}

}  // namespace

void FileLock::lock() { acquire(true); }

bool FileLock::try_lock() { return acquire(false); }

bool FileLock::acquire(bool wait) {
  if (held_) throw RuntimeError("the lock '{}' is held already", path_);
  bool no_file = false;
  int fd = share_ ? open_shared(path_, no_file) : ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (no_file) {
    held_ = true;
    return true;
  }
  if (fd < 0) throw os_error("lock", path_);
  int result;
  do {
    result = ::flock(fd, (share_ ? LOCK_SH : LOCK_EX) | (wait ? 0 : LOCK_NB));
  } while (result != 0 && errno == EINTR);
  if (result != 0 && !wait && errno == EWOULDBLOCK) {
    ::close(fd);
    return false;
  }
  if (result != 0) {
    Error failure = os_error("lock", path_);
    ::close(fd);
    throw failure;
  }
  fd_ = fd;
  held_ = true;
  return true;
}

void FileLock::unlock() noexcept {
  held_ = false;
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
}

}  // namespace host

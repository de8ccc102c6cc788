#include "host/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>

namespace host {
namespace {

// Where a write of `path` lands: through a symbolic link to the file it names, so that a
// file linked in from elsewhere is updated rather than replaced by a copy.
std::string write_target(const std::string& path) {
  std::error_code error;
  if (!std::filesystem::is_symlink(path, error)) return path;
  std::filesystem::path target = std::filesystem::canonical(path, error);
  return error ? path : target.string();
}

// A new file beside `target` that nobody else has, made with `mode` less the umask.
int create_temporary(const std::string& target, mode_t mode, std::string& name) {
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = target + "." + std::to_string(::getpid()) + "-" + std::to_string(random()) + ".tmp";
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

bool write_all(int fd, const std::string& bytes) {
  for (size_t done = 0; done < bytes.size();) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

Error os_error(const std::string& action, const std::string& path) {
  int code = errno;
  return Error(code == ENOENT ? ErrorKind::FileNotFoundError : ErrorKind::OSError,
               "[Errno " + std::to_string(code) + "] " + std::strerror(code) + ": '" + path + "' (" + action + ")");
}

std::string read_file(const std::string& path) {
  std::string bytes;
  read_file_into(path, bytes);
  return bytes;
}

namespace {

// Opens `path` to read, `flags` added; fails as a read does, `bytes` emptied.
int open_to_read(const std::string& path, int flags, std::string& bytes) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | flags);
  if (fd < 0) {
    Error failure = os_error("read", path);
    bytes.clear();
    throw failure;
  }
  return fd;
}

// Reads the open `fd` of `path` to its end into `bytes`, and closes it.
void read_open_file(int fd, const std::string& path, std::string& bytes) {
  struct stat info;
  // Room for the whole file and one byte more, so that the read meeting the end of the
  // file is the only extra call; a file that grows meanwhile is read to its new end.
  size_t room = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) ? static_cast<size_t>(info.st_size) + 1 : 16384;
  bytes.resize(room);
  size_t filled = 0;
  for (;;) {
    if (filled == bytes.size()) bytes.resize(bytes.size() * 2);
    ssize_t n = ::read(fd, bytes.data() + filled, bytes.size() - filled);
    if (n == 0) break;
    if (n > 0) {
      filled += static_cast<size_t>(n);
    } else if (errno != EINTR) {
      Error failure = os_error("read", path);
      ::close(fd);
      bytes.clear();
      throw failure;
    }
  }
  ::close(fd);
  bytes.resize(filled);
}

}  // namespace

void read_file_into(const std::string& path, std::string& bytes) {
  read_open_file(open_to_read(path, 0, bytes), path, bytes);
}

void read_regular_file_into(const std::string& path, std::string& bytes) {
  // Not blocking at the open: a FIFO would wait there for a writer.
  const int fd = open_to_read(path, O_NONBLOCK, bytes);
  struct stat info;
  if (::fstat(fd, &info) == 0 && (S_ISREG(info.st_mode) || S_ISDIR(info.st_mode))) {
    // A folder fails at its read as it always has.
    read_open_file(fd, path, bytes);
    return;
  }
  ::close(fd);
  bytes.clear();
  throw ValueError("'{}' is not a regular file", path);
}

std::string read_regular_file(const std::string& path) {
  std::string bytes;
  read_regular_file_into(path, bytes);
  return bytes;
}

std::string read_regular_file_head(const std::string& path, size_t bytes, uint64_t& file_size) {
  std::string head;
  const int fd = open_to_read(path, O_NONBLOCK, head);
  struct stat info;
  const bool known = ::fstat(fd, &info) == 0;
  if (!known || !S_ISREG(info.st_mode)) {
    ::close(fd);
    if (known && S_ISDIR(info.st_mode)) {
      errno = EISDIR;
      throw os_error("read", path);
    }
    throw ValueError("'{}' is not a regular file", path);
  }
  file_size = static_cast<uint64_t>(info.st_size);
  head.resize(bytes);
  size_t filled = 0;
  while (filled < bytes) {
    ssize_t n = ::pread(fd, head.data() + filled, bytes - filled, static_cast<off_t>(filled));
    if (n == 0) break;
    if (n > 0) {
      filled += static_cast<size_t>(n);
    } else if (errno != EINTR) {
      Error failure = os_error("read", path);
      ::close(fd);
      throw failure;
    }
  }
  ::close(fd);
  head.resize(filled);
  return head;
}

void replace_file(const std::string& path, const std::string& bytes, ReplaceOptions options) {
  std::string target = write_target(path);
  struct stat existing;
  bool exists = ::stat(target.c_str(), &existing) == 0;
  std::optional<mode_t> exact = options.force_mode;
  if (!exact && exists) exact = existing.st_mode & 07777;
  // Created private, then opened up to the mode it must have: the bytes are never
  // readable by others in between.
  mode_t create_mode = exact ? 0600 : options.new_mode.value_or(0666);
  std::string temporary;
  int fd = create_temporary(target, create_mode, temporary);
  if (fd < 0) throw os_error("create", temporary);
  bool written = (!exact || fchmod(fd, *exact) == 0) && write_all(fd, bytes) && (!options.durable || fsync(fd) == 0);
  if (!written) {
    Error failure = os_error("write", temporary);
    ::close(fd);
    ::unlink(temporary.c_str());
    throw failure;
  }
  if (::close(fd) != 0 || std::rename(temporary.c_str(), target.c_str()) != 0) {
    Error failure = os_error("rename", target);
    ::unlink(temporary.c_str());
    throw failure;
  }
}

}  // namespace host

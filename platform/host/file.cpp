#include "host/file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <random>
#include <utility>
#include <vector>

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

constexpr std::string_view kTemporarySuffix = ".tmp";
// A temporary older than this is a killed writer's even when a process of its number
// runs (a later one, given the number again).
constexpr time_t kStaleAge = 10 * 60;

// "<pid>-<number>.tmp": what follows "<target>." in a temporary's name; the process id,
// or nothing when `rest` is not of that form.
std::optional<int64_t> temporary_pid(std::string_view rest) {
  if (rest.size() <= kTemporarySuffix.size() || rest.substr(rest.size() - kTemporarySuffix.size()) != kTemporarySuffix) {
    return std::nullopt;
  }
  rest.remove_suffix(kTemporarySuffix.size());
  size_t dash = rest.find('-');
  if (dash == std::string_view::npos || dash == 0 || dash + 1 == rest.size()) return std::nullopt;
  auto digits = [](std::string_view text) {
    return text.find_first_not_of("0123456789") == std::string_view::npos;
  };
  if (!digits(rest.substr(0, dash)) || !digits(rest.substr(dash + 1))) return std::nullopt;
  int64_t pid = 0;
  auto [end, error] = std::from_chars(rest.data(), rest.data() + dash, pid);
  if (error != std::errc() || end != rest.data() + dash) return int64_t{-1};
  return pid;
}

std::string temporary_name(const std::string& target, std::random_device& random) {
  return target + "." + std::to_string(::getpid()) + "-" + std::to_string(random()) + std::string(kTemporarySuffix);
}

// Takes the lock a temporary's writer holds while it lives. A cleaner may have found the
// temporary between its creation and this lock and removed it: then false, and the
// writer takes a new name. Where the file system has no such locks the temporary goes
// unlocked: cleaners then cannot tell it from a live writer's and leave it.
bool lock_new_temporary(int fd) {
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return errno != EWOULDBLOCK;
  struct stat info;
  return ::fstat(fd, &info) != 0 || info.st_nlink > 0;
}

// A new file beside `target` that nobody else has, made with `mode` less the umask, and
// locked.
int create_temporary(const std::string& target, mode_t mode, std::string& name) {
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = temporary_name(target, random);
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0 && errno != EEXIST) return fd;
    if (fd >= 0) {
      if (lock_new_temporary(fd)) return fd;
      ::close(fd);
    }
  }
  errno = EEXIST;
  return -1;
}

// Whether the temporary `path` of process `pid` is a killed writer's, and if so removes it.
void remove_if_stale(const std::string& path, int64_t pid) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return;
  struct stat info;
  struct stat named;
  bool stale = ::fstat(fd, &info) == 0 && (S_ISREG(info.st_mode) || S_ISDIR(info.st_mode)) &&
               ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  if (stale) {
    bool running = pid > 0 && pid <= INT32_MAX && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
    stale = !running || std::time(nullptr) - info.st_mtime > kStaleAge;
  }
  // Still the file that was checked, not a new one given the same name.
  if (stale && ::lstat(path.c_str(), &named) == 0 && named.st_dev == info.st_dev && named.st_ino == info.st_ino) {
    if (S_ISDIR(info.st_mode)) {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    } else {
      ::unlink(path.c_str());
    }
  }
  ::close(fd);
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

bool is_temporary_name(std::string_view name) {
  for (size_t dot = name.find('.'); dot != std::string_view::npos; dot = name.find('.', dot + 1)) {
    if (dot > 0 && temporary_pid(name.substr(dot + 1))) return true;
  }
  return false;
}

void remove_stale_temporaries(const std::string& path) {
  std::filesystem::path target(write_target(path));
  std::string base = target.filename().string();
  std::string folder = target.has_parent_path() ? target.parent_path().string() : ".";
  if (base.empty()) return;
  DIR* listing = ::opendir(folder.c_str());
  if (listing == nullptr) return;
  std::vector<std::pair<std::string, int64_t>> found;
  while (const dirent* entry = ::readdir(listing)) {
    std::string_view name = entry->d_name;
    if (name.size() <= base.size() + 1 || name.substr(0, base.size()) != base || name[base.size()] != '.') continue;
    if (auto pid = temporary_pid(name.substr(base.size() + 1))) found.emplace_back(folder + "/" + std::string(name), *pid);
  }
  ::closedir(listing);
  for (const auto& [name, pid] : found) remove_if_stale(name, pid);
}

TemporaryFolder::TemporaryFolder(const std::string& path) : target_(path) {
  struct stat info;
  if (::lstat(target_.c_str(), &info) == 0) {
    errno = EEXIST;
    throw os_error("create", target_);
  }
  remove_stale_temporaries(target_);
  std::random_device random;
  for (int attempt = 0; attempt < 100 && lock_fd_ < 0; ++attempt) {
    path_ = temporary_name(target_, random);
    if (::mkdir(path_.c_str(), 0777) != 0) {
      if (errno == EEXIST) continue;
      throw os_error("create", target_);
    }
    int fd = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) continue;
    if (lock_new_temporary(fd)) {
      lock_fd_ = fd;
    } else {
      ::close(fd);
    }
  }
  if (lock_fd_ < 0) {
    errno = EEXIST;
    throw os_error("create", path_);
  }
}

TemporaryFolder::~TemporaryFolder() {
  if (!committed_) {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

void TemporaryFolder::commit() {
  int result = ::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target_.c_str(), RENAME_NOREPLACE);
  if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
    // A file system that cannot refuse an existing target in the rename itself.
    struct stat info;
    if (::lstat(target_.c_str(), &info) == 0) {
      errno = EEXIST;
    } else {
      result = std::rename(path_.c_str(), target_.c_str());
    }
  }
  if (result != 0) throw os_error("create", target_);
  committed_ = true;
}

void replace_file(const std::string& path, const std::string& bytes, ReplaceOptions options) {
  std::string target = write_target(path);
  remove_stale_temporaries(target);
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
  // The lock stays on the temporary until it has its target's name: a copy of the open
  // file holds it while the file itself is closed, which reports the errors of a late
  // write-back.
  int hold = ::dup(fd);
  if (::close(fd) != 0 || std::rename(temporary.c_str(), target.c_str()) != 0) {
    Error failure = os_error("rename", target);
    ::unlink(temporary.c_str());
    if (hold >= 0) ::close(hold);
    throw failure;
  }
  if (hold >= 0) ::close(hold);
}

}  // namespace host

// Whole-file reading and writing as every writer of the system needs it: reads that
// report every failure, and replacements that never leave a half-written file behind.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host/error.hpp"

namespace host {

// The host runtime's OSError for the last failed call (errno) on `path`:
// "[Errno 2] No such file or directory: '/x' (read)". ENOENT gives a FileNotFoundError.
Error os_error(const std::string& action, const std::string& path);

// The whole file as bytes. Every failure is reported, a folder in the file's place
// included: a file that cannot be read never passes for an empty one.
std::string read_file(const std::string& path);
// The same into `bytes`, whose content it replaces (emptied when the read fails): a
// caller reading many files keeps one buffer and its capacity rather than a fresh
// allocation per file.
void read_file_into(const std::string& path, std::string& bytes);
// As read_file_into, for a file that must be a regular one, as a store's files and the
// settings file are: a device, a FIFO or a socket at its name, or a link to one, fails
// with a ValueError naming it before anything is read (a link to an endless device was
// read until memory ran out, and a FIFO blocked); a folder fails as read_file_into fails
// on it.
void read_regular_file_into(const std::string& path, std::string& bytes);
std::string read_regular_file(const std::string& path);
// The first `bytes` bytes of the regular file `path` (fewer when the file is shorter),
// and its size in `file_size`; fails as read_regular_file_into fails.
std::string read_regular_file_head(const std::string& path, size_t bytes, uint64_t& file_size);

// Temporaries. A file written whole (replace_file) or a folder built whole
// (TemporaryFolder) is made at a new name beside its target,
// "<target>.<process id>-<number>.tmp", which its writer holds locked (flock) until it is
// renamed into place. A writer that is killed leaves its temporary behind, unlocked; the
// next writer of the same target removes it, as remove_stale_temporaries does.
//
// Whether `name`, one entry of a folder, is such a temporary (of any target).
bool is_temporary_name(std::string_view name);
// Removes the temporaries of `path` (beside the file a link names) whose writers are gone:
// nobody holds the temporary's lock, and the process named in it has ended or it is older
// than ten minutes (writers of earlier versions took no lock). Nothing fails: a temporary
// that cannot be checked or removed stays.
void remove_stale_temporaries(const std::string& path);

// A new folder at a temporary name beside `path`, for a build that appears at `path` whole
// or not at all: `commit` renames it into place. A `path` that exists already is refused
// before anything is made (the file system's EEXIST), and so is one made by another
// meanwhile, at the commit. Uncommitted, the folder is removed with its content on
// destruction; a killed builder's is removed by the next TemporaryFolder of the same path.
class TemporaryFolder {
 public:
  explicit TemporaryFolder(const std::string& path);
  ~TemporaryFolder();
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;

  // Where to build.
  const std::string& path() const { return path_; }
  void commit();

 private:
  std::string target_;
  std::string path_;
  int lock_fd_ = -1;
  bool committed_ = false;
};

// Writes `bytes` to a temporary file beside `path`, flushes it to disk and renames it
// over `path`, so that a failed or killed write never leaves a truncated file; the
// temporaries of `path` that killed writers left are removed first. A link is
// followed to the file it names. An existing file keeps its mode; a new one gets
// `new_mode` (less the umask), or 0666 less the umask when none is given. With
// `force_mode` the file gets exactly that mode whether it existed or not (secrets: 0600).
// Without `durable` the bytes are left for the system to write back: readers and a
// killed writer still see the old file or the new one whole, but a crash of the machine
// itself may lose the new one. For files that can be made again, such as a run's results,
// where the wait for the disk would cost more than the run's last steps.
struct ReplaceOptions {
  std::optional<mode_t> new_mode;
  std::optional<mode_t> force_mode;
  bool durable = true;
};
void replace_file(const std::string& path, const std::string& bytes, ReplaceOptions options = {});

}  // namespace host

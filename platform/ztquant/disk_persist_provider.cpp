/*
 * Keeps the bytes of each key in a file of that name inside one folder. Reads and writes both take
 * their path from path_of, so a key refused for one is refused for the other.
 */
#include "ztquant/disk_persist_provider.hpp"

#include <filesystem>
#include <system_error>
#include <utility>

#include "host/error.hpp"
#include "host/file.hpp"
#include "host/path_name.hpp"

namespace ztquant {

DiskPersistProvider::DiskPersistProvider(std::string folder) : folder_(std::move(folder)) {
  // With an empty folder, path_of would give the bare key, a file in the working directory.
  if (folder_.empty()) throw host::ValueError("the persisted state needs a folder, not an empty text");
}

std::string DiskPersistProvider::path_of(const std::string& key) const {
  // A key is a file name of the folder: one that climbs out of it is refused.
  host::check_plain_name("the persisted state's key", key);
  return (std::filesystem::path(folder_) / key).string();
}

std::optional<std::string> DiskPersistProvider::load(const std::string& key) const {
  const std::string path = path_of(key);
  std::error_code failure;
  // symlink_status does not follow links, so a dangling link goes on to read_file instead of
  // passing for a key with nothing stored.
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, failure))) return std::nullopt;
  return host::read_file(path);
}

void DiskPersistProvider::store(const std::string& key, const std::string& bytes) const {
  const std::string path = path_of(key);
  std::error_code failure;
  // A folder that already exists is no failure here, so every store can make this call.
  std::filesystem::create_directories(folder_, failure);
  if (failure) throw host::OSError("cannot make the state folder {}: {}", folder_, failure.message());
  host::replace_file(path, bytes);
}

}  // namespace ztquant

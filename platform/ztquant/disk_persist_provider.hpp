// The persisted state of a run: one file per key in a folder, each written whole, so that
// a resumed run or a paper account view reads back what the last good run left.
#pragma once

#include <optional>
#include <string>

namespace ztquant {

class DiskPersistProvider {
 public:
  // Over `folder`, which is made (with its parents) at the first store.
  explicit DiskPersistProvider(std::string folder);

  const std::string& folder() const { return folder_; }
  // The bytes stored under `key`, or none when nothing is.
  std::optional<std::string> load(const std::string& key) const;
  // Writes `bytes` under `key` through a temporary file and a rename, so that a reader
  // sees the old state or the new one, never part of either.
  void store(const std::string& key, const std::string& bytes) const;

 private:
  std::string path_of(const std::string& key) const;

  std::string folder_;
};

}  // namespace ztquant

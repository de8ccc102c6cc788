// The columnar store: one compressed table per dataset and symbol under the data
// folder, shared between processes through a lock file beside each table, and the
// dataset table that fixes every dataset's columns.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "host/bcolz.hpp"
#include "host/file_lock.hpp"

namespace corvanta::mod::zentro::utils {

// One entry of the dataset table. `dtype` holds (column name, type code) pairs, type
// codes "float" and "<U" followed by a width; only the typed datasets have it.
struct DatasetEntry {
  std::string name;
  std::vector<std::string> fields;
  std::optional<std::string> index;
  std::optional<std::vector<std::pair<std::string, std::string>>> dtype;
};

// The 25 datasets in table order (ZtBcolz.name_config).
const std::vector<DatasetEntry>& name_config();

// A new lock on `rootdir` + ".lock"; nothing is locked until the caller locks it.
host::FileLock lock(const std::string& rootdir, bool share = false);

// Opens the container in `rootdir` with `mode` ("r" or "a") under the shared lock,
// which is left again before the container is returned.
host::bcolz::Container attach(const std::string& rootdir, std::string_view mode = "r");

// A column of a typed dataset's record type.
struct ColumnType {
  std::string name;
  host::bcolz::DType type;
};

// What `create` stores: the rows of a carray for an array dataset, named columns for a
// typed one; `append` takes rows of the same form.
using TableData = std::variant<host::bcolz::ArrayData, std::vector<host::bcolz::ColumnData>>;

class ZtBcolz {
 public:
  // The one object of a dataset name (the construction): a KeyError "name (%s) is not
  // support." for a name outside the dataset table.
  static ZtBcolz& of(const std::string& name);
  // CACHE_PATH: the settings' DATA_PATH, read at the first use of the store.
  static const std::string& cache_path();

  const std::string name;
  const std::string path;
  // 64-bit float for an array dataset, else the record type, in column order.
  const std::variant<host::bcolz::DType, std::vector<ColumnType>> dtype;
  const std::string index;
  const std::vector<std::string>& fields;
  const size_t index_col;
  const bool single;

  // The table folder of `symbol`; a ValueError, before anything is touched, for a symbol
  // that is not one plain folder name, ends in ".lock" (the name of a table's lock file)
  // or has the form of a temporary folder.
  std::string shm_path(std::string_view symbol) const;
  host::bcolz::Container attach(std::string_view symbol, std::string_view mode = "r") const;
  // Under the exclusive lock: a new table (refused when the folder exists), a carray
  // for an array dataset and a ctable for a typed one, the data stored as given; built
  // beside its folder and renamed into place, the leftovers of killed creates removed
  // (an earlier version's, in the table's place: host::bcolz::is_unfinished_create).
  host::bcolz::Container create(std::string_view symbol, const TableData& data) const;
  // Under the exclusive lock: opens the table in mode "a", appends and flushes.
  host::bcolz::Container append(std::string_view symbol, const TableData& data) const;
  // Under the exclusive lock: removes the table folder ("delete") and the leftovers of
  // killed creates. Without `force` a missing table is the file system's not-found
  // error; with it, nothing happens.
  void delete_table(std::string_view symbol, bool force = false) const;
  // Every entry of the dataset folder, lock files included, in the folder's order; not
  // the temporary folders of tables being built.
  std::vector<std::string> list() const;

 private:
  ZtBcolz(const DatasetEntry& entry, std::string index_name);
};

}  // namespace corvanta::mod::zentro::utils

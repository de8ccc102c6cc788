// The bcolz 1.x folder format: carray folders (one array, chunked, blosc-compressed) and
// ctable folders (one carray per named column), read and written so that folders made
// by other writers on the machine open here and folders made here open there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "host/blosc_chunk.hpp"

namespace host::bcolz {

// The scalar base type of an array, written as its text form ("float64", "int64",
// "<U8"); text holds a fixed number of UTF-32LE code points padded with zeros.
class DType {
 public:
  enum class Base { FLOAT64, INT64, UNICODE };

  static DType float64() { return DType(Base::FLOAT64, 0); }
  static DType int64() { return DType(Base::INT64, 0); }
  static DType unicode(size_t chars);
  // Also takes the short forms "<f8" and "<i8"; anything else is a ValueError.
  static DType parse(std::string_view text);

  Base base() const { return base_; }
  size_t chars() const { return chars_; }
  std::string text() const;
  size_t item_size() const;
  // The item size blosc shuffles by: a code point for text.
  size_t typesize() const;

  bool operator==(const DType&) const = default;

 private:
  DType(Base base, size_t chars) : base_(base), chars_(chars) {}
  Base base_;
  size_t chars_;
};

enum class Mode { READ, APPEND };

// "r" or "a"; other letters are a ValueError.
Mode parse_mode(std::string_view letters);

// What a writer may choose for a new container; unset values take the defaults.
struct CreateOptions {
  size_t chunklen = 0;     // rows per chunk; 0 picks about 256 KiB of rows
  size_t expectedlen = 0;  // 0 records the initial row count
  blosc_chunk::Params cparams;
};

// Rows packed as the format stores them.
std::string pack_floats(const std::vector<double>& values);
std::string pack_ints(const std::vector<int64_t>& values);
// A text longer than `chars` code points, or not UTF-8, is a ValueError.
std::string pack_texts(const std::vector<std::string>& texts, size_t chars);

// One carray folder. Reads decode only the chunks they touch and keep the most recent
// ones; a container is used by one thread at a time. Every fault of a stored file is a
// ValueError (or the file system's error) naming that file.
class CArray {
 public:
  // A new folder `rootdir` holding `raw` (whole rows of `row_shape` items each, an empty
  // shape for a 1-D array), built beside it and renamed into place whole. A folder that
  // exists already is refused untouched.
  static CArray create(const std::string& rootdir, DType dtype, std::vector<size_t> row_shape, std::string_view raw,
                       const CreateOptions& options = {});
  static CArray open(const std::string& rootdir, Mode mode = Mode::READ);

  const std::string& rootdir() const { return rootdir_; }
  const DType& dtype() const { return dtype_; }
  // The trailing dimensions of "shape": empty for a 1-D array.
  const std::vector<size_t>& row_shape() const { return row_shape_; }
  size_t ndim() const { return row_shape_.size() + 1; }
  size_t size() const { return rows_; }
  size_t row_width() const { return row_width_; }
  size_t row_bytes() const { return row_bytes_; }
  size_t chunklen() const { return chunklen_; }
  Mode mode() const { return mode_; }

  // Raw bytes of rows [begin, end) into `out` (row_bytes() * (end - begin) bytes).
  void read_raw(size_t begin, size_t end, char* out) const;
  std::string read_raw(size_t begin, size_t end) const;
  // One item; an IndexError outside the array, a TypeError for another base type.
  double float_at(size_t row, size_t column = 0) const;
  // float_at(index * chunklen()) where chunk `index` gives it without being decoded whole:
  // from the chunks decoded already, or from the first bytes of the chunk file's
  // compressed streams; none where only a whole decode reads it. A search over a long
  // array asks for the first rows of its chunks.
  std::optional<double> chunk_first_float(size_t index) const;
  int64_t int_at(size_t row, size_t column = 0) const;
  std::string text_at(size_t row, size_t column = 0) const;
  // Every item of rows [begin, end), row after row.
  std::vector<double> floats(size_t begin, size_t end) const;
  // The same into `out`, which has room for (end - begin) * row_width() numbers.
  void read_floats(size_t begin, size_t end, double* out) const;
  std::vector<int64_t> ints(size_t begin, size_t end) const;
  std::vector<std::string> texts(size_t begin, size_t end) const;

  // Whole rows at the end (mode "a" only). Full chunks go to disk at once; the rest
  // waits for `flush`, which writes the leftover chunk and then the sizes, each through
  // a temporary file, so that a failed flush leaves the rows of the last one readable.
  void append(std::string_view raw);
  void flush();

 private:
  friend class CTable;
  CArray() = default;
  // A new array for `rootdir`, checked for `raw_bytes` of rows, with no folder yet.
  static CArray prepare(const std::string& rootdir, DType dtype, std::vector<size_t> row_shape, size_t raw_bytes,
                        const CreateOptions& options);
  // Fills the new, empty folder `rootdir_` with the array of `raw`.
  void fill(std::string_view raw, const CreateOptions& options);
  // Refuses sizes that the chunk files do not hold, before any read sizes its room by them.
  void check_chunk_sizes(const std::string& sizes_path) const;
  // Counts only the first `rows` rows (fewer than it has); in mode "a" the rows past
  // them are written over by the next append.
  void keep_rows(size_t rows);
  void load_leftover();
  // A decoded chunk, never changed once decoded: a copy of the array shares it.
  struct Cached {
    size_t index;
    std::shared_ptr<const char[]> rows;
    size_t bytes;
  };

  std::string chunk_path(size_t index) const;
  size_t full_chunks() const { return rows_ / chunklen_; }
  size_t rows_in_chunk(size_t index) const;
  std::string_view chunk(size_t index) const;
  // Whether chunk `index` is among the chunks decoded already.
  bool decoded(size_t index) const;
  // The calling thread's room for a chunk file's compressed bytes.
  static std::string& chunk_file_buffer();
  // Decodes rows `first` .. `first + count` of chunk `index` straight into `out` when they
  // are the whole chunk and no cached copy exists; false when the caller must copy them.
  bool read_whole_chunk(size_t index, size_t first, size_t count, char* out) const;
  const char* item(size_t row, size_t column, DType::Base base) const;
  void write_full_chunk(std::string_view rows);
  void write_storage(size_t expectedlen) const;
  void write_sizes() const;
  void load_meta();

  std::string rootdir_;
  DType dtype_ = DType::float64();
  std::vector<size_t> row_shape_;
  size_t row_width_ = 1;
  size_t row_bytes_ = 8;
  size_t chunklen_ = 1;
  size_t rows_ = 0;
  Mode mode_ = Mode::READ;
  blosc_chunk::Params cparams_;
  // Compressed bytes of the full chunks on disk (part of "cbytes" in the sizes).
  size_t full_cbytes_ = 0;
  // Mode "a": the rows past the last full chunk, not yet in a full chunk file.
  std::string leftover_;
  size_t leftover_cbytes_ = 0;
  mutable std::vector<Cached> cache_;
};

// One column of a new ctable: 1-D rows packed as its type stores them.
struct ColumnData {
  std::string name;
  DType dtype;
  std::string raw;
};

// The rows of a new carray: whole rows of `row_shape` items (empty for 1-D).
struct ArrayData {
  DType dtype;
  std::vector<size_t> row_shape;
  std::string raw;
};

// One ctable folder: the columns in the order of "__rootdirs__".
class CTable {
 public:
  // Columns of equal row count with distinct names that are identifiers (ASCII letters,
  // digits and "_", not a digit first, no keyword: the format's reference library names
  // a row's fields after them); built beside `rootdir` and renamed into place whole.
  static CTable create(const std::string& rootdir, const std::vector<ColumnData>& columns,
                       const CreateOptions& options = {});
  static CTable open(const std::string& rootdir, Mode mode = Mode::READ);

  const std::string& rootdir() const { return rootdir_; }
  const std::vector<std::string>& names() const { return names_; }
  size_t size() const { return columns_.empty() ? 0 : columns_.front().size(); }
  // A KeyError for a name the table lacks.
  const CArray& column(std::string_view name) const;

  // Rows for every column, in column order, all of the same row count; checked whole
  // before anything is appended.
  void append(const std::vector<std::string>& raw_columns);
  // Flushes the first column last, so that its row count is never ahead of another's.
  void flush();

 private:
  CTable() = default;
  std::string rootdir_;
  std::vector<std::string> names_;
  std::vector<CArray> columns_;
};

// Whichever container the folder holds: a ctable when it has "__rootdirs__".
using Container = std::variant<CArray, CTable>;
Container open_container(const std::string& rootdir, Mode mode = Mode::READ);

// Whether `rootdir` is what a create of this project's earlier versions left when it was
// killed: they built a table in its place, file by file, and wrote a carray's
// "meta/sizes" last. A folder holding only the files such a create writes, with some
// carray of it (a column named in "__rootdirs__", or the folder itself) unfinished or
// missing, and the columns after that one missing; never a finished table, nor a folder
// holding anything else. A caller that excludes every other creator of the table (its
// lock) may replace it.
bool is_unfinished_create(const std::string& rootdir);

}  // namespace host::bcolz

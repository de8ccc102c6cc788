/*
 * Keeps typed arrays and tables on disk as folders of blosc-compressed chunk files, and reads them
 * back by row range or by single item. A CArray is a folder with its type and chunk length in
 * meta/storage, its row count in meta/sizes and its rows in data/__N.blp; a CTable is a folder of
 * one-dimensional CArrays and a file that lists their names. Appended rows gather in leftover_
 * until a chunk is full, and meta/sizes is written after the chunks it counts, so rows of an
 * interrupted write are not taken for part of the array. Reads go through a small cache of decoded
 * chunks or straight into the caller's memory.
 */
#include "host/bcolz.hpp"

#include <blosc.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <charconv>
#include <iterator>
#include <cstring>
#include <filesystem>
#include <limits>

#include "host/error.hpp"
#include "host/file.hpp"
#include "host/json.hpp"
#include "host/path_name.hpp"
#include "host/utf8.hpp"
#include "host/value.hpp"

namespace host::bcolz {
namespace {

// Decoded chunks a container keeps: enough for the probes of a bisection to stay warm.
constexpr size_t kCacheBudget = size_t{8} << 20;
// Gives the chunk length when the caller names none: for rows of 8 bytes it is 262144 / 8 = 32768
// rows.
constexpr size_t kDefaultChunkBytes = size_t{256} << 10;
constexpr std::string_view kRootdirs = "__rootdirs__";

std::string join(const std::string& folder, std::string_view name) { return folder + "/" + std::string(name); }

Value read_json(const std::string& path) {
  std::string text = read_regular_file(path);
  try {
    return json_loads(text);
  } catch (const Error& error) {
    throw ValueError("store file '{}' is not valid JSON: {}", path, error.what());
  }
}

// A document that is no dict is reported in the same way as one without the member. The reference
// points into `document`, which has to stay alive.
const Value& member(const Value& document, std::string_view key, const std::string& path) {
  const Value* found = document.is_dict() ? document.as_dict().find(key) : nullptr;
  if (found == nullptr) throw ValueError("store file '{}' has no \"{}\"", path, key);
  return *found;
}

// The sign is checked before the cast, since a negative number would turn into a huge count.
size_t count_member(const Value& value, std::string_view key, const std::string& path) {
  if (!value.is_int() || value.as_int() < 0) throw ValueError("store file '{}' has a bad \"{}\"", path, key);
  return static_cast<size_t>(value.as_int());
}

// mkdir makes one level and refuses a folder that is there already, so callers create parents
// first and only in a fresh place.
void make_folder(const std::string& path) {
  if (::mkdir(path.c_str(), 0777) != 0) throw os_error("create", path);
}

Value default_item(const DType& dtype) {
  switch (dtype.base()) {
    case DType::Base::FLOAT64: return 0.0;
    case DType::Base::INT64: return int64_t{0};
    case DType::Base::UNICODE: return "";
  }
  return None;
}

// A name that the format's reference library can give a row's field: an identifier
// (ASCII letters, digits and "_", not a digit first) that is not a keyword.
bool is_identifier(std::string_view name) {
  static constexpr std::string_view kKeywords[] = {
      "False", "None",   "True",    "and",      "as",   "assert", "async",  "await", "break",
      "class", "continue", "def",   "del",      "elif", "else",   "except", "finally", "for",
      "from",  "global", "if",      "import",   "in",   "is",     "lambda", "nonlocal", "not",
      "or",    "pass",   "raise",   "return",   "try",  "while",  "with",   "yield"};
  // The empty name is tested first because front() needs a character.
  if (name.empty() || std::isdigit(static_cast<unsigned char>(name.front()))) return false;
  for (char c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  }
  return std::find(std::begin(kKeywords), std::end(kKeywords), name) == std::end(kKeywords);
}

template <class T>
std::string pack_plain(const std::vector<T>& values) {
  std::string raw(values.size() * sizeof(T), '\0');
  // An empty vector may have a null data pointer, which memcpy must not be given. The bytes are
  // copied in the machine's own order, and the stored types are little-endian, so this relies on a
  // little-endian machine.
  if (!values.empty()) std::memcpy(raw.data(), values.data(), raw.size());
  return raw;
}

}  // namespace

DType DType::unicode(size_t chars) {
  // A width of 0 would make the row size 0, and row sizes are divided by throughout.
  if (chars == 0) throw ValueError("a text type needs at least one character");
  return DType(Base::UNICODE, chars);
}

DType DType::parse(std::string_view text) {
  if (text == "float64" || text == "<f8") return float64();
  if (text == "int64" || text == "<i8") return int64();
  // "<U8" is a text of 8 characters. The number has to reach the end of the text, so "<U8x" falls
  // through to the error.
  if (text.size() > 2 && text.substr(0, 2) == "<U") {
    size_t chars = 0;
    auto [end, error] = std::from_chars(text.data() + 2, text.data() + text.size(), chars);
    // The largest width whose item blosc still takes in one buffer.
    if (error == std::errc() && end == text.data() + text.size() && chars > 0 && chars <= (size_t{1} << 28)) {
      return unicode(chars);
    }
  }
  throw ValueError("unsupported element type '{}'", text);
}

std::string DType::text() const {
  switch (base_) {
    case Base::FLOAT64: return "float64";
    case Base::INT64: return "int64";
    case Base::UNICODE: return "<U" + std::to_string(chars_);
  }
  return {};
}

// A character is stored as a 4-byte code point, so "<U6" takes 24 bytes an item; the two number
// types take 8.
size_t DType::item_size() const { return base_ == Base::UNICODE ? 4 * chars_ : 8; }

// The unit given to the compressor for its shuffle: one code point for texts rather than the whole
// item.
size_t DType::typesize() const { return base_ == Base::UNICODE ? 4 : 8; }

Mode parse_mode(std::string_view letters) {
  if (letters == "r") return Mode::READ;
  if (letters == "a") return Mode::APPEND;
  throw ValueError("unsupported container mode '{}'", letters);
}

std::string pack_floats(const std::vector<double>& values) { return pack_plain(values); }

std::string pack_ints(const std::vector<int64_t>& values) { return pack_plain(values); }

// Lays each text into a fixed slot of `chars` code points, and the zero fill of the buffer pads
// the short ones. "IF" in a slot of 4 takes 16 bytes: 49 00 00 00, 46 00 00 00, then eight zeros.
std::string pack_texts(const std::vector<std::string>& texts, size_t chars) {
  std::string raw(texts.size() * chars * 4, '\0');
  for (size_t i = 0; i < texts.size(); ++i) {
    const std::string& text = texts[i];
    if (!is_valid_utf8(text)) throw ValueError("text {} is not valid UTF-8", i);
    char* out = raw.data() + i * chars * 4;
    size_t count = 0;
    for (size_t pos = 0; pos < text.size(); ++count) {
      // Tested before the write, so a text that is too long cannot run into the next slot.
      if (count == chars) throw ValueError("text {} is longer than {} characters", i, chars);
      uint32_t code = static_cast<uint32_t>(next_code_point(text, pos));
      // Written byte by byte, lowest first, so the stored order does not depend on the machine.
      for (int byte = 0; byte < 4; ++byte) out[count * 4 + byte] = static_cast<char>((code >> (8 * byte)) & 0xff);
    }
  }
  return raw;
}

// --- CArray -------------------------------------------------------------------------

CArray CArray::prepare(const std::string& rootdir, DType dtype, std::vector<size_t> row_shape, size_t raw_bytes,
                       const CreateOptions& options) {
  // Makes only the object and touches no file, so shapes, row sizes and chunk lengths that cannot
  // be stored are refused before a folder exists. `raw_bytes` serves for the whole-rows check
  // alone; the rows themselves come with fill.
  CArray array;
  array.rootdir_ = rootdir;
  array.dtype_ = dtype;
  array.row_shape_ = std::move(row_shape);
  array.cparams_ = options.cparams;
  array.mode_ = Mode::APPEND;
  for (size_t extent : array.row_shape_) {
    // Comparing with the limit divided by the extent tells whether the product would pass 32 bits
    // without computing it.
    if (extent == 0 || array.row_width_ > std::numeric_limits<uint32_t>::max() / extent) {
      throw ValueError("unsupported row shape for '{}'", rootdir);
    }
    array.row_width_ *= extent;
  }
  array.row_bytes_ = array.row_width_ * dtype.item_size();
  if (raw_bytes % array.row_bytes_ != 0) throw ValueError("data for '{}' is not a whole number of rows", rootdir);
  // Rows larger than the default chunk would give a length of 0, hence the floor of one row.
  array.chunklen_ =
      options.chunklen != 0 ? options.chunklen : std::max<size_t>(1, kDefaultChunkBytes / array.row_bytes_);
  // A whole chunk has to fit in one blosc buffer with its overhead. The division keeps the check
  // itself from overflowing on a huge chunk length.
  if (array.chunklen_ > (BLOSC_MAX_BUFFERSIZE - BLOSC_MAX_OVERHEAD) / array.row_bytes_) {
    throw ValueError("chunks of {} rows are too large for '{}'", array.chunklen_, rootdir);
  }
  return array;
}

// Writes a new array into the folder rootdir_, which must exist and be empty of these entries.
// meta/sizes comes last, through flush, and carray_build takes its presence as the sign that a
// create got to its end.
void CArray::fill(std::string_view raw, const CreateOptions& options) {
  make_folder(join(rootdir_, "meta"));
  make_folder(join(rootdir_, "data"));
  replace_file(join(rootdir_, "__attrs__"), "{}");
  write_storage(options.expectedlen != 0 ? options.expectedlen : std::max<size_t>(1, raw.size() / row_bytes_));
  append(raw);
  flush();
}

CArray CArray::create(const std::string& rootdir, DType dtype, std::vector<size_t> row_shape, std::string_view raw,
                      const CreateOptions& options) {
  CArray array = prepare(rootdir, dtype, std::move(row_shape), raw.size(), options);
  // Built beside its place and renamed into it: a create that is killed leaves no folder
  // at `rootdir`, and its temporary is removed by the next create.
  TemporaryFolder build(rootdir);
  // The array points at the temporary folder while it is filled and at its final place after the
  // commit. If fill throws, commit is not reached.
  array.rootdir_ = build.path();
  array.fill(raw, options);
  build.commit();
  array.rootdir_ = rootdir;
  return array;
}

CArray CArray::open(const std::string& rootdir, Mode mode) {
  CArray array;
  array.rootdir_ = rootdir;
  array.mode_ = mode;
  array.load_meta();
  return array;
}

// Reads the storage file first, since the checks on the sizes need the element type and the chunk
// length. The chunk files are looked at only after the row size and chunk length are known to be
// within bounds, because the later steps divide and allocate by them.
void CArray::load_meta() {
  std::string storage_path = join(rootdir_, "meta/storage");
  Value storage = read_json(storage_path);
  try {
    dtype_ = DType::parse(member(storage, "dtype", storage_path).as_str());
  } catch (const Error& error) {
    throw ValueError("store file '{}' has a bad \"dtype\": {}", storage_path, error.what());
  }
  chunklen_ = count_member(member(storage, "chunklen", storage_path), "chunklen", storage_path);
  // Without a "cparams" dict, and for each member missing from it, the values already in cparams_
  // stay.
  if (const Value* cparams = storage.as_dict().find("cparams"); cparams != nullptr && cparams->is_dict()) {
    Value clevel = cparams->get("clevel", cparams_.clevel);
    Value shuffle = cparams->get("shuffle", cparams_.shuffle);
    // The format's older versions wrote the shuffle as a flag: on is the byte shuffle.
    if (shuffle.is_bool()) shuffle = shuffle.as_bool() ? 1 : 0;
    Value cname = cparams->get("cname", cparams_.cname);
    if (!clevel.is_int() || !shuffle.is_int() || !cname.is_str()) {
      throw ValueError("store file '{}' has bad \"cparams\"", storage_path);
    }
    cparams_ = {static_cast<int>(clevel.as_int()), static_cast<int>(shuffle.as_int()), cname.as_str()};
  }

  std::string sizes_path = join(rootdir_, "meta/sizes");
  Value sizes = read_json(sizes_path);
  const Value& shape = member(sizes, "shape", sizes_path);
  if (!shape.is_list() || shape.as_list().empty()) throw ValueError("store file '{}' has a bad \"shape\"", sizes_path);
  // The first extent is the row count and the others the shape of one row: [250, 3, 4] means 250
  // rows of 12 items each.
  rows_ = count_member(shape.as_list().front(), "shape", sizes_path);
  row_shape_.clear();
  row_width_ = 1;
  for (size_t i = 1; i < shape.as_list().size(); ++i) {
    size_t extent = count_member(shape.as_list()[i], "shape", sizes_path);
    // An extent of 0 is refused because it would make the row size 0, a divisor just below.
    if (extent == 0 || row_width_ > std::numeric_limits<uint32_t>::max() / extent) {
      throw ValueError("store file '{}' has an unsupported \"shape\"", sizes_path);
    }
    row_shape_.push_back(extent);
    row_width_ *= extent;
  }
  row_bytes_ = row_width_ * dtype_.item_size();
  // Every read sizes its room as rows times row bytes: a count past that would wrap.
  if (rows_ > std::numeric_limits<size_t>::max() / row_bytes_) {
    throw ValueError("store file '{}' has an unsupported \"shape\"", sizes_path);
  }
  // A chunk length of 0 would be a division by zero in the next check, and one past the blosc
  // limit could not have been written as one buffer.
  if (chunklen_ == 0 || chunklen_ > (BLOSC_MAX_BUFFERSIZE - BLOSC_MAX_OVERHEAD) / row_bytes_) {
    throw ValueError("store file '{}' has an unsupported \"chunklen\"", storage_path);
  }
  // A row count that the chunk files do not reach is damage, found here rather than by a
  // read that asks for room the machine has not got.
  if (rows_ > 0 && !std::filesystem::exists(chunk_path((rows_ - 1) / chunklen_))) {
    throw ValueError("store file '{}' counts {} rows, which its chunk files do not hold", sizes_path, rows_);
  }
  check_chunk_sizes(sizes_path);
  // "cbytes" is the compressed size of all chunks together, and a file without it counts as 0.
  size_t cbytes = count_member(sizes.get("cbytes", int64_t{0}), "cbytes", sizes_path);
  load_leftover();
  // The leftover's share is taken out because write_sizes adds it back, and that share changes
  // with each flush. In read mode no leftover is loaded, so the full total stays here. A total
  // smaller than the leftover's share gives 0 rather than wrapping.
  full_cbytes_ = cbytes > leftover_cbytes_ ? cbytes - leftover_cbytes_ : 0;
}

// Compares the sizes in the headers of the first and last chunk files with the row count. Only the
// head of each file is read and nothing is decompressed, so opening a long array costs no more
// than opening a short one.
void CArray::check_chunk_sizes(const std::string& sizes_path) const {
  if (rows_ == 0) return;
  const size_t last = (rows_ - 1) / chunklen_;
  const size_t chunk_bytes = chunklen_ * row_bytes_;
  for (size_t index : {size_t{0}, last}) {
    std::string path = chunk_path(index);
    uint64_t file_size = 0;
    size_t raw = 0;
    try {
      std::string head = read_regular_file_head(path, blosc_chunk::kHeadBytes, file_size);
      raw = blosc_chunk::header_decoded_size(head, static_cast<size_t>(file_size), path);
    } catch (const Error&) {
      // The first chunk confirms the chunk length, which bounds every read: it must be
      // sound. A later one that is damaged bounds nothing and is refused by the read that
      // reaches it, the chunks before it staying readable.
      if (index != 0) continue;
      throw;
    }
    // A chunk that holds the last rows may hold more, up to a whole chunk: those of a
    // flush cut short before the sizes.
    size_t least = rows_in_chunk(index) * row_bytes_;
    // A full chunk must match exactly, the partial last one may hold more. With 250 rows of 8
    // bytes in chunks of 100, chunk 0 must hold 800 bytes and chunk 2 between 400 and 800.
    size_t most = index < full_chunks() ? least : chunk_bytes;
    if (raw < least || raw > most || raw % row_bytes_ != 0) {
      throw ValueError(
          "table '{}' does not match its chunk files: '{}' counts {} rows in chunks of {} rows of {} bytes, but "
          "chunk file '{}' holds {} bytes",
          rootdir_, sizes_path, rows_, chunklen_, row_bytes_, path, raw);
    }
    // With a single chunk both indexes are 0, and one look is enough.
    if (last == 0) break;
  }
}

// Brings the partial last chunk into memory, where append can extend it. In read mode leftover_
// stays empty, and that chunk is read through the cache like the others.
void CArray::load_leftover() {
  leftover_.clear();
  leftover_cbytes_ = 0;
  if (mode_ == Mode::APPEND && rows_ % chunklen_ != 0) {
    std::string path = chunk_path(full_chunks());
    std::string file = read_regular_file(path);
    size_t need = rows_in_chunk(full_chunks()) * row_bytes_;
    leftover_ = blosc_chunk::decode(file, need, chunklen_ * row_bytes_, row_bytes_, path);
    // The file may hold rows beyond the counted ones; left in place, they would come before the
    // next appended rows.
    leftover_.resize(need);
    // The same 16 bytes of each chunk file are left out of the count here, in keep_rows, in
    // write_full_chunk and in flush, so the totals agree.
    leftover_cbytes_ = file.size() - 16;
  }
}

// Shortens the array in memory only and never lengthens it. The files keep their extra rows until
// later writes replace them.
void CArray::keep_rows(size_t rows) {
  if (rows >= rows_) return;
  rows_ = rows;
  // A cached entry is as long as rows_ made its chunk at the time, so it cannot outlive a change
  // of the count.
  cache_.clear();
  load_leftover();
  // The full chunks that remain, as their files hold them.
  full_cbytes_ = 0;
  for (size_t index = 0; index < full_chunks(); ++index) {
    // A file whose size cannot be read adds nothing to the total and does not fail the call.
    std::error_code error;
    uintmax_t bytes = std::filesystem::file_size(chunk_path(index), error);
    if (!error && bytes > 16) full_cbytes_ += static_cast<size_t>(bytes) - 16;
  }
}

std::string CArray::chunk_path(size_t index) const { return rootdir_ + "/data/__" + std::to_string(index) + ".blp"; }

// For 250 rows in chunks of 100, chunks 0 and 1 have 100 rows and chunk 2 has 250 - 200 = 50. When
// the rows fill their chunks exactly, the index after the last gives 0.
size_t CArray::rows_in_chunk(size_t index) const {
  return index < full_chunks() ? chunklen_ : rows_ - full_chunks() * chunklen_;
}

// Only looks, and leaves the order of the cache as it is.
bool CArray::decoded(size_t index) const {
  return std::any_of(cache_.begin(), cache_.end(), [&](const Cached& entry) { return entry.index == index; });
}

std::string& CArray::chunk_file_buffer() {
  // One buffer per thread for the compressed bytes, kept from one chunk to the next: a
  // table read chunk by chunk then allocates nothing but the rows it keeps, and the buffer
  // is cleared only where a file is longer than any before it.
  thread_local std::string file;
  return file;
}

// Gives the decoded rows of one chunk, from leftover_, the cache or the file. The view owns
// nothing: it holds until a later call evicts the entry or an append changes the leftover, so
// callers copy out of it at once. Though const, a call reorders and trims the cache, and it takes
// no lock.
std::string_view CArray::chunk(size_t index) const {
  // In append mode the partial chunk is newer in memory than in its file, which lags until the
  // next flush.
  if (mode_ == Mode::APPEND && index == full_chunks()) return leftover_;
  for (size_t i = 0; i < cache_.size(); ++i) {
    if (cache_[i].index == index) {
      // Moves the entry found to the front and shifts those before it back by one, so the cache
      // stays ordered by last use: a hit on the third of A, B, C gives C, A, B.
      std::rotate(cache_.begin(), cache_.begin() + static_cast<std::ptrdiff_t>(i),
                  cache_.begin() + static_cast<std::ptrdiff_t>(i) + 1);
      return {cache_.front().rows.get(), cache_.front().bytes};
    }
  }
  std::string path = chunk_path(index);
  std::string& file = chunk_file_buffer();
  read_regular_file_into(path, file);
  size_t need = rows_in_chunk(index) * row_bytes_;
  // A leftover chunk may hold rows that a later, unfinished flush wrote: they are
  // not part of the array until the sizes say so.
  size_t most = index < full_chunks() ? need : chunklen_ * row_bytes_;
  blosc_chunk::Decoded rows = blosc_chunk::decode_shared(file, need, most, row_bytes_, path);
  // Counting starts with the new chunk, so it is kept even when it alone passes the budget. Older
  // entries stay, most recent first, while the sum fits: with chunks of 3 MiB and a budget of 8,
  // one older chunk stays (6) and the next would make 9.
  size_t kept = need;
  size_t keep = 0;
  while (keep < cache_.size() && kept + cache_[keep].bytes <= kCacheBudget) kept += cache_[keep++].bytes;
  cache_.resize(keep);
  // The entry is recorded with the counted length, which cuts off rows that the array does not
  // count.
  cache_.insert(cache_.begin(), Cached{index, std::move(rows.bytes), need});
  return {cache_.front().rows.get(), need};
}

// Decompresses a chunk straight into the caller's memory when all of it is wanted, which saves a
// copy and keeps long scans from pushing the cache out. False means that nothing was written to
// `out` and the caller has to go through chunk().
bool CArray::read_whole_chunk(size_t index, size_t first, size_t count, char* out) const {
  if (first != 0 || count != rows_in_chunk(index)) return false;
  // These rows are in leftover_, and the file may be behind.
  if (mode_ == Mode::APPEND && index == full_chunks()) return false;
  // Copying from the cache is cheaper than reading and decompressing again.
  if (decoded(index)) return false;
  std::string& file = chunk_file_buffer();
  std::string path = chunk_path(index);
  read_regular_file_into(path, file);
  // A leftover chunk may hold rows of an unfinished flush beyond the array's size: those
  // go through the cache, which trims them.
  if (index == full_chunks() && blosc_chunk::decoded_size(file, path) != count * row_bytes_) return false;
  blosc_chunk::decode_into(file, out, count * row_bytes_, path);
  return true;
}

// Splits the range at chunk borders. Rows 50 to 230 of 250 in chunks of 100 are 50 rows from chunk
// 0, all 100 of chunk 1 and 30 from chunk 2, and only chunk 1 can take the direct way. `end` is
// not included, and `out` needs room for (end - begin) * row_bytes_ bytes.
void CArray::read_raw(size_t begin, size_t end, char* out) const {
  if (begin > end || end > rows_) throw IndexError("rows {} to {} are out of bounds for size {}", begin, end, rows_);
  for (size_t row = begin; row < end;) {
    size_t index = row / chunklen_;
    size_t first = row - index * chunklen_;
    size_t count = std::min(end - row, rows_in_chunk(index) - first);
    if (!read_whole_chunk(index, first, count, out)) {
      std::memcpy(out, chunk(index).data() + first * row_bytes_, count * row_bytes_);
    }
    out += count * row_bytes_;
    row += count;
  }
}

std::string CArray::read_raw(size_t begin, size_t end) const {
  // Checked here too, ahead of the allocation: with begin above end the unsigned difference would
  // wrap to a huge size.
  if (begin > end || end > rows_) throw IndexError("rows {} to {} are out of bounds for size {}", begin, end, rows_);
  std::string raw((end - begin) * row_bytes_, '\0');
  read_raw(begin, end, raw.data());
  return raw;
}

// Finds the bytes of one item after checking type, row and column. The pointer leads into a
// decoded chunk and holds only as long as chunk()'s view does.
const char* CArray::item(size_t row, size_t column, DType::Base base) const {
  if (dtype_.base() != base) throw TypeError("'{}' holds items of type {}", rootdir_, dtype_.text());
  if (row >= rows_) throw IndexError("index {} is out of bounds for axis 0 with size {}", row, rows_);
  if (column >= row_width_) throw IndexError("index {} is out of bounds for axis 1 with size {}", column, row_width_);
  size_t index = row / chunklen_;
  // With chunks of 100 rows of 8 bytes, row 230 is in chunk 2 at byte 30 * 8 = 240.
  return chunk(index).data() + (row - index * chunklen_) * row_bytes_ + column * dtype_.item_size();
}

double CArray::float_at(size_t row, size_t column) const {
  double value;
  // Copied rather than read through a cast pointer, since the chunk's bytes are plain chars with
  // no promise of alignment for a double.
  std::memcpy(&value, item(row, column, DType::Base::FLOAT64), sizeof value);
  return value;
}

// Gives the first value of a chunk without decoding the rest, so a search over chunk starts need
// not fill the cache. None means that the single item could not be had this way, and the caller
// has to read the value by other means.
std::optional<double> CArray::chunk_first_float(size_t index) const {
  if (dtype_.base() != DType::Base::FLOAT64) throw TypeError("'{}' holds items of type {}", rootdir_, dtype_.text());
  const size_t row = index * chunklen_;
  if (row >= rows_) throw IndexError("index {} is out of bounds for axis 0 with size {}", row, rows_);
  // Rows already in memory are used first; for the leftover they are also the only current ones.
  if (decoded(index) || (mode_ == Mode::APPEND && index == full_chunks())) return float_at(row);
  std::string& file = chunk_file_buffer();
  const std::string path = chunk_path(index);
  read_regular_file_into(path, file);
  double value;
  if (!blosc_chunk::first_item(file, sizeof value, reinterpret_cast<char*>(&value), path)) return std::nullopt;
  return value;
}

int64_t CArray::int_at(size_t row, size_t column) const {
  int64_t value;
  std::memcpy(&value, item(row, column, DType::Base::INT64), sizeof value);
  return value;
}

std::string CArray::text_at(size_t row, size_t column) const {
  const char* raw = item(row, column, DType::Base::UNICODE);
  // Puts a code point together from its four bytes, highest last in the store, so the result is
  // the same on any machine.
  auto code_at = [raw](size_t i) {
    uint32_t code = 0;
    for (int byte = 3; byte >= 0; --byte) code = (code << 8) | static_cast<uint8_t>(raw[i * 4 + byte]);
    return code;
  };
  // Only the zero code points at the end pad the value; one before a character is part of it.
  size_t length = dtype_.chars();
  while (length > 0 && code_at(length - 1) == 0) --length;
  std::string text;
  for (size_t i = 0; i < length; ++i) {
    uint32_t code = code_at(i);
    // Surrogates and values above 0x10ffff have no UTF-8 form, so the store is taken as damaged.
    if (code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) {
      throw ValueError("'{}' holds an invalid character at row {}", rootdir_, row);
    }
    append_utf8(code, text);
  }
  return text;
}

std::vector<double> CArray::floats(size_t begin, size_t end) const {
  if (dtype_.base() != DType::Base::FLOAT64) throw TypeError("'{}' holds items of type {}", rootdir_, dtype_.text());
  // Checked before the vector is made, whose size comes from an unsigned difference.
  if (begin > end || end > rows_) throw IndexError("rows {} to {} are out of bounds for size {}", begin, end, rows_);
  std::vector<double> values((end - begin) * row_width_);
  read_floats(begin, end, values.data());
  return values;
}

// `out` needs room for (end - begin) * row_width_ doubles, as every item of each row is written.
void CArray::read_floats(size_t begin, size_t end, double* out) const {
  if (dtype_.base() != DType::Base::FLOAT64) throw TypeError("'{}' holds items of type {}", rootdir_, dtype_.text());
  read_raw(begin, end, reinterpret_cast<char*>(out));
}

std::vector<int64_t> CArray::ints(size_t begin, size_t end) const {
  if (dtype_.base() != DType::Base::INT64) throw TypeError("'{}' holds items of type {}", rootdir_, dtype_.text());
  if (begin > end || end > rows_) throw IndexError("rows {} to {} are out of bounds for size {}", begin, end, rows_);
  std::vector<int64_t> values((end - begin) * row_width_);
  read_raw(begin, end, reinterpret_cast<char*>(values.data()));
  return values;
}

std::vector<std::string> CArray::texts(size_t begin, size_t end) const {
  if (dtype_.base() != DType::Base::UNICODE) throw TypeError("'{}' holds items of type {}", rootdir_, dtype_.text());
  if (begin > end || end > rows_) throw IndexError("rows {} to {} are out of bounds for size {}", begin, end, rows_);
  std::vector<std::string> values;
  // Item by item through the cache, since each text has its own length once the padding is gone;
  // the result runs row by row, the columns of a row side by side.
  for (size_t row = begin; row < end; ++row) {
    for (size_t column = 0; column < row_width_; ++column) values.push_back(text_at(row, column));
  }
  return values;
}

// `rows` must be exactly one chunk. rows_ does not count the new rows yet, so the division names
// the chunk being completed: with 250 rows, 50 of them left over, and 50 more, it is 250 / 100 =
// 2.
void CArray::write_full_chunk(std::string_view rows) {
  size_t index = rows_ / chunklen_;
  std::string file = blosc_chunk::encode(rows, dtype_.typesize(), cparams_);
  // An earlier flush may have written this chunk as a partial one; the full chunk takes its place.
  replace_file(chunk_path(index), file);
  full_cbytes_ += file.size() - 16;
  cache_.clear();
}

// Adds whole rows, writing each chunk as it fills and keeping the rest in leftover_. The new rows
// count on disk only after flush, which writes the sizes.
void CArray::append(std::string_view raw) {
  if (mode_ != Mode::APPEND) throw ValueError("'{}' is open for reading only", rootdir_);
  if (raw.size() % row_bytes_ != 0) throw ValueError("data for '{}' is not a whole number of rows", rootdir_);
  while (!raw.empty()) {
    size_t held = leftover_.size() / row_bytes_;
    // With chunks of 100, 50 rows held and 180 coming in, the rounds take 50 (chunk full), 100 (a
    // chunk of its own) and 30 (held).
    size_t take = std::min(raw.size() / row_bytes_, chunklen_ - held);
    std::string_view piece = raw.substr(0, take * row_bytes_);
    if (held + take == chunklen_) {
      write_full_chunk(std::string(leftover_).append(piece));
      leftover_.clear();
      leftover_cbytes_ = 0;
    } else {
      leftover_.append(piece);
    }
    // Counted after the chunk is written, because write_full_chunk works out its file from the old
    // count.
    rows_ += take;
    raw.remove_prefix(piece.size());
  }
}

// Writes the partial chunk and then the sizes, in this order, so that the count on disk does not
// get ahead of the rows. leftover_ keeps its rows: a later append extends them, and the same file
// is then written again.
void CArray::flush() {
  if (mode_ != Mode::APPEND) return;
  if (!leftover_.empty()) {
    std::string file = blosc_chunk::encode(leftover_, dtype_.typesize(), cparams_);
    replace_file(chunk_path(full_chunks()), file);
    leftover_cbytes_ = file.size() - 16;
  }
  write_sizes();
}

// Written once, at creation, since appending changes neither type nor chunk length. "expectedlen"
// is kept in the file but load_meta does not read it.
void CArray::write_storage(size_t expectedlen) const {
  Value cparams = Value::dict(
      {{"clevel", cparams_.clevel}, {"shuffle", cparams_.shuffle}, {"cname", cparams_.cname}, {"quantize", 0}});
  Value storage = Value::dict({{"dtype", dtype_.text()},
                               {"cparams", cparams},
                               {"chunklen", static_cast<int64_t>(chunklen_)},
                               {"expectedlen", static_cast<int64_t>(expectedlen)},
                               {"dflt", default_item(dtype_)}});
  replace_file(join(rootdir_, "meta/storage"), json_dumps(storage) + "\n");
}

void CArray::write_sizes() const {
  List shape{static_cast<int64_t>(rows_)};
  for (size_t extent : row_shape_) shape.push_back(static_cast<int64_t>(extent));
  Value sizes = Value::dict({{"shape", Value(std::move(shape))},
                             {"nbytes", static_cast<int64_t>(rows_ * row_bytes_)},
                             {"cbytes", static_cast<int64_t>(full_cbytes_ + leftover_cbytes_)}});
  replace_file(join(rootdir_, "meta/sizes"), json_dumps(sizes) + "\n");
}

// --- CTable -------------------------------------------------------------------------

CTable CTable::create(const std::string& rootdir, const std::vector<ColumnData>& columns,
                      const CreateOptions& options) {
  // All columns are checked, and each is prepared, before the first folder is made, so a bad
  // argument leaves nothing on the disk.
  if (columns.empty()) throw ValueError("a table needs at least one column");
  List names;
  for (const ColumnData& column : columns) {
    if (!is_identifier(column.name)) {
      throw ValueError("'{}' cannot name a column: a column's name is an identifier (letters, digits and \"_\", "
                       "not a digit first) and no keyword",
                       column.name);
    }
    for (const Value& seen : names) {
      if (seen.as_str() == column.name) throw ValueError("column '{}' is given twice", column.name);
    }
    // Compared in rows, not bytes, as the items differ in width: 80 bytes of float64 and 240 bytes
    // of "<U6" are both 10 rows.
    if (column.raw.size() % column.dtype.item_size() != 0 ||
        column.raw.size() / column.dtype.item_size() !=
            columns.front().raw.size() / columns.front().dtype.item_size()) {
      throw ValueError("column '{}' does not hold the rows of the others", column.name);
    }
    names.push_back(column.name);
  }
  CTable table;
  table.rootdir_ = rootdir;
  for (const ColumnData& column : columns) {
    table.names_.push_back(column.name);
    table.columns_.push_back(CArray::prepare(join(rootdir, column.name), column.dtype, {}, column.raw.size(), options));
  }
  // Built beside its place and renamed into it, as a carray is.
  TemporaryFolder build(rootdir);
  // The names are written before any column, so is_unfinished_create can tell which columns a
  // stopped create still had to make.
  replace_file(join(build.path(), std::string(kRootdirs)), json_dumps(Value::dict({{"names", Value(names)}})) + "\n");
  replace_file(join(build.path(), "__attrs__"), "{}");
  for (size_t i = 0; i < columns.size(); ++i) {
    CArray& column = table.columns_[i];
    column.rootdir_ = join(build.path(), columns[i].name);
    make_folder(column.rootdir_);
    column.fill(columns[i].raw, options);
  }
  build.commit();
  for (size_t i = 0; i < columns.size(); ++i) table.columns_[i].rootdir_ = join(rootdir, columns[i].name);
  return table;
}

CTable CTable::open(const std::string& rootdir, Mode mode) {
  std::string path = join(rootdir, std::string(kRootdirs));
  Value rootdirs = read_json(path);
  const Value& names = member(rootdirs, "names", path);
  if (!names.is_list()) throw ValueError("store file '{}' has a bad \"names\"", path);
  CTable table;
  table.rootdir_ = rootdir;
  // A name given twice would read one column in the other's place.
  if (names.as_list().empty()) throw ValueError("store file '{}' names no columns", path);
  for (const Value& name : names.as_list()) {
    // Each name becomes part of a path, and a plain one cannot lead out of the table's folder.
    if (!name.is_str() || !host::is_plain_name(name.as_str()))
      throw ValueError("store file '{}' has a bad \"names\"", path);
    if (std::find(table.names_.begin(), table.names_.end(), name.as_str()) != table.names_.end())
      throw ValueError("store file '{}' names the column '{}' twice", path, name.as_str());
    table.names_.push_back(name.as_str());
    table.columns_.push_back(CArray::open(join(rootdir, name.as_str()), mode));
    if (table.columns_.back().ndim() != 1) {
      throw ValueError("column '{}' of '{}' does not match the other columns", name.as_str(), rootdir);
    }
  }
  // An append whose flush stopped between two columns (a writer killed, a full disk)
  // leaves some columns counting its rows and the others not: the table holds the rows
  // that every column counts, and the next append writes over the rest.
  size_t rows = table.columns_.front().size();
  for (const CArray& column : table.columns_) rows = std::min(rows, column.size());
  // With columns of 250 and 300 rows, the longer one is cut to 250. In append mode and chunks of
  // 100 it then takes 50 rows of its chunk 2 as leftover, and the next append continues from
  // there.
  for (CArray& column : table.columns_) column.keep_rows(rows);
  return table;
}

const CArray& CTable::column(std::string_view name) const {
  for (size_t i = 0; i < names_.size(); ++i) {
    if (names_[i] == name) return columns_[i];
  }
  throw KeyError("'{}'", name);
}

// Takes the columns in the order of names_, each packed as its type is stored.
void CTable::append(const std::vector<std::string>& raw_columns) {
  if (raw_columns.size() != columns_.size()) {
    throw ValueError("{} columns given for a table of {}", raw_columns.size(), columns_.size());
  }
  // All columns are checked before the first is changed, so a refused call leaves them equally
  // long.
  for (size_t i = 0; i < columns_.size(); ++i) {
    size_t item = columns_[i].row_bytes();
    if (raw_columns[i].size() % item != 0 ||
        raw_columns[i].size() / item != raw_columns[0].size() / columns_[0].row_bytes()) {
      throw ValueError("column '{}' does not hold the rows of the others", names_[i]);
    }
  }
  for (size_t i = 0; i < columns_.size(); ++i) columns_[i].append(raw_columns[i]);
}

void CTable::flush() {
  // The first column last, its sizes last of all: a reader that takes the first column's
  // row count for the table's (as the format's reference library does) never finds a
  // column shorter than that, whenever the flush stops.
  for (size_t i = 1; i < columns_.size(); ++i) columns_[i].flush();
  if (!columns_.empty()) columns_.front().flush();
}

namespace {

// FINISHED has the sizes file, UNFINISHED holds nothing but what a create makes and no sizes yet,
// and FOREIGN holds something else or cannot be listed.
enum class Build { FINISHED, UNFINISHED, FOREIGN };

// lstat does not follow links, so a symbolic link to a folder does not pass for a folder, and a
// missing entry gives false.
bool entry_is(const std::string& path, mode_t type) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0 && (info.st_mode & S_IFMT) == type;
}

// The entries of `folder` but its temporaries; false when it cannot be listed.
bool entries_of(const std::string& folder, std::vector<std::string>& names) {
  names.clear();
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    std::string name = entry.path().filename().string();
    if (!is_temporary_name(name)) names.push_back(std::move(name));
  }
  return !error;
}

// Two underscores, at least one digit, then ".blp". In "__12.blp" the first character from
// position 2 that is no digit is at 4, which is 8 - 4; "__.blp" has only 6 characters and is
// refused.
bool is_chunk_name(const std::string& name) {
  return name.size() > 6 && name.compare(0, 2, "__") == 0 && name.compare(name.size() - 4, 4, ".blp") == 0 &&
         name.find_first_not_of("0123456789", 2) == name.size() - 4;
}

// How far a create got with the carray folder `folder`, from the files it holds.
Build carray_build(const std::string& folder) {
  std::vector<std::string> names;
  if (!entries_of(folder, names)) return Build::FOREIGN;
  // One entry of an unexpected name or kind is enough to make the folder foreign.
  for (const std::string& name : names) {
    bool known = (name == "__attrs__" && entry_is(join(folder, name), S_IFREG)) ||
                 ((name == "meta" || name == "data") && entry_is(join(folder, name), S_IFDIR));
    if (!known) return Build::FOREIGN;
  }
  std::vector<std::string> inner;
  bool sized = false;
  // "meta" and "data" may be missing, since a create can stop before making them; an empty folder
  // thus counts as unfinished.
  if (entry_is(join(folder, "meta"), S_IFDIR)) {
    if (!entries_of(join(folder, "meta"), inner)) return Build::FOREIGN;
    for (const std::string& name : inner) {
      if ((name != "storage" && name != "sizes") || !entry_is(join(folder, "meta/" + name), S_IFREG)) {
        return Build::FOREIGN;
      }
      sized = sized || name == "sizes";
    }
  }
  if (entry_is(join(folder, "data"), S_IFDIR)) {
    if (!entries_of(join(folder, "data"), inner)) return Build::FOREIGN;
    for (const std::string& name : inner) {
      if (!is_chunk_name(name) || !entry_is(join(folder, "data/" + name), S_IFREG)) return Build::FOREIGN;
    }
  }
  return sized ? Build::FINISHED : Build::UNFINISHED;
}

}  // namespace

// Tells whether `rootdir` is what a create that stopped half-way leaves behind. It only looks and
// changes nothing, and anything it cannot read or does not recognise gives false.
bool is_unfinished_create(const std::string& rootdir) {
  if (!entry_is(rootdir, S_IFDIR)) return false;
  const std::string rootdirs = join(rootdir, std::string(kRootdirs));
  // Without the list of names the folder can only be a single array.
  if (!entry_is(rootdirs, S_IFREG)) return carray_build(rootdir) == Build::UNFINISHED;
  std::vector<std::string> names;
  try {
    const Value listed = read_json(rootdirs);
    for (const Value& name : member(listed, "names", rootdirs).as_list()) {
      if (!is_plain_name(name.as_str())) return false;
      names.push_back(name.as_str());
    }
  } catch (const Error&) {
    // A list that cannot be read does not show which columns belong to the table, so the folder is
    // not claimed.
    return false;
  }
  std::vector<std::string> present;
  if (names.empty() || !entries_of(rootdir, present)) return false;
  // Besides the table's own two files, only entries named as columns may be there.
  for (const std::string& name : present) {
    if (name != kRootdirs && name != "__attrs__" && std::find(names.begin(), names.end(), name) == names.end()) {
      return false;
    }
  }
  // The columns were made one after the other: finished ones, then at most one begun.
  bool stopped = false;
  for (const std::string& name : names) {
    const std::string column = join(rootdir, name);
    // Nothing may exist after the point where the create stopped. For the names A, B, C: A
    // finished, B begun and C missing gives true, while A finished, B missing and C present gives
    // false.
    if (stopped) {
      struct stat info;
      if (::lstat(column.c_str(), &info) == 0) return false;
      continue;
    }
    if (!entry_is(column, S_IFDIR)) {
      struct stat info;
      // Something other than a folder stands in the column's place, which a create does not make.
      if (::lstat(column.c_str(), &info) == 0) return false;
      stopped = true;
      continue;
    }
    Build build = carray_build(column);
    if (build == Build::FOREIGN) return false;
    stopped = build == Build::UNFINISHED;
  }
  // Still false when every column is finished: such a table is complete.
  return stopped;
}

// The presence of the names file decides between table and array. The folder itself is tested
// first, so a missing path fails as such and not as an array without its storage file.
Container open_container(const std::string& rootdir, Mode mode) {
  struct stat info;
  if (::stat(rootdir.c_str(), &info) != 0) throw os_error("open", rootdir);
  if (::stat(join(rootdir, std::string(kRootdirs)).c_str(), &info) == 0) return CTable::open(rootdir, mode);
  return CArray::open(rootdir, mode);
}

}  // namespace host::bcolz

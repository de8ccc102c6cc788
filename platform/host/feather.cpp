/*
 * Writes a Frame as an Arrow IPC file and reads such files back. Writing puts all columns, with
 * any index that is not a range as the last one, into a single uncompressed record batch; the body
 * is gathered first, because the batch message lists its offsets. Reading starts from the footer
 * at the file's end, then takes each batch in turn, checking bounds, decompressing buffers and
 * appending cells to one accumulator per column. Columns and index are made only after the last
 * batch, the index being chosen by the pandas metadata kept in the schema.
 */
#include "host/feather.hpp"

#include <flatbuffers/flatbuffers.h>
#include <lz4frame.h>
#include <zstd.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "arrow_format_generated.h"
#include "host/error.hpp"
#include "host/file.hpp"
#include "host/json.hpp"
#include "host/utf8.hpp"
#include "host/value.hpp"

namespace host::feather {
namespace {

namespace fb = host::arrow_format;

// Stands at both ends of the file: padded to eight bytes at the head, bare at the tail.
constexpr std::string_view kMagic = "ARROW1";
constexpr uint32_t kContinuation = 0xffffffff;
// A decompressed buffer larger than this is refused rather than allocated.
constexpr int64_t kMaxBuffer = int64_t{1} << 31;
// What a read may allocate beyond what the file holds (its decompressed buffers and the
// cells of its columns of nulls, which take no bytes in the file) is refused past this,
// before it is allocated: a file of a few hundred bytes cannot claim gigabytes.
constexpr uint64_t kMaxUnbacked = uint64_t{1} << 30;
// The nanosecond count that marks a missing time in a Timestamp; it is written as a null, and a
// null is read back as it.
constexpr int64_t kNotATime = std::numeric_limits<int64_t>::min();

// --- writing ------------------------------------------------------------------------

void pad8(std::string& out) { out.append((8 - out.size() % 8) % 8, '\0'); }

// Copies the value in the machine's own byte order. The schema declares little-endian data, so
// this relies on a little-endian host.
template <class T>
void append_scalar(std::string& out, T value) {
  out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// The body of the record batch while it grows. Buffers and nodes must be added in the order of the
// schema's fields, since a reader matches them by position alone.
struct Body {
  std::string bytes;
  std::vector<fb::Buffer> buffers;
  std::vector<fb::FieldNode> nodes;

  void add(std::string_view data) {
    // The recorded length leaves out the padding, and the offset is a multiple of 8 because every
    // earlier add ended padded: after a first buffer of 5 bytes the next starts at 8.
    buffers.emplace_back(static_cast<int64_t>(bytes.size()), static_cast<int64_t>(data.size()));
    bytes.append(data);
    pad8(bytes);
  }
};

// Packs the flags with the lowest bit first, as Arrow lays them out and as bit() reads them: flag
// 10 is bit 2 of byte 1.
std::string bitmap(const std::vector<bool>& bits) {
  std::string out((bits.size() + 7) / 8, '\0');
  for (size_t i = 0; i < bits.size(); ++i) {
    if (bits[i]) out[i / 8] = static_cast<char>(out[i / 8] | (1 << (i % 8)));
  }
  return out;
}

// Needs elements that lie one after another in memory; vector<bool> does not offer that and goes
// through bitmap instead.
template <class T>
std::string plain_bytes(const std::vector<T>& values) {
  return std::string(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(T));
}

// One column to write: its field name, its pandas type names and its data.
struct OutColumn {
  std::string name;
  // Borrowed: the frame's column, or the index data made in write(), must outlive this entry.
  const ColumnData* data;
};

// Adds the buffers of one column in Arrow's order, which is validity, then offsets for texts, then
// the data, and after them one node with the row and null counts. A validity buffer that is not
// needed is still added empty, because leaving it out would shift every later buffer to the wrong
// column.
void add_column_body(Body& body, const ColumnData& data) {
  size_t length = std::visit([](const auto& values) { return values.size(); }, data);
  int64_t nulls = 0;
  if (const auto* texts = std::get_if<std::vector<TextCell>>(&data)) {
    std::vector<bool> valid;
    // There is one more offset than there are cells: "ab", a missing cell and "c" give 0, 2, 2, 3.
    // A missing cell is thus an empty span, told apart from an empty text only by the bitmap.
    std::vector<int32_t> offsets{0};
    std::string chars;
    for (const TextCell& cell : *texts) {
      valid.push_back(cell.has_value());
      nulls += cell.has_value() ? 0 : 1;
      if (cell) chars += *cell;
      // The offsets are signed 32-bit numbers, so the total is checked before it is narrowed.
      if (chars.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
        throw ValueError("a text column is too large for a Feather file");
      }
      offsets.push_back(static_cast<int32_t>(chars.size()));
    }
    // The bitmap may be empty when the null count is 0, which tells readers that every cell is
    // present.
    body.add(nulls > 0 ? bitmap(valid) : std::string());
    body.add(plain_bytes(offsets));
    body.add(chars);
  } else if (const auto* times = std::get_if<std::vector<Timestamp>>(&data)) {
    std::vector<bool> valid;
    std::vector<int64_t> ns;
    for (Timestamp time : *times) {
      valid.push_back(time.ns() != kNotATime);
      nulls += time.ns() == kNotATime ? 1 : 0;
      // The 0 is only a filler; the bitmap is what marks the cell as missing.
      ns.push_back(time.ns() == kNotATime ? 0 : time.ns());
    }
    body.add(nulls > 0 ? bitmap(valid) : std::string());
    body.add(plain_bytes(ns));
  } else if (const auto* bools = std::get_if<std::vector<bool>>(&data)) {
    body.add("");
    body.add(bitmap(*bools));
  } else if (const auto* floats = std::get_if<std::vector<double>>(&data)) {
    // A NaN goes out as an ordinary value and not as a null, so the null count stays 0.
    body.add("");
    body.add(plain_bytes(*floats));
  } else {
    body.add("");
    // The last alternative: std::get throws here for a type that has no branch above.
    body.add(plain_bytes(std::get<std::vector<int64_t>>(data)));
  }
  body.nodes.emplace_back(static_cast<int64_t>(length), nulls);
}

flatbuffers::Offset<fb::Field> build_field(flatbuffers::FlatBufferBuilder& b, const OutColumn& column) {
  fb::Type type;
  flatbuffers::Offset<void> detail;
  // The cast holds only while ColumnType lists the types in the same order as the alternatives of
  // ColumnData; pandas_types relies on the same match.
  switch (static_cast<ColumnType>(column.data->index())) {
    case ColumnType::Float64:
      type = fb::Type::FloatingPoint;
      detail = fb::CreateFloatingPoint(b, fb::Precision::DOUBLE).Union();
      break;
    case ColumnType::Int64:
      type = fb::Type::Int;
      detail = fb::CreateInt(b, 64, true).Union();
      break;
    case ColumnType::Bool:
      type = fb::Type::Bool;
      detail = fb::CreateBool(b).Union();
      break;
    case ColumnType::Text:
      type = fb::Type::Utf8;
      detail = fb::CreateUtf8(b).Union();
      break;
    case ColumnType::DateTime:
      type = fb::Type::Timestamp;
      detail = fb::CreateTimestamp(b, fb::TimeUnit::NANOSECOND).Union();
      break;
  }
  auto children = b.CreateVector(std::vector<flatbuffers::Offset<fb::Field>>{});
  return fb::CreateField(b, b.CreateString(column.name), true, type, detail, 0, children);
}

// The pandas types of a column: its "pandas_type" and "numpy_type".
std::pair<std::string, std::string> pandas_types(const ColumnData& data) {
  // Text is "unicode" to pandas but "object" to numpy, whose text columns hold object references.
  switch (static_cast<ColumnType>(data.index())) {
    case ColumnType::Float64: return {"float64", "float64"};
    case ColumnType::Int64: return {"int64", "int64"};
    case ColumnType::Bool: return {"bool", "bool"};
    case ColumnType::Text: return {"unicode", "object"};
    case ColumnType::DateTime: return {"datetime", "datetime64[ns]"};
  }
  return {};
}

Value optional_text(const std::optional<std::string>& text) { return text ? Value(*text) : Value(None); }

// Builds the JSON that pandas looks for in the schema, telling which field is the index and what
// each column was. With index_column set, the index must be the last entry of columns; without it,
// the frame's labels must be a range, or std::get throws.
std::string pandas_metadata(const Frame& frame, const std::vector<OutColumn>& columns, bool index_column) {
  List described;
  for (size_t i = 0; i < columns.size(); ++i) {
    bool is_index = index_column && i + 1 == columns.size();
    auto [pandas_type, numpy_type] = pandas_types(*columns[i].data);
    // For the index, "name" is its true name, or null when it has none, while "field_name" is the
    // name its column is stored under.
    Value name = is_index ? optional_text(frame.index().name()) : Value(columns[i].name);
    described.push_back(Value::dict({{"name", name},
                                     {"field_name", columns[i].name},
                                     {"pandas_type", pandas_type},
                                     {"numpy_type", numpy_type},
                                     {"metadata", None}}));
  }
  Value index_columns;
  if (index_column) {
    index_columns = Value::list({columns.back().name});
  } else {
    const auto& range = std::get<Index::Range>(frame.index().labels());
    // A range takes no column in the file: the labels 0 to 99 are held as start 0, stop 100, step
    // 1.
    index_columns = Value::list({Value::dict({{"kind", "range"},
                                              {"name", optional_text(frame.index().name())},
                                              {"start", range.start},
                                              {"stop", range.stop},
                                              {"step", range.step}})});
  }
  // The frame's column labels count as an index of their own in pandas; this describes them as
  // unnamed texts.
  Value column_indexes = Value::list({Value::dict({{"name", None},
                                                   {"field_name", None},
                                                   {"pandas_type", "unicode"},
                                                   {"numpy_type", "object"},
                                                   {"metadata", Value::dict({{"encoding", "UTF-8"}})}})});
  return json_dumps(Value::dict({{"index_columns", index_columns},
                                 {"column_indexes", column_indexes},
                                 {"columns", Value(std::move(described))}}));
}

// Called once for the head and once for the footer, each time with its own builder, since
// flatbuffer offsets are valid only in the builder that made them.
flatbuffers::Offset<fb::Schema> build_schema(flatbuffers::FlatBufferBuilder& b, const std::vector<OutColumn>& columns,
                                             const std::string& metadata) {
  std::vector<flatbuffers::Offset<fb::Field>> fields;
  for (const OutColumn& column : columns) fields.push_back(build_field(b, column));
  auto pandas = fb::CreateKeyValue(b, b.CreateString("pandas"), b.CreateString(metadata));
  return fb::CreateSchema(b, fb::Endianness::Little, b.CreateVector(fields), b.CreateVector(std::vector{pandas}));
}

// Appends one framed message and gives its framed length.
int32_t append_message(std::string& out, const flatbuffers::FlatBufferBuilder& b) {
  size_t size = b.GetSize();
  // Rounds the message with its 8-byte prefix up to a multiple of 8, then takes the prefix off
  // again: 100 bytes become 104, and the whole frame 112.
  size_t padded = (size + 8 + 7) / 8 * 8 - 8;
  append_scalar(out, kContinuation);
  append_scalar(out, static_cast<int32_t>(padded));
  out.append(reinterpret_cast<const char*>(b.GetBufferPointer()), size);
  out.append(padded - size, '\0');
  // Counts the prefix too, unlike the length stored in the frame, because the footer's block
  // measures the message from its prefix to the start of the body.
  return static_cast<int32_t>(padded + 8);
}

// Copies the labels into column form so that the index can be written like any column. A range
// matches no branch and makes std::get throw, so write() calls this only for other kinds.
Index::Labels index_as_column_data(const Index& index, ColumnData& data) {
  const Index::Labels& labels = index.labels();
  if (const auto* ints = std::get_if<std::vector<int64_t>>(&labels)) {
    data = *ints;
  } else if (const auto* texts = std::get_if<std::vector<std::string>>(&labels)) {
    data = std::vector<TextCell>(texts->begin(), texts->end());
  } else {
    data = std::get<std::vector<Timestamp>>(labels);
  }
  return labels;
}

// --- reading ------------------------------------------------------------------------

// A flatbuffer copied to memory aligned for its scalars, then verified.
class Aligned {
 public:
  // Storage in 64-bit words gives the 8-byte alignment: 13 bytes take two words, while size_ stays
  // 13 so that the verifier does not count the filler.
  explicit Aligned(std::string_view bytes) : words_((bytes.size() + 7) / 8) {
    if (!bytes.empty()) std::memcpy(words_.data(), bytes.data(), bytes.size());
    size_ = bytes.size();
  }
  const uint8_t* data() const { return reinterpret_cast<const uint8_t*>(words_.data()); }
  size_t size() const { return size_; }

 private:
  std::vector<uint64_t> words_;
  size_t size_;
};

// Copies the bytes out, so the position need not be aligned. Nothing is checked here: the caller
// must know that the whole value lies inside bytes.
template <class T>
T read_scalar(std::string_view bytes, size_t at) {
  T value;
  std::memcpy(&value, bytes.data() + at, sizeof value);
  return value;
}

// The types as the file stores them, which are not those of the frame: a column of nulls becomes a
// text column, and integers with gaps become floats.
enum class Kind { INT, FLOAT, BOOL, UTF8, TIMESTAMP, NUL };

struct FieldSpec {
  std::string name;
  Kind kind;
  int bit_width = 64;
  bool is_signed = true;
  // What one stored time unit is worth, such as 1000000 for milliseconds; it has a meaning for
  // timestamps only.
  int64_t ns_per_unit = 1;
};

// The cells of one column, gathered over all batches. Only the vectors its kind uses are filled;
// the flags in valid serve integers alone, since the other kinds either mark a missing cell in the
// value itself or refuse it.
struct Accumulated {
  std::vector<double> floats;
  std::vector<int64_t> ints;
  std::vector<bool> valid;
  std::vector<bool> bools;
  std::vector<TextCell> texts;
  std::vector<Timestamp> times;
};

// Reads one file, once. The schema fills fields_ and sizes columns_ before any batch is read, and
// the same position in both means the same column. The file's bytes and the path are borrowed and
// must outlive the reader.
class Reader {
 public:
  Reader(std::string_view file, const std::string& path) : file_(file), path_(path) {}

  Frame run();

 private:
  [[noreturn]] void fail(std::string_view what) const {
    throw ValueError("'{}' is not a readable Feather file: {}", path_, what);
  }
  // Counts `bytes` that the read allocates beyond the file's own, refusing the file when
  // they pass kMaxUnbacked.
  void charge(uint64_t bytes);
  FieldSpec field_spec(const fb::Field* field) const;
  int64_t integer_at(std::string_view data, size_t i, const FieldSpec& spec) const;
  void read_schema(const fb::Schema* schema);
  void read_batch(const fb::Block* block);
  // `most`: the most bytes the buffer can need decompressed, which a claimed size may
  // pass only by the writer's padding.
  std::string buffer(std::string_view body, const fb::Buffer* buffer, const fb::BodyCompression* compression,
                     uint64_t most);
  // The most bytes buffer `b` of field `kind` can need in a batch of rows_ rows, given the
  // buffers before it.
  uint64_t most_needed(Kind kind, size_t b, const std::vector<std::string>& before) const;
  void read_field(size_t index, const fb::FieldNode* node, const std::vector<std::string>& buffers);
  Frame build() const;

  std::string_view file_;
  const std::string& path_;
  std::vector<FieldSpec> fields_;
  std::vector<Accumulated> columns_;
  // The JSON text under the schema's "pandas" key, empty when the file has none.
  std::string pandas_;
  // The rows of the batch being read, not of the file; run() adds them up.
  int64_t rows_ = 0;
  // The sum charged so far over all batches, never above kMaxUnbacked.
  uint64_t unbacked_ = 0;
};

void Reader::charge(uint64_t bytes) {
  // Compared with what is left of the allowance instead of being added first, so a huge claim
  // cannot wrap the sum around.
  if (bytes > kMaxUnbacked - unbacked_) fail("it decodes to more than 1 GiB beyond its own size");
  unbacked_ += bytes;
}

// Translates a schema field into what the batch reader needs. A supported type returns from within
// its case; leaving the switch by a break means the type is refused at the end.
FieldSpec Reader::field_spec(const fb::Field* field) const {
  FieldSpec spec;
  if (field->name() != nullptr) spec.name = field->name()->str();
  // The writer takes only UTF-8 names, as the host runtime decodes them.
  if (!is_valid_utf8(spec.name)) fail("a column name is not valid UTF-8");
  const std::string unsupported = fmt::format("column '{}' has an unsupported type", spec.name);
  // Dictionary fields hold positions in a separate table, and nested fields spread over child
  // columns; neither fits one flat column.
  if (field->dictionary() != nullptr || (field->children() != nullptr && field->children()->size() != 0)) {
    fail(unsupported);
  }
  // A type named by the union but absent from the file is no type.
  switch (field->type_type()) {
    case fb::Type::Int: {
      const fb::Int* type = field->type_as_Int();
      if (type == nullptr) break;
      spec.kind = Kind::INT;
      spec.bit_width = type->bitWidth();
      spec.is_signed = type->is_signed();
      if (spec.bit_width != 8 && spec.bit_width != 16 && spec.bit_width != 32 && spec.bit_width != 64) break;
      return spec;
    }
    case fb::Type::FloatingPoint: {
      const fb::FloatingPoint* type = field->type_as_FloatingPoint();
      if (type == nullptr || type->precision() == fb::Precision::HALF) break;
      spec.kind = Kind::FLOAT;
      spec.bit_width = type->precision() == fb::Precision::SINGLE ? 32 : 64;
      return spec;
    }
    case fb::Type::Bool: spec.kind = Kind::BOOL; return spec;
    case fb::Type::Utf8: spec.kind = Kind::UTF8; return spec;
    case fb::Type::Null: spec.kind = Kind::NUL; return spec;
    case fb::Type::Timestamp: {
      // Indexed by Arrow's time units in their order, from seconds to nanoseconds, so the unit is
      // checked against the table's size before the lookup.
      static constexpr int64_t kScale[] = {1'000'000'000, 1'000'000, 1'000, 1};
      const fb::Timestamp* type = field->type_as_Timestamp();
      if (type == nullptr) break;
      auto unit = static_cast<size_t>(type->unit());
      if (unit >= std::size(kScale)) break;
      spec.kind = Kind::TIMESTAMP;
      spec.ns_per_unit = kScale[unit];
      return spec;
    }
    default: break;
  }
  fail(unsupported);
}

void Reader::read_schema(const fb::Schema* schema) {
  if (schema == nullptr || schema->fields() == nullptr) fail("no schema");
  // The scalars are copied without swapping bytes, so big-endian values would come out wrong.
  if (schema->endianness() != fb::Endianness::Little) fail("big-endian data");
  for (const fb::Field* field : *schema->fields()) fields_.push_back(field_spec(field));
  columns_.resize(fields_.size());
  if (schema->custom_metadata() != nullptr) {
    for (const fb::KeyValue* entry : *schema->custom_metadata()) {
      if (entry->key() != nullptr && entry->key()->str() == "pandas" && entry->value() != nullptr) {
        pandas_ = entry->value()->str();
      }
    }
  }
}

// Gives the bytes of one buffer, decompressed when the batch is compressed. A compressed buffer
// starts with its raw size as 8 bytes, followed by the codec's own data.
std::string Reader::buffer(std::string_view body, const fb::Buffer* buffer, const fb::BodyCompression* compression,
                           uint64_t most) {
  // The length is compared with what remains after the offset, so no sum of two claimed numbers
  // can overflow; the offset has to be checked first for that remainder to make sense.
  if (buffer->offset() < 0 || buffer->length() < 0 || static_cast<uint64_t>(buffer->offset()) > body.size() ||
      static_cast<uint64_t>(buffer->length()) > body.size() - static_cast<uint64_t>(buffer->offset())) {
    fail("a buffer lies outside its record batch");
  }
  std::string_view bytes = body.substr(static_cast<size_t>(buffer->offset()), static_cast<size_t>(buffer->length()));
  // An empty buffer has no size prefix even in a compressed batch, so it must leave before the
  // prefix is read.
  if (compression == nullptr || bytes.empty()) return std::string(bytes);
  if (compression->method() != fb::BodyCompressionMethod::BUFFER) fail("an unknown compression method");
  if (compression->codec() != fb::CompressionType::ZSTD && compression->codec() != fb::CompressionType::LZ4_FRAME) {
    fail("an unknown compression codec");
  }
  if (bytes.size() < 8) fail("a compressed buffer is truncated");
  int64_t raw_size = read_scalar<int64_t>(bytes, 0);
  bytes.remove_prefix(8);
  // A raw size of -1 marks a buffer stored uncompressed inside a compressed batch. Its bytes are
  // in the file already, so nothing is charged.
  if (raw_size == -1) return std::string(bytes);
  // Writers pad a buffer to 64 bytes at most; a larger claim is refused before anything
  // is allocated for it.
  constexpr uint64_t kPadding = 64;
  // For the bits of 100 rows, most is 13, so a claim above 77 bytes is refused.
  if (raw_size < 0 || raw_size > kMaxBuffer || static_cast<uint64_t>(raw_size) > most + kPadding) {
    fail("a compressed buffer has a bad size");
  }
  charge(static_cast<uint64_t>(raw_size));
  std::string raw(static_cast<size_t>(raw_size), '\0');
  if (compression->codec() == fb::CompressionType::ZSTD) {
    size_t n = ZSTD_decompress(raw.data(), raw.size(), bytes.data(), bytes.size());
    // The size must match exactly: a shorter result would leave zero bytes at the end that read as
    // real cells.
    if (ZSTD_isError(n) || n != raw.size()) fail("a ZSTD buffer does not decompress");
    return raw;
  }
  LZ4F_dctx* context = nullptr;
  if (LZ4F_isError(LZ4F_createDecompressionContext(&context, LZ4F_VERSION))) fail("no LZ4 decoder");
  size_t out_done = 0;
  size_t in_done = 0;
  // Any value but 0 lets the loop begin; LZ4 returns 0 once the frame is complete.
  size_t status = 1;
  while (status != 0 && in_done < bytes.size()) {
    size_t out_size = raw.size() - out_done;
    size_t in_size = bytes.size() - in_done;
    status = LZ4F_decompress(context, raw.data() + out_done, &out_size, bytes.data() + in_done, &in_size, nullptr);
    // A step that neither reads nor writes would repeat for ever, for instance when the output is
    // full before the frame ends. Status is then still not 0, so the check after the loop refuses
    // the buffer.
    if (LZ4F_isError(status) || (out_size == 0 && in_size == 0)) break;
    out_done += out_size;
    in_done += in_size;
  }
  // Freed before the result is judged, because fail() throws and would leak the context.
  LZ4F_freeDecompressionContext(context);
  if (LZ4F_isError(status) || status != 0 || out_done != raw.size()) fail("an LZ4 buffer does not decompress");
  return raw;
}

// Whether a vector of 8-byte structs starts where its structs may be read; an empty one
// has none to read, wherever it starts.
template <class Vector>
bool aligned_to_8(const Vector* vector) {
  return vector->size() == 0 || reinterpret_cast<uintptr_t>(vector->Data()) % 8 == 0;
}

// The counterpart of bitmap(). The caller must have checked that the bits reach as far as cell i.
bool bit(const std::string& bits, size_t i) { return (static_cast<uint8_t>(bits[i / 8]) >> (i % 8)) & 1; }

// Reads cell i at the field's width and widens it to 64 bits. The default case stands for 64
// alone, as field_spec lets no other width through.
int64_t Reader::integer_at(std::string_view data, size_t i, const FieldSpec& spec) const {
  switch (spec.bit_width) {
    // Each branch widens on its own: a conditional of int32_t and uint32_t would be unsigned.
    case 8: return spec.is_signed ? int64_t{read_scalar<int8_t>(data, i)} : int64_t{read_scalar<uint8_t>(data, i)};
    case 16:
      return spec.is_signed ? int64_t{read_scalar<int16_t>(data, i * 2)} : int64_t{read_scalar<uint16_t>(data, i * 2)};
    case 32:
      return spec.is_signed ? int64_t{read_scalar<int32_t>(data, i * 4)} : int64_t{read_scalar<uint32_t>(data, i * 4)};
    default: {
      uint64_t value = read_scalar<uint64_t>(data, i * 8);
      // Only unsigned 64-bit cells can pass the signed maximum; such a value is refused because
      // the cast would make it negative.
      if (!spec.is_signed && value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        fail(fmt::format("column '{}' holds an unsigned value {} that does not fit 64 signed bits", spec.name, value));
      }
      return static_cast<int64_t>(value);
    }
  }
}

// Appends one batch's cells of one column to its accumulator. The buffers must be as many as
// buffer_count gives for the kind, and their sizes are checked against the row count before cells
// are read from them.
void Reader::read_field(size_t index, const fb::FieldNode* node, const std::vector<std::string>& buffers) {
  const FieldSpec& spec = fields_[index];
  Accumulated& out = columns_[index];
  if (node->length() != rows_ || node->null_count() < 0 || node->null_count() > node->length()) {
    fail("a column's length disagrees with its record batch");
  }
  auto length = static_cast<size_t>(node->length());
  if (spec.kind == Kind::NUL) {
    charge(length * sizeof(TextCell));
    // Kept as missing texts, so a column of nulls still has one cell per row.
    out.texts.insert(out.texts.end(), length, std::nullopt);
    return;
  }
  bool has_nulls = node->null_count() > 0;
  if (has_nulls && buffers[0].size() < (length + 7) / 8) fail("a validity bitmap is short");
  // With a null count of 0 the bitmap is never looked at, which is why it may be empty then.
  auto valid = [&](size_t i) { return !has_nulls || bit(buffers[0], i); };
  const std::string& data = buffers[1];
  size_t width = spec.kind == Kind::BOOL ? 0 : static_cast<size_t>(spec.bit_width / 8);
  // Dividing the size by the width avoids a product that might overflow. Bools are packed as bits
  // and have width 0, so they are kept away from the division; texts are measured in their own
  // case below.
  if (spec.kind == Kind::BOOL ? data.size() < (length + 7) / 8
                              : spec.kind != Kind::UTF8 && data.size() / width < length) {
    fail("a data buffer is short");
  }
  for (size_t i = 0; i < length; ++i) {
    switch (spec.kind) {
      case Kind::INT:
        // A missing cell is not decoded, so leftover bytes under a null cannot have the file
        // refused as out of range.
        out.ints.push_back(valid(i) ? integer_at(data, i, spec) : 0);
        out.valid.push_back(valid(i));
        break;
      case Kind::FLOAT: {
        double value = spec.bit_width == 32 ? read_scalar<float>(data, i * 4) : read_scalar<double>(data, i * 8);
        out.floats.push_back(valid(i) ? value : std::nan(""));
        break;
      }
      case Kind::BOOL:
        // A bool cell has no value left to mark it as missing, so such a column is refused and not
        // filled with a guess.
        if (!valid(i)) fail("a bool column has missing values");
        out.bools.push_back(bit(data, i));
        break;
      case Kind::TIMESTAMP: {
        int64_t ns = 0;
        // A file in seconds can go beyond what nanoseconds hold: 10000000000 seconds times
        // 1000000000 passes the 64-bit limit of about 9.2e18. Validity is tested first, so the
        // bytes under a null are not multiplied.
        if (valid(i) && __builtin_mul_overflow(read_scalar<int64_t>(data, i * 8), spec.ns_per_unit, &ns)) {
          fail("a time lies outside the nanosecond range");
        }
        out.times.push_back(Timestamp::from_ns(valid(i) ? ns : kNotATime));
        break;
      }
      case Kind::UTF8: {
        const std::string& offsets = data;
        const std::string& chars = buffers[2];
        // Each cell needs the offset after its own as well, hence one more than the rows.
        if (offsets.size() < (length + 1) * 4) fail("an offsets buffer is short");
        int32_t begin = read_scalar<int32_t>(offsets, i * 4);
        int32_t end = read_scalar<int32_t>(offsets, (i + 1) * 4);
        // Checked for missing cells too. With 0 <= begin <= end <= size, the casts and the substr
        // below stay in range.
        if (begin < 0 || end < begin || static_cast<size_t>(end) > chars.size()) fail("a text offset is out of range");
        if (!valid(i)) {
          out.texts.emplace_back(std::nullopt);
          break;
        }
        std::string text = chars.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin));
        if (!is_valid_utf8(text)) fail("a text is not valid UTF-8");
        out.texts.emplace_back(std::move(text));
        break;
      }
      case Kind::NUL: break;
    }
  }
}

// How many buffers a field takes from the batch's flat list. It must agree with the layout
// add_column_body writes, since a wrong count would shift every column after it.
size_t buffer_count(Kind kind) {
  switch (kind) {
    case Kind::NUL: return 0;
    case Kind::UTF8: return 3;
    default: return 2;
  }
}

// Gives the bound that buffer() holds a claimed raw size against, derived from the row count and
// not from the compressed data.
uint64_t Reader::most_needed(Kind kind, size_t b, const std::vector<std::string>& before) const {
  const auto rows = static_cast<uint64_t>(rows_);
  // One byte more than needed when the rows divide by 8 (3 for 16 rows), which an upper bound may
  // be.
  const uint64_t bits = rows / 8 + 1;
  if (b == 0) return bits;
  switch (kind) {
    case Kind::BOOL: return bits;
    case Kind::UTF8:
      if (b == 1) return (rows + 1) * 4;
      // The characters end where the last offset says, once the offsets are known.
      if (before.size() == 2 && before[1].size() >= (rows + 1) * 4) {
        // A negative last offset counts as 0, so that the cast cannot turn it into a huge
        // allowance.
        return static_cast<uint64_t>(std::max(read_scalar<int32_t>(before[1], rows * 4), 0));
      }
      // Too few offsets to tell where the characters end, so only the general limit applies.
      return static_cast<uint64_t>(kMaxBuffer);
    default: break;
  }
  // Integers, floats and times take at most 8 bytes a cell; narrower types need less than this
  // allows.
  return rows * 8;
}

// Reads the batch a footer block points to: a framed message that describes the buffers, then the
// body that holds them. The steps rest on each other: bounds before framing, framing before
// verification, and verification before any field of the message is used.
void Reader::read_batch(const fb::Block* block) {
  // Each bound is taken from what the earlier ones leave, so the claimed numbers are never added
  // together. The minimum of 8 lets both words of the prefix be read.
  if (block->offset() < 0 || block->metaDataLength() < 8 || block->bodyLength() < 0 ||
      static_cast<uint64_t>(block->offset()) > file_.size() ||
      static_cast<uint64_t>(block->metaDataLength()) > file_.size() - static_cast<uint64_t>(block->offset()) ||
      static_cast<uint64_t>(block->bodyLength()) >
          file_.size() - static_cast<uint64_t>(block->offset()) - static_cast<uint64_t>(block->metaDataLength())) {
    fail("a record batch lies outside the file");
  }
  std::string_view framed =
      file_.substr(static_cast<size_t>(block->offset()), static_cast<size_t>(block->metaDataLength()));
  // Newer files put a continuation marker before the message length, older ones the length alone;
  // in both, the length is the 4 bytes just before the message.
  size_t skip = read_scalar<uint32_t>(framed, 0) == kContinuation ? 8 : 4;
  int32_t length = read_scalar<int32_t>(framed, skip - 4);
  if (length < 0 || static_cast<size_t>(length) > framed.size() - skip) fail("a message length is out of range");
  Aligned message(framed.substr(skip, static_cast<size_t>(length)));
  flatbuffers::Verifier verifier(message.data(), message.size());
  if (!verifier.VerifyBuffer<fb::Message>(nullptr)) fail("a record batch message does not verify");
  const fb::Message* parsed = flatbuffers::GetRoot<fb::Message>(message.data());
  const fb::RecordBatch* batch = parsed->header_as_RecordBatch();
  if (batch == nullptr || batch->nodes() == nullptr || batch->buffers() == nullptr)
    fail("a block is not a record batch");
  // Besides matching the schema, the limit on the rows keeps the size calculations made from them
  // far from overflow.
  if (batch->length() < 0 || batch->length() > kMaxBuffer || batch->nodes()->size() != fields_.size()) {
    fail("a record batch does not match the schema");
  }
  // The verifier checks vectors of structs for 4-byte alignment only; their structs need 8.
  if (!aligned_to_8(batch->nodes()) || !aligned_to_8(batch->buffers())) fail("a record batch is misaligned");
  std::string_view body = file_.substr(static_cast<size_t>(block->offset() + block->metaDataLength()),
                                       static_cast<size_t>(block->bodyLength()));
  rows_ = batch->length();
  // Runs on across the fields, because the batch lists all buffers in one row: a text column
  // followed by a float column takes 0 to 2 and then 3 and 4.
  size_t next = 0;
  for (size_t i = 0; i < fields_.size(); ++i) {
    std::vector<std::string> buffers;
    for (size_t b = 0; b < buffer_count(fields_[i].kind); ++b, ++next) {
      if (next >= batch->buffers()->size()) fail("a record batch has too few buffers");
      // The buffers already read are passed along because the size of a text's characters is known
      // only from its offsets, which come before them.
      buffers.push_back(buffer(body, batch->buffers()->Get(static_cast<flatbuffers::uoffset_t>(next)),
                               batch->compression(), most_needed(fields_[i].kind, b, buffers)));
    }
    read_field(i, batch->nodes()->Get(static_cast<flatbuffers::uoffset_t>(i)), buffers);
  }
}

// Moves the gathered cells into a frame column, so the accumulator must not be used afterwards.
Column make_column(const FieldSpec& spec, Accumulated& data) {
  switch (spec.kind) {
    case Kind::INT: {
      bool complete = std::all_of(data.valid.begin(), data.valid.end(), [](bool v) { return v; });
      // An integer column cannot mark a missing cell, so one with gaps becomes floats with NaN in
      // them; whole numbers beyond 2^53 may then be rounded.
      if (complete) return Column(spec.name, std::move(data.ints));
      std::vector<double> floats;
      for (size_t i = 0; i < data.ints.size(); ++i) {
        floats.push_back(data.valid[i] ? static_cast<double>(data.ints[i]) : std::nan(""));
      }
      return Column(spec.name, std::move(floats));
    }
    case Kind::FLOAT: return Column(spec.name, std::move(data.floats));
    case Kind::BOOL: return Column(spec.name, std::move(data.bools));
    case Kind::TIMESTAMP: return Column(spec.name, std::move(data.times));
    // Texts and columns of nulls both end here.
    default: return Column(spec.name, std::move(data.texts));
  }
}

// The index named by the data-frame metadata: a range, or one of the columns.
struct IndexChoice {
  // At most one of range and column is set; with neither, the rows are numbered from 0.
  std::optional<Index::Range> range;
  std::optional<std::string> range_name;
  std::optional<std::string> column;
};

// Finds the index in the pandas metadata. Text that is not JSON refuses the file, but a
// description this reader does not handle, such as several index columns, gives an empty choice,
// and those columns stay ordinary data.
IndexChoice index_choice(const std::string& pandas, const std::string& path) {
  if (pandas.empty()) return {};
  Value metadata;
  try {
    metadata = json_loads(pandas);
  } catch (const Error& error) {
    throw ValueError("'{}' is not a readable Feather file: bad data-frame metadata: {}", path, error.what());
  }
  Value columns = metadata.get("index_columns", List{});
  if (!columns.is_list() || columns.as_list().size() != 1) return {};
  const Value& entry = columns.as_list().front();
  if (entry.is_str()) return {std::nullopt, std::nullopt, entry.as_str()};
  if (!entry.is_dict() || entry.get("kind") != Value("range")) return {};
  Value start = entry.get("start", 0), stop = entry.get("stop", 0), step = entry.get("step", 1),
        name = entry.get("name");
  // A step of 0 describes no range, so it falls back to the plain numbering like any other
  // unusable entry.
  if (!start.is_int() || !stop.is_int() || !step.is_int() || step.as_int() == 0) return {};
  return {Index::Range{start.as_int(), stop.as_int(), step.as_int()},
          name.is_str() ? std::optional<std::string>(name.as_str()) : std::nullopt, std::nullopt};
}

// Only whole numbers, times and texts without gaps can label rows. An integer index with missing
// cells has become a float column by now and is refused.
Index index_from_column(const Column& column, const std::optional<std::string>& name, const std::string& path) {
  switch (column.type()) {
    case ColumnType::Int64: return Index(column.ints(), name);
    case ColumnType::DateTime: return Index(column.datetimes(), name);
    case ColumnType::Text: {
      std::vector<std::string> labels;
      for (const TextCell& cell : column.texts()) {
        if (!cell) break;
        labels.push_back(*cell);
      }
      // Fewer labels than cells means the loop stopped at a missing one.
      if (labels.size() == column.size()) return Index(std::move(labels), name);
      break;
    }
    default: break;
  }
  throw ValueError("'{}' is not a readable Feather file: unsupported index column '{}'", path, column.name());
}

Frame Reader::run() {
  // The smallest size is 18 bytes: 8 for the padded magic at the head, and 10 at the tail for the
  // footer's length and the bare magic.
  if (file_.size() < 8 + 10 || file_.substr(0, 6) != kMagic || file_.substr(file_.size() - 6) != kMagic) {
    fail("no Arrow file magic");
  }
  int32_t footer_size = read_scalar<int32_t>(file_, file_.size() - 10);
  // Keeps the footer clear of the 8 bytes at the head; the size test above makes sure that this
  // subtraction cannot wrap.
  if (footer_size <= 0 || static_cast<size_t>(footer_size) > file_.size() - 18) fail("a bad footer size");
  Aligned footer(file_.substr(file_.size() - 10 - static_cast<size_t>(footer_size), static_cast<size_t>(footer_size)));
  flatbuffers::Verifier verifier(footer.data(), footer.size());
  if (!fb::VerifyFooterBuffer(verifier)) fail("the footer does not verify");
  const fb::Footer* parsed = fb::GetFooter(footer.data());
  if (parsed->dictionaries() != nullptr && parsed->dictionaries()->size() != 0) fail("dictionary columns");
  read_schema(parsed->schema());
  int64_t total = 0;
  std::vector<Column> columns;
  if (parsed->recordBatches() != nullptr) {
    if (!aligned_to_8(parsed->recordBatches())) fail("the footer is misaligned");
    for (const fb::Block* block : *parsed->recordBatches()) {
      read_batch(block);
      if (__builtin_add_overflow(total, rows_, &total) || total > kMaxBuffer)
        fail("the record batches count too many rows");
    }
  }
  // Done even when the file has no batches, so that an empty frame keeps its columns and their
  // types.
  for (size_t i = 0; i < fields_.size(); ++i) columns.push_back(make_column(fields_[i], columns_[i]));
  IndexChoice choice = index_choice(pandas_, path_);
  // Stays the index when the metadata names none, or names a column that is not in the file.
  Index index = Index::range(total);
  if (choice.range) {
    Index ranged(*choice.range, choice.range_name);
    // A range of 0 to 10 by 2 fits only a file of 5 rows.
    if (ranged.size() != static_cast<size_t>(total)) fail("the range index does not match the rows");
    index = ranged;
  } else if (choice.column) {
    // The index is written after the data columns, so the last column of its name is
    // the index when a data column shares that name.
    for (auto it = columns.rbegin(); it != columns.rend(); ++it) {
      if (it->name() != *choice.column) continue;
      std::optional<std::string> name;
      // The placeholder write() gives an unnamed index turns back into no name.
      if (*choice.column != "__index_level_0__") name = *choice.column;
      index = index_from_column(*it, name, path_);
      // Erasing needs a forward iterator: the base of the next reverse position points at this
      // same column. The loop must end here, as the erasure invalidates its iterators.
      columns.erase(std::next(it).base());
      break;
    }
  }
  return Frame(index, std::move(columns));
}

}  // namespace

std::string write(const Frame& frame) {
  std::vector<OutColumn> columns;
  for (const Column& column : frame.columns()) columns.push_back({column.name(), &column.data()});
  // Declared outside the branch because columns keeps a pointer to it until the body is built.
  ColumnData index_data;
  bool index_column = frame.index().kind() != Index::Kind::Range;
  if (index_column) {
    index_as_column_data(frame.index(), index_data);
    // The index goes last, where pandas_metadata expects it and where the reader looks first.
    columns.push_back({frame.index().name().value_or("__index_level_0__"), &index_data});
  }
  std::string metadata = pandas_metadata(frame, columns, index_column);

  std::string out(kMagic);
  // Brings the head to 8 bytes, so that the first message starts aligned.
  out.append(2, '\0');
  flatbuffers::FlatBufferBuilder schema_message;
  schema_message.Finish(fb::CreateMessage(schema_message, fb::MetadataVersion::V5, fb::MessageHeader::Schema,
                                          build_schema(schema_message, columns, metadata).Union(), 0));
  append_message(out, schema_message);

  Body body;
  for (const OutColumn& column : columns) add_column_body(body, *column.data);
  flatbuffers::FlatBufferBuilder batch_message;
  auto batch = fb::CreateRecordBatch(batch_message, static_cast<int64_t>(frame.rows()),
                                     batch_message.CreateVectorOfStructs(body.nodes),
                                     batch_message.CreateVectorOfStructs(body.buffers));
  batch_message.Finish(fb::CreateMessage(batch_message, fb::MetadataVersion::V5, fb::MessageHeader::RecordBatch,
                                         batch.Union(), static_cast<int64_t>(body.bytes.size())));
  // Taken before the message is appended, since the footer's block must point at the message's
  // prefix and not at the body.
  int64_t batch_offset = static_cast<int64_t>(out.size());
  int32_t batch_meta = append_message(out, batch_message);
  out += body.bytes;
  // A message length of 0 ends the stream for readers that take the messages in order without
  // using the footer.
  append_scalar(out, kContinuation);
  append_scalar(out, int32_t{0});

  flatbuffers::FlatBufferBuilder footer;
  std::vector<fb::Block> blocks{fb::Block(batch_offset, batch_meta, static_cast<int64_t>(body.bytes.size()))};
  footer.Finish(fb::CreateFooter(footer, fb::MetadataVersion::V5, build_schema(footer, columns, metadata), 0,
                                 footer.CreateVectorOfStructs(blocks)));
  out.append(reinterpret_cast<const char*>(footer.GetBufferPointer()), footer.GetSize());
  // Stands after the footer, so that a reader can find the footer's start by counting back from
  // the end of the file.
  append_scalar(out, static_cast<int32_t>(footer.GetSize()));
  out += kMagic;
  return out;
}

// The path is used only to name the file in error messages; nothing is opened here.
Frame read(std::string_view file, const std::string& path) { return Reader(file, path).run(); }

// The whole file is built in memory before replace_file is called, so a frame that cannot be
// written leaves the path untouched.
void write_file(const std::string& path, const Frame& frame) { replace_file(path, write(frame)); }

Frame read_file(const std::string& path) { return read(host::read_regular_file(path), path); }

}  // namespace host::feather

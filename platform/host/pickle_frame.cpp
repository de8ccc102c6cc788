/*
 * Walks the node tree of a pickled frame and copies it into a host Frame, throwing through
 * refuse() at the first layout it does not support. frame_of reads both axes first, since the
 * column count bounds block placements and the row count must match the blocks. Each block is then
 * decoded to an Array, placed on column positions and split into columns. Small checkers at the
 * top test a node's kind before its fields are read. An Array only borrows its data from the
 * nodes, so these must outlive it, while the Frame gets copies.
 */
#include "host/pickle_frame.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstring>
#include <optional>

#include "host/error.hpp"

namespace host::pickle_detail {
namespace {

// Matches the global that made the object as well as its kind, because every Object node has the
// same generic fields. The error text looks `made_by` up in the table of globals, so it needs a
// row there.
const Node& object(const Node* node, Global made_by, std::string_view what) {
  if (node->kind != Node::Kind::Object || node->global != made_by)
    refuse(fmt::format("{} is not a {}", what, global_text(entry_of(made_by))));
  return *node;
}
// `size` is a minimum, so longer tuples pass and 0 accepts a tuple of any length. Null is refused
// here because an object that got no BUILD has a null state, which callers pass straight in.
const std::vector<Node*>& tuple_items(const Node* node, size_t size, std::string_view what) {
  if (node == nullptr || node->kind != Node::Kind::Tuple || node->items.size() < size)
    refuse(fmt::format("{} has the wrong layout", what));
  return node->items;
}
const Value& scalar_of(const Node* node, std::string_view what) {
  if (node->kind != Node::Kind::Scalar) refuse(fmt::format("{} is not a plain value", what));
  return node->scalar;
}
int64_t int_of(const Node* node, std::string_view what) {
  const Value& value = scalar_of(node, what);
  if (!value.is_int()) refuse(fmt::format("{} is not an integer", what));
  return value.as_int();
}
bool is_none(const Node* node) { return node->kind == Node::Kind::Scalar && node->scalar.is_none(); }
bool is_global(const Node* node, Global global) { return node->kind == Node::Kind::Global && node->global == global; }
// A key set twice holds its last value.
const Node* member(const Node* dict, std::string_view key) {
  if (dict->kind != Node::Kind::Dict) refuse("an object state that is not a map");
  const Node* found = nullptr;
  for (const auto& [k, v] : dict->entries) {
    // Keys that are not texts are skipped, and the scan runs to the end so that a later duplicate
    // replaces an earlier one.
    if (k->kind == Node::Kind::Scalar && k->scalar.is_str() && k->scalar.as_str() == key) found = v;
  }
  return found;
}
const Node* required_member(const Node* dict, std::string_view key) {
  const Node* value = member(dict, key);
  if (!value) refuse(fmt::format("an object state without '{}'", key));
  return value;
}
std::optional<std::string> label_name(const Node* dict) {
  const Node* name = member(dict, "name");
  // A missing name and a name of None both mean an unnamed index.
  if (!name || is_none(name)) return std::nullopt;
  const Value& value = scalar_of(name, "an index name");
  if (!value.is_str()) refuse("an index name that is not a text");
  return value.as_str();
}

enum class Element { Float64, Int64, Bool, Object, DateTime };

// array_of multiplies this by the item count to check fixed-size data. Object arrays hold nodes
// instead and do not use it.
size_t item_size(Element element) { return element == Element::Bool ? 1 : 8; }

// The code, such as "f8", is the type's first argument, while the byte order and the date-time
// unit come from its state.
Element element_of(const Node* dtype_node) {
  const Node& dtype = object(dtype_node, Global::Dtype, "an array's element type");
  if (dtype.items.empty()) refuse("an element type without a code");
  const Value& code = scalar_of(dtype.items[0], "an element type code");
  if (!code.is_str()) refuse("an element type code that is not a text");
  const auto& state = tuple_items(dtype.state, 8, "an element type's state");
  const Value& order = scalar_of(state[1], "a byte order");
  // Array::fixed copies bytes without swapping them, so a big-endian type (">") has to be refused
  // here. "|" marks types for which byte order does not apply, such as one-byte booleans.
  if (!order.is_str() || (order.as_str() != "<" && order.as_str() != "|" && order.as_str() != "=")) {
    refuse("an element type that is not little-endian");
  }
  const std::string& text = code.as_str();
  if (text == "f8") return Element::Float64;
  if (text == "i8") return Element::Int64;
  if (text == "b1") return Element::Bool;
  if (text == "O8") return Element::Object;
  if (text == "M8") {
    // The unit sits in the metadata: ({}, (b'ns', 1, 1, 1)).
    const auto& metadata = tuple_items(state.size() > 8 ? state[8] : nullptr, 2, "a date-time type's metadata");
    const auto& unit = tuple_items(metadata[1], 1, "a date-time type's unit");
    const Value& name = scalar_of(unit[0], "a date-time unit");
    if (!name.is_bytes() || name.as_bytes().data != "ns") refuse("a date-time unit other than nanoseconds");
    return Element::DateTime;
  }
  refuse(fmt::format("arrays of element type '{}' are not supported", text));
}

// An array as its state gave it; `raw` for fixed-size elements, `objects` for object ones.
struct Array {
  // `raw` and `objects` own nothing. array_of fills just one of them, chosen by `element`.
  Element element = Element::Float64;
  std::vector<int64_t> shape;
  bool fortran = false;
  std::string_view raw;
  const std::vector<Node*>* objects = nullptr;

  size_t count() const {
    size_t n = 1;
    // Cannot overflow for an Array from array_of, which has bounded the product. A zero dimension
    // gives 0.
    for (int64_t dim : shape) n *= static_cast<size_t>(dim);
    return n;
  }
  // Element (row, col) of a two-dimensional array in memory order.
  size_t offset(size_t row, size_t col) const {
    size_t rows = static_cast<size_t>(shape[0]), cols = static_cast<size_t>(shape[1]);
    // With shape (2, 3), element (0, 1) is at 0 * 3 + 1 = 1 in row order and at 1 * 2 + 0 = 2 in
    // Fortran order.
    return fortran ? col * rows + row : row * cols + col;
  }
  template <class T>
  T fixed(size_t at) const {
    T value;
    // Copied rather than read through a cast pointer, since the bytes need not be aligned for T.
    // There is no bounds check: `at` must be below count(), and T must have the element's size.
    std::memcpy(&value, raw.data() + at * sizeof(T), sizeof(T));
    return value;
  }
};

Array array_of(const Node* node) {
  const Node& made = object(node, Global::Reconstruct, "an array");
  if (made.items.empty() || !is_global(made.items[0], Global::Ndarray)) refuse("an array of another class");
  // The items used are shape, element type, order flag and data, at 1 to 4. Item 0 is not read.
  const auto& state = tuple_items(made.state, 5, "an array's state");
  Array array;
  for (const Node* dim : tuple_items(state[1], 0, "an array's shape")) {
    int64_t size = int_of(dim, "an array dimension");
    if (size < 0) refuse("a negative array dimension");
    array.shape.push_back(size);
  }
  if (array.shape.empty() || array.shape.size() > 2) refuse("arrays of one or two dimensions only");
  array.element = element_of(state[2]);
  const Value& fortran = scalar_of(state[3], "an array's order flag");
  if (!fortran.is_bool()) refuse("an array's order flag that is not a boolean");
  array.fortran = fortran.as_bool();
  // Checked dimension by dimension, so that the product cannot overflow.
  size_t count = 1;
  for (int64_t dim : array.shape) {
    // Dividing the limit keeps the test itself from overflowing: for shape (2^21, 2^20), 2^21
    // exceeds 2^40 / 2^20 = 2^20 and is refused. A zero dimension skips the division and makes the
    // count 0. At most 2^40 items of 8 bytes also keeps the byte size below within range.
    if (dim != 0 && count > (size_t{1} << 40) / static_cast<size_t>(dim)) refuse("an array too large");
    count *= static_cast<size_t>(dim);
  }
  const Node* data = state[4];
  if (array.element == Element::Object) {
    if (data->kind != Node::Kind::List || data->items.size() != count)
      refuse("an object array whose items do not fit its shape");
    array.objects = &data->items;
  } else {
    const Value& bytes = scalar_of(data, "an array's data");
    // The size must match exactly. Later reads through fixed() and `raw` depend on this, as they
    // check nothing themselves.
    if (!bytes.is_bytes() || bytes.as_bytes().data.size() != count * item_size(array.element)) {
      refuse("an array whose data does not fit its shape");
    }
    array.raw = bytes.as_bytes().data;
  }
  return array;
}

// A date-time extension array: its backing nanosecond array, with no frequency.
Array datetime_array_of(const Node* node) {
  const Node& made = object(node, Global::UnpickleBacked, "a date-time array");
  if (made.items.empty() || !is_global(made.items[0], Global::DatetimeArray)) refuse("a backed array of another class");
  const auto& state = tuple_items(made.state, 3, "a date-time array's state");
  // The state is (element type, backing array, attributes).
  Array array = array_of(state[1]);
  // The element type is stated twice, by the wrapper and by the backing array. Both must be
  // nanosecond date-times, because callers pass the integers directly to Timestamp::from_ns.
  if (array.element != Element::DateTime || element_of(state[0]) != Element::DateTime) {
    refuse("a date-time array over another element type");
  }
  if (const Node* freq = member(state[2], "_freq"); freq && !is_none(freq))
    refuse("a date-time array with a frequency");
  return array;
}

// Whatever is not a backed array goes to array_of, which refuses it unless it is a plain one.
Array values_of(const Node* node) {
  return node->kind == Node::Kind::Object && node->global == Global::UnpickleBacked ? datetime_array_of(node)
                                                                                    : array_of(node);
}

// Serves Int64 and DateTime arrays alike, as both hold 8-byte integers. The caller must have
// checked the element type. Items come out in memory order.
std::vector<int64_t> int64s(const Array& array) {
  std::vector<int64_t> out(array.count());
  for (size_t i = 0; i < out.size(); ++i) out[i] = array.fixed<int64_t>(i);
  return out;
}

std::string text_cell(const Node* node, std::string_view what) {
  const Value& value = scalar_of(node, what);
  if (!value.is_str()) refuse(fmt::format("{} that is not a text", what));
  return value.as_str();
}

Index index_of(const Node* node) {
  if (node->kind != Node::Kind::Object ||
      (node->global != Global::NewIndex && node->global != Global::NewDatetimeIndex)) {
    refuse("an axis that is not an index");
  }
  // The two arguments are the index class and its state map.
  if (node->items.size() != 2 || node->items[0]->kind != Node::Kind::Global) refuse("an index with the wrong layout");
  Global kind = node->items[0]->global;
  const Node* state = node->items[1];
  // Read before the class is looked at, as every class keeps its name under the same key. A state
  // that is not a map is refused here too.
  std::optional<std::string> name = label_name(state);
  if (kind == Global::RangeIndex) {
    // A range is kept as its three bounds and not expanded into labels.
    return Index(Index::Range{int_of(required_member(state, "start"), "a range start"),
                              int_of(required_member(state, "stop"), "a range stop"),
                              int_of(required_member(state, "step"), "a range step")},
                 std::move(name));
  }
  if (kind == Global::DatetimeIndex) {
    if (const Node* freq = member(state, "freq"); freq && !is_none(freq)) refuse("an index with a frequency");
    std::vector<Timestamp> labels;
    for (int64_t ns : int64s(datetime_array_of(required_member(state, "data"))))
      labels.push_back(Timestamp::from_ns(ns));
    return Index(std::move(labels), std::move(name));
  }
  if (kind != Global::BaseIndex && kind != Global::Int64Index) refuse("an index of an unsupported class");
  // From here on the array's element type, not the index class, decides the kind of labels.
  Array data = array_of(required_member(state, "data"));
  if (data.shape.size() != 1) refuse("an index that is not one-dimensional");
  switch (data.element) {
    case Element::Int64: return Index(int64s(data), std::move(name));
    case Element::DateTime: {
      std::vector<Timestamp> labels;
      for (int64_t ns : int64s(data)) labels.push_back(Timestamp::from_ns(ns));
      return Index(std::move(labels), std::move(name));
    }
    case Element::Object: {
      std::vector<std::string> labels;
      for (const Node* item : *data.objects) labels.push_back(text_cell(item, "an index label"));
      return Index(std::move(labels), std::move(name));
    }
    case Element::Float64:
    case Element::Bool: break;
  }
  refuse("an index of an unsupported element type");
}

// The column positions a block fills: a slice or an array of positions.
std::vector<size_t> placement_of(const Node* node, size_t columns) {
  std::vector<int64_t> positions;
  if (node->kind == Node::Kind::Object && node->global == Global::Slice) {
    if (node->items.size() != 3) refuse("a slice with the wrong layout");
    // None stands for the default start or step. A stop of None is refused, as int_of takes only
    // integers.
    int64_t start = is_none(node->items[0]) ? 0 : int_of(node->items[0], "a slice start");
    int64_t stop = int_of(node->items[1], "a slice stop");
    int64_t step = is_none(node->items[2]) ? 1 : int_of(node->items[2], "a slice step");
    if (step <= 0 || start < 0) refuse("a block placement out of range");
    // The writer may leave the stop past the last column; the block's shape tells the count.
    // A step may reach past every column, and past the integers too.
    const int64_t end = std::min<int64_t>(stop, static_cast<int64_t>(columns));
    // With 4 columns, the slice (0, 5, 2) has its end cut to 4 and gives 0 and 2; then 2 < 4 - 2
    // fails, so `i` becomes 4 and the loop stops. Comparing the step with the distance left avoids
    // computing an `i + step` that could overflow.
    for (int64_t i = start; i < end; i = step < end - i ? i + step : end) positions.push_back(i);
  } else {
    Array array = array_of(node);
    if (array.element != Element::Int64 || array.shape.size() != 1) refuse("a block placement that is not integers");
    positions = int64s(array);
  }
  std::vector<size_t> out;
  for (int64_t position : positions) {
    // Slice positions are within range already; this catches those from an array. Their order is
    // kept, because the i-th position belongs to the i-th row of the block.
    if (position < 0 || position >= static_cast<int64_t>(columns)) refuse("a block placement out of range");
    out.push_back(static_cast<size_t>(position));
  }
  return out;
}

ColumnData column_of(const Array& values, size_t row) {
  // A block lies on its side: its first dimension runs over the columns it holds and its second
  // over the frame's rows. `row` therefore picks one frame column. The caller must have checked
  // that the array has two dimensions.
  size_t rows = static_cast<size_t>(values.shape[1]);
  switch (values.element) {
    case Element::Float64: {
      std::vector<double> cells(rows);
      for (size_t i = 0; i < rows; ++i) cells[i] = values.fixed<double>(values.offset(row, i));
      return cells;
    }
    case Element::Int64: {
      std::vector<int64_t> cells(rows);
      for (size_t i = 0; i < rows; ++i) cells[i] = values.fixed<int64_t>(values.offset(row, i));
      return cells;
    }
    case Element::Bool: {
      std::vector<bool> cells(rows);
      // Any nonzero byte counts as true.
      for (size_t i = 0; i < rows; ++i) cells[i] = values.raw[values.offset(row, i)] != 0;
      return cells;
    }
    case Element::DateTime: {
      std::vector<Timestamp> cells(rows);
      for (size_t i = 0; i < rows; ++i) cells[i] = Timestamp::from_ns(values.fixed<int64_t>(values.offset(row, i)));
      return cells;
    }
    case Element::Object: break;
  }
  std::vector<TextCell> cells(rows);
  for (size_t i = 0; i < rows; ++i) {
    const Value& cell = scalar_of((*values.objects)[values.offset(row, i)], "an object cell");
    if (cell.is_str()) {
      cells[i] = cell.as_str();
    } else if (!(cell.is_none() || (cell.is_float() && std::isnan(cell.as_float())))) {
      refuse(fmt::format("an object cell of type '{}'", type_name(cell.type())));
    }
  }
  return cells;
}

}  // namespace

Frame frame_of(const Node* root) {
  // Without a BUILD state the root itself must be the map that holds "_mgr".
  const Node* manager_node = required_member(root->state ? root->state : root, "_mgr");
  const Node& manager = object(manager_node, Global::BlockManager, "a frame's manager");
  // The arguments are the tuple of blocks and a list of two axes, column labels first and row
  // index second.
  if (manager.items.size() != 2 || manager.items[1]->kind != Node::Kind::List || manager.items[1]->items.size() != 2) {
    refuse("a block manager with the wrong layout");
  }
  Index labels = index_of(manager.items[1]->items[0]);
  Index rows = index_of(manager.items[1]->items[1]);
  const auto* names = std::get_if<std::vector<std::string>>(&labels.labels());
  // An empty axis may be of another label type, for instance an empty range. `names` is then null,
  // but with no columns the last loop does not reach it.
  if (!names && labels.size() != 0) refuse("column labels that are not texts");
  size_t columns = labels.size();
  // An empty slot means no block has filled the column yet, which exposes both duplicates and
  // gaps.
  std::vector<std::optional<ColumnData>> filled(columns);
  for (const Node* block_node : tuple_items(manager.items[0], 0, "a frame's blocks")) {
    const Node& block = object(block_node, Global::UnpickleBlock, "a frame block");
    if (block.items.size() != 3) refuse("a block with the wrong layout");
    Array values = values_of(block.items[0]);
    std::vector<size_t> positions = placement_of(block.items[1], columns);
    // The dimension count is tested first, since shape[1] exists only in a two-dimensional array.
    // These checks also keep column_of's offsets inside the block.
    if (values.shape.size() != 2 || static_cast<size_t>(values.shape[0]) != positions.size() ||
        static_cast<size_t>(values.shape[1]) != rows.size()) {
      refuse("a block whose shape does not fit the frame");
    }
    for (size_t i = 0; i < positions.size(); ++i) {
      // Also catches a position repeated within one block.
      if (filled[positions[i]]) refuse("two blocks for one column");
      filled[positions[i]] = column_of(values, i);
    }
  }
  std::vector<Column> out;
  for (size_t i = 0; i < columns; ++i) {
    if (!filled[i]) refuse("a column without a block");
    // `names` points into `labels`, so `labels` must stay unmoved until this loop ends.
    out.emplace_back((*names)[i], std::move(*filled[i]));
  }
  return Frame(std::move(rows), std::move(out));
}

}  // namespace host::pickle_detail

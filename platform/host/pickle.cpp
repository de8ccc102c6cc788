#include "host/pickle.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>

#include "host/error.hpp"
#include "host/utf8.hpp"

namespace host {
namespace {

// Opcodes, under the names the host runtime's pickle module gives them.
enum Op : uint8_t {
  MARK = '(',
  STOP = '.',
  POP = '0',
  POP_MARK = '1',
  DUP = '2',
  BINFLOAT = 'G',
  BININT = 'J',
  BININT1 = 'K',
  BININT2 = 'M',
  NONE = 'N',
  REDUCE = 'R',
  BINUNICODE = 'X',
  APPEND = 'a',
  BUILD = 'b',
  GLOBAL = 'c',
  DICT = 'd',
  APPENDS = 'e',
  BINGET = 'h',
  LONG_BINGET = 'j',
  LIST = 'l',
  BINPUT = 'q',
  LONG_BINPUT = 'r',
  SETITEM = 's',
  TUPLE = 't',
  SETITEMS = 'u',
  EMPTY_DICT = '}',
  EMPTY_LIST = ']',
  EMPTY_TUPLE = ')',
  BINBYTES = 'B',
  SHORT_BINBYTES = 'C',
  PROTO = 0x80,
  NEWOBJ = 0x81,
  TUPLE1 = 0x85,
  TUPLE2 = 0x86,
  TUPLE3 = 0x87,
  NEWTRUE = 0x88,
  NEWFALSE = 0x89,
  LONG1 = 0x8a,
  LONG4 = 0x8b,
  SHORT_BINUNICODE = 0x8c,
  BINUNICODE8 = 0x8d,
  BINBYTES8 = 0x8e,
  STACK_GLOBAL = 0x93,
  MEMOIZE = 0x94,
  FRAME = 0x95,
};

constexpr size_t kFrameHeaderSize = 9;
constexpr size_t kFrameSizeTarget = 64 * 1024;
constexpr size_t kFrameSizeMin = 4;
constexpr size_t kBatchSize = 1000;

void put_le(std::string& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
}

// ---------------------------------------------------------------------------------------
// Writer

class Writer {
 public:
  std::string dump(const Value* value, const List* tuple) {
    out_ = {static_cast<char>(PROTO), 4};
    framing_ = true;
    if (tuple) {
      save_tuple(*tuple);
    } else {
      save(*value);
    }
    write(std::string(1, static_cast<char>(STOP)));
    commit_frame();
    return std::move(out_);
  }

 private:
  void write(std::string_view bytes) {
    if (framing_ && !frame_start_) {
      frame_start_ = out_.size();
      out_.append(kFrameHeaderSize, '\0');
    }
    out_ += bytes;
  }
  void write_op(Op op) { write(std::string(1, static_cast<char>(op))); }

  void commit_frame() {
    if (!framing_ || !frame_start_) return;
    size_t start = *frame_start_;
    size_t length = out_.size() - start - kFrameHeaderSize;
    if (length >= kFrameSizeMin) {
      std::string header(1, static_cast<char>(FRAME));
      put_le(header, length, 8);
      out_.replace(start, kFrameHeaderSize, header);
    } else {
      out_.erase(start, kFrameHeaderSize);
    }
    frame_start_.reset();
  }

  // The runtime closes a frame once it has grown past its target, between objects.
  void opcode_boundary() {
    if (framing_ && frame_start_ && out_.size() - *frame_start_ - kFrameHeaderSize >= kFrameSizeTarget) commit_frame();
  }

  // Large payloads go outside any frame, header included.
  void write_payload(const std::string& header, std::string_view data) {
    bool bypass = data.size() >= kFrameSizeTarget;
    bool framing = framing_;
    if (bypass) {
      commit_frame();
      framing_ = false;
    }
    write(header);
    write(data);
    framing_ = framing;
  }

  void memoize() { write_op(MEMOIZE); }

  void save(const Value& value) {
    opcode_boundary();
    switch (value.type()) {
      case Type::None: write_op(NONE); return;
      case Type::Bool: write_op(value.as_bool() ? NEWTRUE : NEWFALSE); return;
      case Type::Int: save_int(value.as_int()); return;
      case Type::Float: save_float(value.as_float()); return;
      case Type::Str: save_text(value.as_str()); return;
      case Type::Bytes: save_bytes(value.as_bytes().data); return;
      case Type::List: save_list(value.as_list()); return;
      case Type::Dict: save_dict(value.as_dict()); return;
      case Type::DateTime: break;
    }
    throw TypeError("cannot pickle '{}' object", type_name(value.type()));
  }

  void save_int(int64_t value) {
    std::string op;
    if (value >= 0 && value <= 0xff) {
      op = {static_cast<char>(BININT1)};
      put_le(op, static_cast<uint64_t>(value), 1);
    } else if (value >= 0 && value <= 0xffff) {
      op = {static_cast<char>(BININT2)};
      put_le(op, static_cast<uint64_t>(value), 2);
    } else if (value >= std::numeric_limits<int32_t>::min() && value <= std::numeric_limits<int32_t>::max()) {
      op = {static_cast<char>(BININT)};
      put_le(op, static_cast<uint64_t>(value), 4);
    } else {
      // Little-endian two's complement in the fewest bytes that keep the sign.
      std::string digits;
      put_le(digits, static_cast<uint64_t>(value), 8);
      while (digits.size() > 1) {
        auto top = static_cast<uint8_t>(digits.back());
        auto next = static_cast<uint8_t>(digits[digits.size() - 2]);
        if ((top == 0 && !(next & 0x80)) || (top == 0xff && (next & 0x80))) {
          digits.pop_back();
        } else {
          break;
        }
      }
      op = {static_cast<char>(LONG1), static_cast<char>(digits.size())};
      op += digits;
    }
    write(op);
  }

  void save_float(double value) {
    std::string op(1, static_cast<char>(BINFLOAT));
    auto bits = std::bit_cast<uint64_t>(value);
    for (int i = 7; i >= 0; --i) op += static_cast<char>((bits >> (8 * i)) & 0xff);
    write(op);
  }

  // One of the three length forms of text and bytes: a 1-, 4- or 8-byte length.
  static std::string sized_header(size_t size, Op short_op, Op op, Op long_op) {
    std::string header;
    if (size <= 0xff) {
      header = {static_cast<char>(short_op)};
      put_le(header, size, 1);
    } else if (size <= 0xffffffffu) {
      header = {static_cast<char>(op)};
      put_le(header, size, 4);
    } else {
      header = {static_cast<char>(long_op)};
      put_le(header, size, 8);
    }
    return header;
  }

  void save_text(const std::string& text) {
    if (!is_valid_utf8(text)) throw ValueError("cannot pickle text that is not valid UTF-8");
    write_payload(sized_header(text.size(), SHORT_BINUNICODE, BINUNICODE, BINUNICODE8), text);
    memoize();
  }

  void save_key(const std::string& key) {
    opcode_boundary();
    save_text(key);
  }

  void save_bytes(const std::string& bytes) {
    write_payload(sized_header(bytes.size(), SHORT_BINBYTES, BINBYTES, BINBYTES8), bytes);
    memoize();
  }

  void save_tuple(const List& items) {
    opcode_boundary();
    if (items.empty()) {
      write_op(EMPTY_TUPLE);
      return;
    }
    if (items.size() <= 3) {
      for (const Value& item : items) save(item);
      static constexpr Op kSmall[] = {TUPLE1, TUPLE2, TUPLE3};
      write_op(kSmall[items.size() - 1]);
    } else {
      write_op(MARK);
      for (const Value& item : items) save(item);
      write_op(TUPLE);
    }
    memoize();
  }

  void save_list(const List& items) {
    write_op(EMPTY_LIST);
    memoize();
    if (items.size() == 1) {
      save(items[0]);
      write_op(APPEND);
      return;
    }
    for (size_t done = 0; done < items.size();) {
      write_op(MARK);
      for (size_t batch = 0; batch < kBatchSize && done < items.size(); ++batch) save(items[done++]);
      write_op(APPENDS);
    }
  }

  void save_dict(const Dict& dict) {
    write_op(EMPTY_DICT);
    memoize();
    if (dict.empty()) return;
    if (dict.size() == 1) {
      save_key(dict.begin()->first);
      save(dict.begin()->second);
      write_op(SETITEM);
      return;
    }
    // The runtime opens a further (empty) batch whenever the last one was full.
    auto item = dict.begin();
    size_t batch = 0;
    do {
      write_op(MARK);
      for (batch = 0; batch < kBatchSize && item != dict.end(); ++batch, ++item) {
        save_key(item->first);
        save(item->second);
      }
      write_op(SETITEMS);
    } while (batch == kBatchSize);
  }

  std::string out_;
  bool framing_ = false;
  std::optional<size_t> frame_start_;
};


// ---------------------------------------------------------------------------------------
// Reader: a stack machine over nodes owned by the reader, so that a stream that links a
// list into itself leaves nothing behind; the nodes are turned into a Value or a Frame
// once the stream has stopped.

// The globals a stream may name. Only some of them may be called (REDUCE), and only the
// frame class may be instantiated (NEWOBJ); the others serve as arguments.
enum class Global {
  Reconstruct,
  Ndarray,
  Dtype,
  Slice,
  UnpickleBlock,
  BlockManager,
  DataFrame,
  NewIndex,
  BaseIndex,
  RangeIndex,
  Int64Index,
  NewDatetimeIndex,
  DatetimeIndex,
  UnpickleBacked,
  DatetimeArray,
};

struct GlobalEntry {
  std::string_view module;
  std::string_view name;
  Global global;
  bool callable;
};

constexpr GlobalEntry kGlobals[] = {
    {"numpy.core.multiarray", "_reconstruct", Global::Reconstruct, true},
    {"numpy", "ndarray", Global::Ndarray, false},
    {"numpy", "dtype", Global::Dtype, true},
    {"builtins", "slice", Global::Slice, true},
    {"pandas._libs.internals", "_unpickle_block", Global::UnpickleBlock, true},
    {"pandas.core.internals.managers", "BlockManager", Global::BlockManager, true},
    {"pandas.core.frame", "DataFrame", Global::DataFrame, false},
    {"pandas.core.indexes.base", "_new_Index", Global::NewIndex, true},
    {"pandas.core.indexes.base", "Index", Global::BaseIndex, false},
    {"pandas.core.indexes.range", "RangeIndex", Global::RangeIndex, false},
    {"pandas.core.indexes.numeric", "Int64Index", Global::Int64Index, false},
    {"pandas.core.indexes.datetimes", "_new_DatetimeIndex", Global::NewDatetimeIndex, true},
    {"pandas.core.indexes.datetimes", "DatetimeIndex", Global::DatetimeIndex, false},
    {"pandas._libs.arrays", "__pyx_unpickle_NDArrayBacked", Global::UnpickleBacked, true},
    {"pandas.core.arrays.datetimes", "DatetimeArray", Global::DatetimeArray, false},
};

const GlobalEntry& entry_of(Global global) {
  for (const GlobalEntry& entry : kGlobals) {
    if (entry.global == global) return entry;
  }
  throw RuntimeError("unknown pickle global");
}

std::string global_text(const GlobalEntry& entry) { return fmt::format("{}.{}", entry.module, entry.name); }

struct Node {
  enum class Kind { Scalar, Tuple, List, Dict, Global, Object };
  Kind kind = Kind::Scalar;
  Value scalar;
  std::vector<Node*> items;                     // Tuple, List; an Object's arguments
  std::vector<std::pair<Node*, Node*>> entries;  // Dict
  Global global = Global::Ndarray;              // Global: the name; Object: what made it
  Node* state = nullptr;                        // Object: what BUILD gave it
};

class Machine {
 public:
  Machine(std::string_view data, const PickleLimits& limits) : data_(data), limits_(limits) {}

  Node* run() {
    while (true) {
      uint8_t op = byte();
      if (op == STOP) break;
      step(op);
    }
    if (stack_.size() != 1 || !marks_.empty()) fail("the stream does not leave exactly one value");
    return stack_.back();
  }

 private:
  [[noreturn]] void fail(std::string_view what) const { throw ValueError("pickle data at byte {}: {}", op_at_, what); }

  // ----- input

  std::string_view take(uint64_t size) {
    if (size > data_.size() - pos_) fail("the stream ends early");
    std::string_view part = data_.substr(pos_, size);
    pos_ += size;
    return part;
  }
  uint8_t byte() {
    op_at_ = pos_;
    return static_cast<uint8_t>(take(1)[0]);
  }
  uint64_t unsigned_le(int bytes) {
    std::string_view part = take(bytes);
    uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | static_cast<uint8_t>(part[i]);
    return value;
  }
  int64_t signed_le(std::string_view part) {
    if (part.size() > 8) fail("an integer wider than 64 bits");
    if (part.empty()) return 0;
    uint64_t value = 0;
    for (size_t i = part.size(); i-- > 0;) value = (value << 8) | static_cast<uint8_t>(part[i]);
    size_t bits = part.size() * 8;
    if (bits < 64 && (value >> (bits - 1)) & 1) value |= ~uint64_t{0} << bits;
    return static_cast<int64_t>(value);
  }
  std::string_view line() {
    size_t end = data_.find('\n', pos_);
    if (end == std::string_view::npos) fail("the stream ends early");
    std::string_view text = data_.substr(pos_, end - pos_);
    pos_ = end + 1;
    return text;
  }

  // ----- nodes and the stack

  Node* make(Node::Kind kind) {
    nodes_.push_back(std::make_unique<Node>());
    nodes_.back()->kind = kind;
    return nodes_.back().get();
  }
  Node* scalar(Value value) {
    Node* node = make(Node::Kind::Scalar);
    node->scalar = std::move(value);
    return node;
  }
  void push(Node* node) {
    if (stack_.size() >= limits_.max_stack) fail("the stack grows past its bound");
    stack_.push_back(node);
  }
  Node* pop() {
    if (stack_.size() <= (marks_.empty() ? 0 : marks_.back())) fail("the stack is empty");
    Node* node = stack_.back();
    stack_.pop_back();
    return node;
  }
  Node* top() {
    if (stack_.size() <= (marks_.empty() ? 0 : marks_.back())) fail("the stack is empty");
    return stack_.back();
  }
  std::vector<Node*> pop_mark() {
    if (marks_.empty()) fail("no mark to close");
    size_t mark = marks_.back();
    marks_.pop_back();
    std::vector<Node*> items(stack_.begin() + static_cast<std::ptrdiff_t>(mark), stack_.end());
    stack_.resize(mark);
    return items;
  }
  Node* tuple(std::vector<Node*> items) {
    Node* node = make(Node::Kind::Tuple);
    node->items = std::move(items);
    return node;
  }

  void put_memo(uint64_t key) {
    if (memo_.size() >= limits_.max_memo && !memo_.contains(key)) fail("the memo grows past its bound");
    memo_[key] = top();
  }
  void get_memo(uint64_t key) {
    auto found = memo_.find(key);
    if (found == memo_.end()) fail(fmt::format("memo key {} is missing", key));
    push(found->second);
  }

  Node* text(std::string_view bytes) {
    if (!is_valid_utf8(bytes)) fail("a text that is not valid UTF-8");
    return scalar(std::string(bytes));
  }

  void global(std::string_view module, std::string_view name) {
    for (const GlobalEntry& entry : kGlobals) {
      if (entry.module == module && entry.name == name) {
        Node* node = make(Node::Kind::Global);
        node->global = entry.global;
        push(node);
        return;
      }
    }
    fail(fmt::format("global '{}.{}' is not allowed", module, name));
  }
  std::string_view text_of(Node* node, std::string_view what) {
    if (node->kind != Node::Kind::Scalar || !node->scalar.is_str()) fail(fmt::format("{} must be a text", what));
    return node->scalar.as_str();
  }

  void call(bool construct) {
    Node* arguments = pop();
    Node* callable = pop();
    if (arguments->kind != Node::Kind::Tuple) fail("call arguments must be a tuple");
    if (callable->kind != Node::Kind::Global) fail("call of something that is not a global");
    const GlobalEntry& entry = entry_of(callable->global);
    bool allowed = construct ? entry.global == Global::DataFrame : entry.callable;
    if (!allowed) fail(fmt::format("global '{}' may not be called", global_text(entry)));
    Node* object = make(Node::Kind::Object);
    object->global = entry.global;
    object->items = arguments->items;
    push(object);
  }
  void build() {
    Node* state = pop();
    Node* object = top();
    if (object->kind != Node::Kind::Object || object->state) fail("BUILD of something that takes no state");
    object->state = state;
  }

  void append(Node* list, const std::vector<Node*>& items) {
    if (list->kind != Node::Kind::List) fail("append to something that is not a list");
    list->items.insert(list->items.end(), items.begin(), items.end());
  }
  void set_items(Node* dict, const std::vector<Node*>& items) {
    if (dict->kind != Node::Kind::Dict) fail("set item of something that is not a map");
    if (items.size() % 2) fail("a key without a value");
    for (size_t i = 0; i < items.size(); i += 2) {
      // A repeated key replaces its value in place, as a map does.
      bool replaced = false;
      for (auto& [key, value] : dict->entries) {
        if (same_key(key, items[i])) {
          value = items[i + 1];
          replaced = true;
          break;
        }
      }
      if (!replaced) dict->entries.emplace_back(items[i], items[i + 1]);
    }
  }
  static bool same_key(const Node* a, const Node* b) {
    if (a == b) return true;
    return a->kind == Node::Kind::Scalar && b->kind == Node::Kind::Scalar && a->scalar.type() == b->scalar.type() &&
           a->scalar == b->scalar;
  }

  void step(uint8_t op) {
    switch (op) {
      case PROTO:
        if (unsigned_le(1) > 5) fail("unsupported protocol");
        return;
      case FRAME:
        if (unsigned_le(8) > data_.size() - pos_) fail("a frame longer than the stream");
        return;
      case MARK: marks_.push_back(stack_.size()); return;
      case POP: pop(); return;
      case POP_MARK: pop_mark(); return;
      case DUP: push(top()); return;
      case NONE: push(scalar(None)); return;
      case NEWTRUE: push(scalar(true)); return;
      case NEWFALSE: push(scalar(false)); return;
      case BININT1: push(scalar(static_cast<int64_t>(unsigned_le(1)))); return;
      case BININT2: push(scalar(static_cast<int64_t>(unsigned_le(2)))); return;
      case BININT: push(scalar(signed_le(take(4)))); return;
      case LONG1: push(scalar(signed_le(take(unsigned_le(1))))); return;
      case LONG4: push(scalar(signed_le(take(unsigned_le(4))))); return;
      case BINFLOAT: {
        uint64_t bits = 0;
        for (char c : take(8)) bits = (bits << 8) | static_cast<uint8_t>(c);
        push(scalar(std::bit_cast<double>(bits)));
        return;
      }
      case SHORT_BINUNICODE: push(text(take(unsigned_le(1)))); return;
      case BINUNICODE: push(text(take(unsigned_le(4)))); return;
      case BINUNICODE8: push(text(take(unsigned_le(8)))); return;
      case SHORT_BINBYTES: push(scalar(Bytes{std::string(take(unsigned_le(1)))})); return;
      case BINBYTES: push(scalar(Bytes{std::string(take(unsigned_le(4)))})); return;
      case BINBYTES8: push(scalar(Bytes{std::string(take(unsigned_le(8)))})); return;
      case EMPTY_TUPLE: push(tuple({})); return;
      case TUPLE1:
      case TUPLE2:
      case TUPLE3: {
        std::vector<Node*> items(op - TUPLE1 + 1);
        for (size_t i = items.size(); i-- > 0;) items[i] = pop();
        push(tuple(std::move(items)));
        return;
      }
      case TUPLE: push(tuple(pop_mark())); return;
      case EMPTY_LIST: push(make(Node::Kind::List)); return;
      case LIST: {
        Node* list = make(Node::Kind::List);
        list->items = pop_mark();
        push(list);
        return;
      }
      case APPEND: {
        Node* item = pop();
        append(top(), {item});
        return;
      }
      case APPENDS: {
        std::vector<Node*> items = pop_mark();
        append(top(), items);
        return;
      }
      case EMPTY_DICT: push(make(Node::Kind::Dict)); return;
      case DICT: {
        std::vector<Node*> items = pop_mark();
        Node* dict = make(Node::Kind::Dict);
        set_items(dict, items);
        push(dict);
        return;
      }
      case SETITEM: {
        Node* value = pop();
        Node* key = pop();
        set_items(top(), {key, value});
        return;
      }
      case SETITEMS: {
        std::vector<Node*> items = pop_mark();
        set_items(top(), items);
        return;
      }
      case MEMOIZE: put_memo(memo_.size()); return;
      case BINPUT: put_memo(unsigned_le(1)); return;
      case LONG_BINPUT: put_memo(unsigned_le(4)); return;
      case BINGET: get_memo(unsigned_le(1)); return;
      case LONG_BINGET: get_memo(unsigned_le(4)); return;
      case GLOBAL: {
        std::string_view module = line();
        global(module, line());
        return;
      }
      case STACK_GLOBAL: {
        std::string_view name = text_of(pop(), "a global's name");
        global(text_of(pop(), "a global's module"), name);
        return;
      }
      case REDUCE: call(false); return;
      case NEWOBJ: call(true); return;
      case BUILD: build(); return;
      default: fail(fmt::format("opcode 0x{:02x} is not supported", op));
    }
  }

  std::string_view data_;
  PickleLimits limits_;
  size_t pos_ = 0;
  size_t op_at_ = 0;
  std::vector<std::unique_ptr<Node>> nodes_;
  std::vector<Node*> stack_;
  std::vector<size_t> marks_;
  std::unordered_map<uint64_t, Node*> memo_;
};

// ----- plain data

[[noreturn]] void refuse(std::string_view what) { throw ValueError("pickle data: {}", what); }

Value plain(const Node* node, size_t depth, const PickleLimits& limits) {
  if (depth > limits.max_depth) refuse(fmt::format("nesting deeper than {}", limits.max_depth));
  switch (node->kind) {
    case Node::Kind::Scalar: return node->scalar;
    case Node::Kind::Tuple:
    case Node::Kind::List: {
      List items;
      items.reserve(node->items.size());
      for (const Node* item : node->items) items.push_back(plain(item, depth + 1, limits));
      return items;
    }
    case Node::Kind::Dict: {
      Dict dict;
      for (const auto& [key, value] : node->entries) {
        if (key->kind != Node::Kind::Scalar || !key->scalar.is_str()) refuse("a map key that is not a text");
        dict.set(key->scalar.as_str(), plain(value, depth + 1, limits));
      }
      return dict;
    }
    case Node::Kind::Global:
    case Node::Kind::Object: break;
  }
  refuse(fmt::format("a '{}' object where plain data belongs", global_text(entry_of(node->global))));
}

// ----- data frames

const Node& object(const Node* node, Global made_by, std::string_view what) {
  if (node->kind != Node::Kind::Object || node->global != made_by) refuse(fmt::format("{} is not a {}", what, global_text(entry_of(made_by))));
  return *node;
}
const std::vector<Node*>& tuple_items(const Node* node, size_t size, std::string_view what) {
  if (node == nullptr || node->kind != Node::Kind::Tuple || node->items.size() < size) refuse(fmt::format("{} has the wrong layout", what));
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
const Node* member(const Node* dict, std::string_view key) {
  if (dict->kind != Node::Kind::Dict) refuse("an object state that is not a map");
  for (const auto& [k, v] : dict->entries) {
    if (k->kind == Node::Kind::Scalar && k->scalar.is_str() && k->scalar.as_str() == key) return v;
  }
  return nullptr;
}
const Node* required_member(const Node* dict, std::string_view key) {
  const Node* value = member(dict, key);
  if (!value) refuse(fmt::format("an object state without '{}'", key));
  return value;
}
std::optional<std::string> label_name(const Node* dict) {
  const Node* name = member(dict, "name");
  if (!name || is_none(name)) return std::nullopt;
  const Value& value = scalar_of(name, "an index name");
  if (!value.is_str()) refuse("an index name that is not a text");
  return value.as_str();
}

enum class Element { Float64, Int64, Bool, Object, DateTime };

size_t item_size(Element element) { return element == Element::Bool ? 1 : 8; }

Element element_of(const Node* dtype_node) {
  const Node& dtype = object(dtype_node, Global::Dtype, "an array's element type");
  if (dtype.items.empty()) refuse("an element type without a code");
  const Value& code = scalar_of(dtype.items[0], "an element type code");
  if (!code.is_str()) refuse("an element type code that is not a text");
  const auto& state = tuple_items(dtype.state, 8, "an element type's state");
  const Value& order = scalar_of(state[1], "a byte order");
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
  Element element = Element::Float64;
  std::vector<int64_t> shape;
  bool fortran = false;
  std::string_view raw;
  const std::vector<Node*>* objects = nullptr;

  size_t count() const {
    size_t n = 1;
    for (int64_t dim : shape) n *= static_cast<size_t>(dim);
    return n;
  }
  // Element (row, col) of a two-dimensional array in memory order.
  size_t offset(size_t row, size_t col) const {
    size_t rows = static_cast<size_t>(shape[0]), cols = static_cast<size_t>(shape[1]);
    return fortran ? col * rows + row : row * cols + col;
  }
  template <class T>
  T fixed(size_t at) const {
    T value;
    std::memcpy(&value, raw.data() + at * sizeof(T), sizeof(T));
    return value;
  }
};

Array array_of(const Node* node) {
  const Node& made = object(node, Global::Reconstruct, "an array");
  if (made.items.empty() || !is_global(made.items[0], Global::Ndarray)) refuse("an array of another class");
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
    if (dim != 0 && count > (size_t{1} << 40) / static_cast<size_t>(dim)) refuse("an array too large");
    count *= static_cast<size_t>(dim);
  }
  const Node* data = state[4];
  if (array.element == Element::Object) {
    if (data->kind != Node::Kind::List || data->items.size() != count) refuse("an object array whose items do not fit its shape");
    array.objects = &data->items;
  } else {
    const Value& bytes = scalar_of(data, "an array's data");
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
  if (array.element != Element::DateTime || element_of(state[0]) != Element::DateTime) {
    refuse("a date-time array over another element type");
  }
  if (const Node* freq = member(state[2], "_freq"); freq && !is_none(freq)) refuse("a date-time array with a frequency");
  return array;
}

Array values_of(const Node* node) {
  return node->kind == Node::Kind::Object && node->global == Global::UnpickleBacked ? datetime_array_of(node) : array_of(node);
}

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
  if (node->kind != Node::Kind::Object || (node->global != Global::NewIndex && node->global != Global::NewDatetimeIndex)) {
    refuse("an axis that is not an index");
  }
  if (node->items.size() != 2 || node->items[0]->kind != Node::Kind::Global) refuse("an index with the wrong layout");
  Global kind = node->items[0]->global;
  const Node* state = node->items[1];
  std::optional<std::string> name = label_name(state);
  if (kind == Global::RangeIndex) {
    return Index(Index::Range{int_of(required_member(state, "start"), "a range start"),
                              int_of(required_member(state, "stop"), "a range stop"),
                              int_of(required_member(state, "step"), "a range step")},
                 std::move(name));
  }
  if (kind == Global::DatetimeIndex) {
    if (const Node* freq = member(state, "freq"); freq && !is_none(freq)) refuse("an index with a frequency");
    std::vector<Timestamp> labels;
    for (int64_t ns : int64s(datetime_array_of(required_member(state, "data")))) labels.push_back(Timestamp::from_ns(ns));
    return Index(std::move(labels), std::move(name));
  }
  if (kind != Global::BaseIndex && kind != Global::Int64Index) refuse("an index of an unsupported class");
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
    int64_t start = is_none(node->items[0]) ? 0 : int_of(node->items[0], "a slice start");
    int64_t stop = int_of(node->items[1], "a slice stop");
    int64_t step = is_none(node->items[2]) ? 1 : int_of(node->items[2], "a slice step");
    if (step <= 0 || start < 0) refuse("a block placement out of range");
    // The writer may leave the stop past the last column; the block's shape tells the count.
    for (int64_t i = start; i < std::min<int64_t>(stop, static_cast<int64_t>(columns)); i += step) positions.push_back(i);
  } else {
    Array array = array_of(node);
    if (array.element != Element::Int64 || array.shape.size() != 1) refuse("a block placement that is not integers");
    positions = int64s(array);
  }
  std::vector<size_t> out;
  for (int64_t position : positions) {
    if (position < 0 || position >= static_cast<int64_t>(columns)) refuse("a block placement out of range");
    out.push_back(static_cast<size_t>(position));
  }
  return out;
}

ColumnData column_of(const Array& values, size_t row) {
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

Frame frame_of(const Node* root) {
  const Node* manager_node = required_member(root->state ? root->state : root, "_mgr");
  const Node& manager = object(manager_node, Global::BlockManager, "a frame's manager");
  if (manager.items.size() != 2 || manager.items[1]->kind != Node::Kind::List || manager.items[1]->items.size() != 2) {
    refuse("a block manager with the wrong layout");
  }
  Index labels = index_of(manager.items[1]->items[0]);
  Index rows = index_of(manager.items[1]->items[1]);
  const auto* names = std::get_if<std::vector<std::string>>(&labels.labels());
  if (!names && labels.size() != 0) refuse("column labels that are not texts");
  size_t columns = labels.size();
  std::vector<std::optional<ColumnData>> filled(columns);
  for (const Node* block_node : tuple_items(manager.items[0], 0, "a frame's blocks")) {
    const Node& block = object(block_node, Global::UnpickleBlock, "a frame block");
    if (block.items.size() != 3) refuse("a block with the wrong layout");
    Array values = values_of(block.items[0]);
    std::vector<size_t> positions = placement_of(block.items[1], columns);
    if (values.shape.size() != 2 || static_cast<size_t>(values.shape[0]) != positions.size() ||
        static_cast<size_t>(values.shape[1]) != rows.size()) {
      refuse("a block whose shape does not fit the frame");
    }
    for (size_t i = 0; i < positions.size(); ++i) {
      if (filled[positions[i]]) refuse("two blocks for one column");
      filled[positions[i]] = column_of(values, i);
    }
  }
  std::vector<Column> out;
  for (size_t i = 0; i < columns; ++i) {
    if (!filled[i]) refuse("a column without a block");
    out.emplace_back((*names)[i], std::move(*filled[i]));
  }
  return Frame(std::move(rows), std::move(out));
}

}  // namespace

std::string pickle_dumps(const Value& value) { return Writer().dump(&value, nullptr); }

std::string pickle_dumps_tuple(const List& items) { return Writer().dump(nullptr, &items); }

Unpickled pickle_loads(std::string_view data, const PickleLimits& limits) {
  Machine machine(data, limits);
  const Node* root = machine.run();
  if (root->kind == Node::Kind::Object && root->global == Global::DataFrame) return frame_of(root);
  return plain(root, 0, limits);
}

}  // namespace host

// The restricted reader of host/pickle.hpp: a stack machine over the nodes of
// host/pickle_node.hpp, turned into a Value or a Frame once the stream has stopped.
#include "host/pickle.hpp"

#include <fmt/format.h>

#include <bit>
#include <memory>
#include <unordered_map>
#include <vector>

#include "host/error.hpp"
#include "host/pickle_frame.hpp"
#include "host/pickle_node.hpp"
#include "host/pickle_opcodes.hpp"
#include "host/utf8.hpp"

namespace host {
namespace {

using namespace pickle_detail;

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
    const GlobalEntry* entry = find_global(module, name);
    if (!entry) fail(fmt::format("global '{}.{}' is not allowed", module, name));
    Node* node = make(Node::Kind::Global);
    node->global = entry->global;
    push(node);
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
  // A repeated key is kept as a further entry: what reads the map takes a key's last
  // value (a search of the entries for each key would take time in their square).
  void set_items(Node* dict, const std::vector<Node*>& items) {
    if (dict->kind != Node::Kind::Dict) fail("set item of something that is not a map");
    if (items.size() % 2) fail("a key without a value");
    for (size_t i = 0; i < items.size(); i += 2) dict->entries.emplace_back(items[i], items[i + 1]);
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

// What a copied-out node takes of the room for the plain data.
size_t room_of(const Node& node) {
  constexpr size_t kValue = sizeof(Value);
  if (node.kind != Node::Kind::Scalar) return kValue;
  if (node.scalar.is_str()) return kValue + node.scalar.as_str().size();
  if (node.scalar.is_bytes()) return kValue + node.scalar.as_bytes().data.size();
  return kValue;
}

// Takes `size` bytes of the room left, or refuses the stream.
void take_room(size_t size, size_t& room) {
  if (size > room) refuse("shared parts that copied out would hold far more than the stream");
  room -= size;
}

Value plain(const Node* node, size_t depth, const PickleLimits& limits, size_t& room) {
  if (depth > limits.max_depth) refuse(fmt::format("nesting deeper than {}", limits.max_depth));
  take_room(room_of(*node), room);
  switch (node->kind) {
    case Node::Kind::Scalar: return node->scalar;
    case Node::Kind::Tuple:
    case Node::Kind::List: {
      List items;
      items.reserve(node->items.size());
      for (const Node* item : node->items) items.push_back(plain(item, depth + 1, limits, room));
      return items;
    }
    case Node::Kind::Dict: {
      std::vector<Dict::Item> items;
      items.reserve(node->entries.size());
      for (const auto& [key, value] : node->entries) {
        if (key->kind != Node::Kind::Scalar || !key->scalar.is_str()) refuse("a map key that is not a text");
        // A key's text is copied out with its map as a value's is.
        take_room(key->scalar.as_str().size(), room);
        items.emplace_back(key->scalar.as_str(), plain(value, depth + 1, limits, room));
      }
      // A repeated key keeps its first place and its last value, as the host's map does.
      return Dict(std::move(items));
    }
    case Node::Kind::Global:
    case Node::Kind::Object: break;
  }
  refuse(fmt::format("a '{}' object where plain data belongs", global_text(entry_of(node->global))));
}

}  // namespace

Unpickled pickle_loads(std::string_view data, const PickleLimits& limits) {
  Machine machine(data, limits);
  const Node* root = machine.run();
  if (root->kind == Node::Kind::Object && root->global == Global::DataFrame) return frame_of(root);
  size_t grown = 0;
  if (__builtin_mul_overflow(data.size(), limits.max_growth, &grown)) grown = SIZE_MAX;
  size_t room = std::max(limits.min_room, grown);
  return plain(root, 0, limits, room);
}

}  // namespace host

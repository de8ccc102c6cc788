// The restricted reader of host/pickle.hpp: a stack machine over the nodes of
// host/pickle_node.hpp, turned into a Value or a Frame once the stream has stopped.
#include "host/pickle.hpp"

#include <fmt/format.h>

#include <bit>
#include <charconv>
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

// Runs the opcodes one by one: each reads its operands from data_ and pops or pushes nodes on
// stack_. The nodes belong to nodes_, while the stack, the memo and the containers hold bare
// pointers, so what run() returns lives only as long as the machine. A memo get pushes the same
// pointer again, so nodes can be shared and a list can even contain itself.
class Machine {
 public:
  Machine(std::string_view data, const PickleLimits& limits) : data_(data), limits_(limits) {}

  Node* run() {
    while (true) {
      uint8_t op = byte();
      if (op == STOP) break;
      step(op);
    }
    // A mark still open at STOP is refused even when one value is left, because some opcode that
    // should have closed it never came.
    if (stack_.size() != 1 || !marks_.empty()) fail("the stream does not leave exactly one value");
    return stack_.back();
  }

 private:
  [[noreturn]] void fail(std::string_view what) const { throw ValueError("pickle data at byte {}: {}", op_at_, what); }

  // ----- input

  std::string_view take(uint64_t size) {
    // The size may be any 64-bit number from the stream. Comparing it with the bytes left cannot
    // wrap around, as pos_ + size could; pos_ never passes the end, so the subtraction is sound
    // too.
    if (size > data_.size() - pos_) fail("the stream ends early");
    std::string_view part = data_.substr(pos_, size);
    pos_ += size;
    return part;
  }
  uint8_t byte() {
    // Set before the read, so that errors name the offset of the opcode and not of the operand
    // where reading stopped.
    op_at_ = pos_;
    return static_cast<uint8_t>(take(1)[0]);
  }
  uint64_t unsigned_le(int bytes) {
    std::string_view part = take(bytes);
    uint64_t value = 0;
    // The last byte is the highest, so the loop starts there: the bytes 01 02 give 0x0201, which
    // is 513.
    for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | static_cast<uint8_t>(part[i]);
    return value;
  }
  // Two's complement of zero to eight bytes, lowest first. An empty part is zero, and must return
  // early because the sign bit's position would wrap below zero.
  int64_t signed_le(std::string_view part) {
    if (part.size() > 8) fail("an integer wider than 64 bits");
    if (part.empty()) return 0;
    uint64_t value = 0;
    for (size_t i = part.size(); i-- > 0;) value = (value << 8) | static_cast<uint8_t>(part[i]);
    size_t bits = part.size() * 8;
    // Fills the bits above the top byte when its sign bit is set: the single byte ff is 255 at
    // first and becomes -1. Eight bytes need no filling, and a shift by 64 would be undefined.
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
  // Nodes reach the stack only through here, which is what makes max_stack hold.
  void push(Node* node) {
    if (stack_.size() >= limits_.max_stack) fail("the stack grows past its bound");
    stack_.push_back(node);
  }
  // The newest open mark is the floor: values below it cannot be taken until it is closed. This
  // keeps every mark at or below the stack's height, which pop_mark relies on for its range.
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
  // Gives the values above the newest mark in the order they were pushed and drops the mark: with
  // a mark at 2 and five values on the stack, the last three come back and two stay.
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

  // Stores the top value under the key and leaves it on the stack. A key already present may be
  // overwritten even when the memo is full, since that does not make it grow.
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

  // ----- the text lines of protocols 0 and 1

  // A whole line of decimal digits after an optional minus: "-0", "007", "0x10" and "+1"
  // are no forms the runtime writes, and its own reader would take some of them in
  // another base (or "+1" for True).
  int64_t decimal(std::string_view digits, std::string_view what) {
    std::string_view magnitude = digits.starts_with('-') ? digits.substr(1) : digits;
    if (magnitude.empty() || magnitude.find_first_not_of("0123456789") != std::string_view::npos ||
        (magnitude.size() > 1 && magnitude[0] == '0') || digits == "-0") {
      fail(fmt::format("{} that is not a decimal number", what));
    }
    int64_t value = 0;
    // The minus sign is parsed together with the digits, so the lowest int64 is read although its
    // magnitude alone would not fit.
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size()) fail("an integer wider than 64 bits");
    return value;
  }
  // INT: "00" and "01" are the booleans of protocols 0 and 1.
  Node* int_line(std::string_view line) {
    // These two must be caught before decimal(), which refuses a leading zero. A plain "0" or "1"
    // stays an integer.
    if (line == "00" || line == "01") return scalar(line == "01");
    return scalar(decimal(line, "an integer"));
  }
  Node* long_line(std::string_view line) {
    // Only one suffix is dropped: "12L" gives 12, while "12LL" fails in decimal().
    if (line.ends_with('L')) line.remove_suffix(1);
    return scalar(decimal(line, "an integer"));
  }
  // The float's repr: "0.1", "1e+300", "-0.0", "inf", "nan".
  Node* float_line(std::string_view line) {
    double value = 0;
    auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), value);
    // Parsing stops at the first character that does not fit, so the end is compared as well;
    // otherwise "1.5x" would pass as 1.5. A number out of a double's range, such as "1e999", is
    // refused through the error code.
    if (line.empty() || error != std::errc() || end != line.data() + line.size())
      fail("a float line that is not a number");
    return scalar(value);
  }
  // An unsigned parse takes no minus sign, so "-1" is refused, while leading zeros are accepted:
  // "007" is key 7.
  uint64_t memo_key(std::string_view line) {
    uint64_t key = 0;
    auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), key);
    if (line.empty() || error != std::errc() || end != line.data() + line.size())
      fail("a memo key that is not a decimal number");
    return key;
  }
  // UNICODE: the runtime's raw-unicode-escape, each byte a character of U+0000 to U+00FF
  // and "\uXXXX" or "\UXXXXXXXX" any other; a backslash before anything else stands
  // for itself, and keeps the character after it from starting an escape.
  Node* unicode_line(std::string_view line) {
    std::string out;
    out.reserve(line.size());
    for (size_t i = 0; i < line.size();) {
      const auto c = static_cast<uint8_t>(line[i++]);
      uint32_t code = c;
      if (c == '\\' && i < line.size()) {
        const char kind = line[i++];
        if (kind != 'u' && kind != 'U') {
          append_utf8(out, '\\');
          append_utf8(out, static_cast<uint8_t>(kind));
          continue;
        }
        const size_t count = kind == 'u' ? 4 : 8;
        if (line.size() - i < count) fail("a text escape cut short");
        code = 0;
        for (size_t k = 0; k < count; ++k) {
          const char h = line[i++];
          const int digit = h >= '0' && h <= '9'   ? h - '0'
                            : h >= 'a' && h <= 'f' ? h - 'a' + 10
                            : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                                   : -1;
          if (digit < 0) fail("a text escape that is not hexadecimal");
          code = (code << 4) | static_cast<uint32_t>(digit);
        }
        if (code > 0x10ffff) fail("a text escape beyond U+10FFFF");
        if (code >= 0xd800 && code <= 0xdfff) fail("a text that is not valid UTF-8");
      }
      // Raw bytes come here too and are widened, so the byte e9 becomes the two bytes c3 a9. A
      // backslash that ends the line is also written here, as itself.
      append_utf8(out, code);
    }
    return scalar(std::move(out));
  }
  // Writes one code point in one to four bytes, with six bits in each byte after the first. It
  // checks nothing: the caller must have ruled out surrogates and values past U+10FFFF.
  static void append_utf8(std::string& out, uint32_t code) {
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xc0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3f));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xe0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (code & 0x3f));
    } else {
      out += static_cast<char>(0xf0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3f));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (code & 0x3f));
    }
  }

  // The bytes that `_codecs.encode(text, "latin1")` gives: each character one byte.
  Node* latin1_bytes(const std::vector<Node*>& arguments) {
    if (arguments.size() != 2 || text_or_null(arguments[1]) == nullptr || *text_or_null(arguments[1]) != "latin1" ||
        text_or_null(arguments[0]) == nullptr) {
      fail("'_codecs.encode' takes a text and \"latin1\" only");
    }
    const std::string& text = *text_or_null(arguments[0]);
    std::string bytes;
    bytes.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
      const auto c = static_cast<uint8_t>(text[i]);
      if (c < 0x80) {
        bytes += static_cast<char>(c);
      } else if ((c == 0xc2 || c == 0xc3) && i + 1 < text.size()) {
        // Lead bytes c2 and c3 cover exactly U+0080 to U+00FF: c3 a9 gives 3 << 6 | 0x29, which is
        // e9. The next byte needs no check of its own, because text nodes are built only from
        // valid UTF-8.
        bytes += static_cast<char>(((c & 0x1f) << 6) | (static_cast<uint8_t>(text[++i]) & 0x3f));
      } else {
        fail("'_codecs.encode' of a character beyond U+00FF");
      }
    }
    return scalar(Bytes{std::move(bytes)});
  }
  // The pointer leads into the node's own value, so it holds as long as the node does; null means
  // the node is no text.
  static const std::string* text_or_null(const Node* node) {
    return node->kind == Node::Kind::Scalar && node->scalar.is_str() ? &node->scalar.as_str() : nullptr;
  }

  // Looks the name up in the fixed table and pushes a node that merely records which entry it is.
  // Nothing is imported or run, and a name outside the table ends the read.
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

  // Serves REDUCE and, with `construct` set, NEWOBJ, which is allowed for the data frame alone.
  // The arguments lie above the callable, so they are popped first.
  void call(bool construct) {
    Node* arguments = pop();
    Node* callable = pop();
    if (arguments->kind != Node::Kind::Tuple) fail("call arguments must be a tuple");
    if (callable->kind != Node::Kind::Global) fail("call of something that is not a global");
    const GlobalEntry& entry = entry_of(callable->global);
    bool allowed = construct ? entry.global == Global::DataFrame : entry.callable;
    if (!allowed) fail(fmt::format("global '{}' may not be called", global_text(entry)));
    // Bytes as protocols 0 to 2 write them: read as bytes, nothing called.
    if (entry.global == Global::CodecsEncode) {
      push(latin1_bytes(arguments->items));
      return;
    }
    if (entry.global == Global::Bytes) {
      if (!arguments->items.empty()) fail("'__builtin__.bytes' takes no arguments");
      push(scalar(Bytes{}));
      return;
    }
    // A call only records the global and its arguments in a node; its state may follow with BUILD.
    Node* object = make(Node::Kind::Object);
    object->global = entry.global;
    object->items = arguments->items;
    push(object);
  }
  // Leaves the object on the stack with its state attached. An object takes a state once, so a
  // second BUILD is refused, also when it reaches the same node through the memo.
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

  // Runs one opcode; operands are read from the stream in the order they stand there. STOP never
  // gets here, as run() ends on it.
  void step(uint8_t op) {
    switch (op) {
      case PROTO:
        // Version 5 passes this check, but an opcode missing from the cases below is still refused
        // by the default.
        if (unsigned_le(1) > 5) fail("unsupported protocol");
        return;
      case FRAME:
        // The length is only checked against the bytes left and then dropped: opcodes are read
        // straight on, with no regard to where a frame ends.
        if (unsigned_le(8) > data_.size() - pos_) fail("a frame longer than the stream");
        return;
      case MARK: marks_.push_back(stack_.size()); return;
      case POP: pop(); return;
      case POP_MARK: pop_mark(); return;
      // Both entries point to one node, so an append through one shows in the other.
      case DUP: push(top()); return;
      case NONE: push(scalar(None)); return;
      case NEWTRUE: push(scalar(true)); return;
      case NEWFALSE: push(scalar(false)); return;
      case INT: push(int_line(line())); return;
      case LONG: push(long_line(line())); return;
      case FLOAT: push(float_line(line())); return;
      case UNICODE: push(unicode_line(line())); return;
      case PUT: put_memo(memo_key(line())); return;
      case GET: get_memo(memo_key(line())); return;
      case BININT1: push(scalar(static_cast<int64_t>(unsigned_le(1)))); return;
      case BININT2: push(scalar(static_cast<int64_t>(unsigned_le(2)))); return;
      // The four-byte form is signed, whereas the one- and two-byte forms above are not: ff as
      // BININT1 is 255, and ff ff ff ff here is -1.
      case BININT: push(scalar(signed_le(take(4)))); return;
      case LONG1: push(scalar(signed_le(take(unsigned_le(1))))); return;
      case LONG4: push(scalar(signed_le(take(unsigned_le(4))))); return;
      case BINFLOAT: {
        uint64_t bits = 0;
        // A float's bytes come highest first, unlike the integers', so they are shifted in as they
        // are read: 3f f0 and six zero bytes give 1.0.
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
        // The element count follows from the opcode, which needs the three to have consecutive
        // values. The last element is on top of the stack, so the slots are filled from the back.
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
        // The items must go first: only once their mark is closed is the list beneath them the top
        // of the stack. SETITEMS depends on the same order.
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
      // The key is the number of entries so far, so a stream that uses this opcode alone gets keys
      // 0, 1, 2 and so on.
      case MEMOIZE: put_memo(memo_.size()); return;
      case BINPUT: put_memo(unsigned_le(1)); return;
      case LONG_BINPUT: put_memo(unsigned_le(4)); return;
      case BINGET: get_memo(unsigned_le(1)); return;
      case LONG_BINGET: get_memo(unsigned_le(4)); return;
      case GLOBAL: {
        // Read in a statement of its own, because the order in which call arguments are evaluated
        // is not fixed and the module's line comes first in the stream.
        std::string_view module = line();
        global(module, line());
        return;
      }
      case STACK_GLOBAL: {
        // The name lies above the module. Its view stays valid after the pop, since popping frees
        // no node.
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
  // Owns each node until the machine goes. The separate allocations keep the addresses steady
  // while the vector grows, which the bare pointers elsewhere need.
  std::vector<std::unique_ptr<Node>> nodes_;
  std::vector<Node*> stack_;
  // Stack heights at each open mark, oldest first; they never decrease from one to the next.
  std::vector<size_t> marks_;
  std::unordered_map<uint64_t, Node*> memo_;
};

// What a copied-out node takes of the room for the plain data.
size_t room_of(const Node& node) {
  // A container counts only for its own value here; its members are charged as plain() reaches
  // them.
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

// Copies a node and all below it into a value that shares nothing with the machine. Each visit is
// charged before the copy, so a node referred to three times costs three times its room. The depth
// bound also ends the walk through a list that contains itself.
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

// Only a data frame that is the whole stream goes to frame_of; one inside a list or map is refused
// by plain(). The machine must stay alive until the result is built, as root points into it.
Unpickled pickle_loads(std::string_view data, const PickleLimits& limits) {
  Machine machine(data, limits);
  const Node* root = machine.run();
  if (root->kind == Node::Kind::Object && root->global == Global::DataFrame) return frame_of(root);
  size_t grown = 0;
  // A product too large for size_t becomes the largest one instead of wrapping to a small bound.
  // With the default limits a stream of 1000 bytes would get 64000, so min_room applies; past 1
  // MiB the factor gives more.
  if (__builtin_mul_overflow(data.size(), limits.max_growth, &grown)) grown = SIZE_MAX;
  size_t room = std::max(limits.min_room, grown);
  return plain(root, 0, limits, room);
}

}  // namespace host

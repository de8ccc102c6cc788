/*
 * Implements a dynamically typed value and its insertion-ordered dict, with the type checks,
 * equality, truth and text forms of the host runtime's objects. A Dict is a flat vector of pairs
 * with distinct keys: its constructors and set keep that rule themselves, while of_distinct_keys
 * and append_distinct rely on their caller for it. Value's typed accessors test the stored type
 * before reading the variant, so a mismatch is a TypeError. Text forms recurse through lists and
 * dicts, and the strings inside them are quoted by py_repr_str.
 */
#include "host/value.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstring>
#include <string_view>
#include <tuple>
#include <unordered_map>

#include "host/error.hpp"
#include "host/number.hpp"
#include "host/pyformat.hpp"
#include "host/text.hpp"
#include "host/utf8.hpp"

namespace host {
namespace {

// Code points beyond ASCII that the host runtime's repr escapes: controls, separators,
// format characters, private use and the unassigned planes (its Unicode 14 tables). The
// unassigned code points scattered among the assigned ones are not listed.
constexpr std::pair<int32_t, int32_t> kEscapedRanges[] = {
    {0x80, 0xA0},       {0xAD, 0xAD},       {0x600, 0x605},     {0x61C, 0x61C},     {0x6DD, 0x6DD},
    {0x70F, 0x70F},     {0x890, 0x891},     {0x8E2, 0x8E2},     {0x1680, 0x1680},   {0x180E, 0x180E},
    {0x2000, 0x200F},   {0x2028, 0x202F},   {0x205F, 0x206F},   {0x3000, 0x3000},   {0xE000, 0xF8FF},
    {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0xFFFE, 0xFFFF},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
    {0x13430, 0x13438}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0x3134B, 0xE00FF}, {0xE01F0, 0x10FFFF},
};

// Both ends of a range are inclusive. Callers pass codes from 0x80 up; ASCII is dealt with before
// this.
bool printable_beyond_ascii(int32_t code) {
  for (const auto& [first, last] : kEscapedRanges) {
    if (code >= first && code <= last) return false;
  }
  return true;
}

// Double quotes are chosen only when they save escaping: it's becomes "it's", but a text holding
// both kinds stays in single quotes with its single ones escaped.
char quote_for(std::string_view text) {
  return (text.find('\'') != std::string_view::npos && text.find('"') == std::string_view::npos) ? '"' : '\'';
}

// Returns true when it has written `c` itself, so the caller must not append it again. Only the
// quote in use is escaped; the other kind falls through as an ordinary character.
bool escape_common(char c, char quote, std::string& out) {
  switch (c) {
    case '\\': out += "\\\\"; return true;
    case '\t': out += "\\t"; return true;
    case '\n': out += "\\n"; return true;
    case '\r': out += "\\r"; return true;
    default:
      if (c == quote) {
        out += '\\';
        out += c;
        return true;
      }
      return false;
  }
}

// Bools count as 0 and 1 in comparisons, so True equals 1. They need their own branch because
// as_int refuses them.
int64_t integer_of(const Value& v) { return v.is_bool() ? static_cast<int64_t>(v.as_bool()) : v.as_int(); }

bool numbers_equal(const Value& a, const Value& b) {
  if (a.is_float() && b.is_float()) return a.as_float() == b.as_float();
  if (!a.is_float() && !b.is_float()) return integer_of(a) == integer_of(b);
  // One side is a float and the other is not. Casting the integer to double instead would make
  // 2^53 + 1 equal to 2^53, as a double cannot hold the former.
  double d = a.is_float() ? a.as_float() : b.as_float();
  int64_t i = a.is_float() ? integer_of(b) : integer_of(a);
  // Exact comparison, as the host runtime compares ints with floats.
  const std::optional<int64_t> whole = exact_int64(d);
  // No whole value means the float has no int64 counterpart, so the two are unequal.
  return whole && *whole == i;
}

// Being noreturn lets to_double end its default case with this call and no return value.
[[noreturn]] void wrong_type(Type wanted, Type got) {
  throw TypeError("expected {}, got {}", type_name(wanted), type_name(got));
}

}  // namespace

std::string py_repr_str(std::string_view text) {
  char quote = quote_for(text);
  std::string out(1, quote);
  for (size_t pos = 0; pos < text.size();) {
    size_t start = pos;
    int32_t code = next_code_point(text, pos);
    if (code < 0) {
      // An ill-formed sequence moves `pos` by one byte, so its bytes are escaped one by one. A
      // stray byte 0x85 and the character U+0085 therefore both show as \x85.
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[start]));
    } else if (code < 0x80) {
      char c = static_cast<char>(code);
      if (escape_common(c, quote, out)) continue;
      if (code < 0x20 || code == 0x7F) {
        out += fmt::format("\\x{:02x}", code);
      } else {
        out += c;
      }
    } else if (printable_beyond_ascii(code)) {
      // The source bytes are copied as they stand, with no need to encode the code point again.
      out.append(text.substr(start, pos - start));
    } else if (code < 0x100) {
      out += fmt::format("\\x{:02x}", code);
    } else if (code < 0x10000) {
      out += fmt::format("\\u{:04x}", code);
    } else {
      out += fmt::format("\\U{:08x}", code);
    }
  }
  return out + quote;
}

namespace {

// Works byte by byte without decoding, so everything outside printable ASCII is escaped: the two
// bytes of an e-acute show as b'\xc3\xa9'.
std::string py_repr_bytes(const std::string& data) {
  char quote = quote_for(data);
  std::string out = "b";
  out += quote;
  for (char c : data) {
    if (escape_common(c, quote, out)) continue;
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x7F) {
      out += fmt::format("\\x{:02x}", byte);
    } else {
      out += c;
    }
  }
  return out + quote;
}

}  // namespace

Dict::Dict(std::initializer_list<Item> items) {
  items_.reserve(items.size());
  // Going through set makes a repeated key keep its first place and take its last value.
  for (const auto& item : items) set(item.first, item.second);
}

namespace {

// Records of a few dozen keys are compared key by key; larger maps, read from outside,
// are hashed so that they are built in linear time.
constexpr size_t kScannedKeys = 32;

// Compares each key with those before it, at most 32 * 31 / 2 = 496 comparisons at the size limit
// of its caller.
bool has_repeated_key(const std::vector<Dict::Item>& items) {
  for (size_t i = 1; i < items.size(); ++i) {
    for (size_t j = 0; j < i; ++j) {
      if (same_short_text(items[j].first, items[i].first)) return true;
    }
  }
  return false;
}

}  // namespace

// Both branches give the same result for repeated keys: a=1, b=2, a=3 becomes a=3, b=2, with the
// first place and the last value.
Dict::Dict(std::vector<Item> items) {
  if (items.size() <= kScannedKeys) {
    if (!has_repeated_key(items)) {
      // Without repeats the whole vector is taken over, and no key or value is touched.
      items_ = std::move(items);
      return;
    }
    items_.reserve(items.size());
    for (auto& [key, value] : items) set(key, std::move(value));
    return;
  }
  // The views name the kept keys, which the reservation never moves.
  std::unordered_map<std::string_view, size_t> placed;
  placed.reserve(items.size());
  // This reservation is needed for correctness, not just speed. If the vector grew, its strings
  // would be relocated, and a short string keeps its characters inside the object, so the views in
  // `placed` would dangle.
  items_.reserve(items.size());
  for (auto& item : items) {
    if (auto found = placed.find(item.first); found != placed.end()) {
      items_[found->second].second = std::move(item.second);
      continue;
    }
    items_.push_back(std::move(item));
    // The view is taken from the stored key, because `item` has just been moved from.
    placed.emplace(items_.back().first, items_.size() - 1);
  }
}

// The caller vouches that no key repeats; nothing is checked here. With a repeat, find would reach
// only the first entry while size counted both.
Dict Dict::of_distinct_keys(std::vector<Item> items) {
  Dict dict;
  dict.items_ = std::move(items);
  return dict;
}

// Order counts as well: keys a, b against b, a give false, although the two sets are the same.
bool Dict::has_keys_of(const std::vector<Item>& items) const {
  if (items.size() != items_.size()) return false;
  for (size_t i = 0; i < items.size(); ++i) {
    if (!same_short_text(items_[i].first, items[i].first)) return false;
  }
  return true;
}

// Scans from the front, so the cost grows with the number of keys. The pointer refers into the
// vector and holds only until items are added or removed.
const Value* Dict::find(std::string_view key) const {
  for (const auto& item : items_) {
    if (same_short_text(item.first, key)) return &item.second;
  }
  return nullptr;
}

Value* Dict::find(std::string_view key) { return const_cast<Value*>(static_cast<const Dict*>(this)->find(key)); }

// `place` is a hint that is checked before use, so a stale or too large one costs only a scan. A
// hit elsewhere updates it, and a miss leaves it as it was. Callers reading many records of the
// same layout can thus find a key in one comparison.
const Value* Dict::find(std::string_view key, size_t& place) const {
  if (place < items_.size() && same_short_text(items_[place].first, key)) return &items_[place].second;
  for (size_t i = 0; i < items_.size(); ++i) {
    if (!same_short_text(items_[i].first, key)) continue;
    place = i;
    return &items_[i].second;
  }
  return nullptr;
}

const Value& Dict::at(std::string_view key) const {
  if (const Value* value = find(key)) return *value;
  throw KeyError(py_repr_str(key));
}

Value& Dict::at(std::string_view key) { return const_cast<Value&>(static_cast<const Dict*>(this)->at(key)); }

// A missing key is inserted at the end, so reading through this operator can grow the dict. A
// later insertion may move the items and invalidate the reference.
Value& Dict::operator[](std::string_view key) {
  if (Value* value = find(key)) return *value;
  items_.emplace_back(std::string(key), Value());
  return items_.back().second;
}

// Replacing a value leaves the key in its old place; only a new key goes to the end.
void Dict::set(std::string_view key, Value value) {
  if (Value* held = find(key)) {
    *held = std::move(value);
    return;
  }
  append_distinct(key, std::move(value));
}

// The key must not be present already; set makes sure of this with find before calling.
void Dict::append_distinct(std::string_view key, Value&& value) {
  // The key is made in its place, not made and then moved there.
  items_.emplace_back(std::piecewise_construct, std::forward_as_tuple(key), std::forward_as_tuple(std::move(value)));
}

bool Dict::erase(std::string_view key) {
  for (auto it = items_.begin(); it != items_.end(); ++it) {
    if (it->first == key) {
      // The items behind the erased one shift down, which keeps the order but changes their
      // places.
      items_.erase(it);
      return true;
    }
  }
  return false;
}

std::vector<std::string> Dict::keys() const {
  std::vector<std::string> keys;
  keys.reserve(items_.size());
  for (const auto& item : items_) keys.push_back(item.first);
  return keys;
}

// Order does not matter here, unlike in has_keys_of. As keys are distinct, equal sizes and a match
// for each of our keys leave no room for an extra key in `other`.
bool Dict::operator==(const Dict& other) const {
  if (size() != other.size()) return false;
  for (const auto& [key, value] : items_) {
    const Value* theirs = other.find(key);
    if (theirs == nullptr || !(*theirs == value)) return false;
  }
  return true;
}

std::string_view type_name(Type type) {
  switch (type) {
    case Type::None: return "NoneType";
    case Type::Bool: return "bool";
    case Type::Int: return "int";
    case Type::Float: return "float";
    case Type::Str: return "str";
    case Type::Bytes: return "bytes";
    case Type::DateTime: return "datetime";
    case Type::List: return "list";
    case Type::Dict: return "dict";
  }
  return "object";
}

// Like the accessors below, this converts nothing. The test comes before std::get so that a
// mismatch raises a TypeError naming both types, not the variant's own exception.
bool Value::as_bool() const {
  if (!is_bool()) wrong_type(Type::Bool, type());
  return std::get<bool>(data_);
}

int64_t Value::as_int() const {
  if (!is_int()) wrong_type(Type::Int, type());
  return std::get<int64_t>(data_);
}

double Value::as_float() const {
  if (!is_float()) wrong_type(Type::Float, type());
  return std::get<double>(data_);
}

const std::string& Value::as_str() const {
  if (!is_str()) wrong_type(Type::Str, type());
  return std::get<std::string>(data_);
}

const Bytes& Value::as_bytes() const {
  if (!is_bytes()) wrong_type(Type::Bytes, type());
  return std::get<Bytes>(data_);
}

Timestamp Value::as_datetime() const {
  if (!is_datetime()) wrong_type(Type::DateTime, type());
  return std::get<Timestamp>(data_);
}

const List& Value::as_list() const {
  if (!is_list()) wrong_type(Type::List, type());
  return std::get<List>(data_);
}

List& Value::as_list() {
  if (!is_list()) wrong_type(Type::List, type());
  return std::get<List>(data_);
}

const Dict& Value::as_dict() const {
  if (!is_dict()) wrong_type(Type::Dict, type());
  return std::get<Dict>(data_);
}

Dict& Value::as_dict() {
  if (!is_dict()) wrong_type(Type::Dict, type());
  return std::get<Dict>(data_);
}

// Unlike as_float, this accepts ints and bools too. Integers beyond 2^53 in magnitude may be
// rounded.
double Value::to_double() const {
  switch (type()) {
    case Type::Float: return std::get<double>(data_);
    case Type::Int: return static_cast<double>(std::get<int64_t>(data_));
    case Type::Bool: return std::get<bool>(data_) ? 1.0 : 0.0;
    default: wrong_type(Type::Float, type());
  }
}

// The fallback serves only for an absent key: a key that holds None returns None. A value that is
// not a dict raises a TypeError.
Value Value::get(std::string_view key, Value fallback) const {
  const Value* value = as_dict().find(key);
  return value ? *value : fallback;
}

const Value& Value::at(int64_t index) const {
  const List& list = as_list();
  int64_t size = static_cast<int64_t>(list.size());
  // Negative indexes count from the end: with three items, -1 becomes 2, while -4 becomes -1 and
  // is refused below.
  int64_t position = index < 0 ? index + size : index;
  if (position < 0 || position >= size) throw IndexError("list index out of range");
  return list[static_cast<size_t>(position)];
}

size_t Value::size() const {
  switch (type()) {
    // A string's size is in characters, not bytes, and takes a pass over the whole text.
    case Type::Str: return code_point_count(std::get<std::string>(data_));
    case Type::Bytes: return std::get<Bytes>(data_).data.size();
    case Type::List: return std::get<List>(data_).size();
    case Type::Dict: return std::get<Dict>(data_).size();
    default: throw TypeError("object of type '{}' has no len()", type_name(type()));
  }
}

bool Value::truthy() const {
  switch (type()) {
    case Type::None: return false;
    case Type::Bool: return std::get<bool>(data_);
    case Type::Int: return std::get<int64_t>(data_) != 0;
    // NaN differs from 0.0 and so counts as true.
    case Type::Float: return std::get<double>(data_) != 0.0;
    case Type::DateTime: return true;
    // Strings, bytes, lists and dicts are true when they are not empty.
    default: return size() != 0;
  }
}

// Only a string or date-time at the top level gets its plain form. Inside a list or dict, py_repr
// takes over, so the string a prints as a but a list of it as ['a'].
std::string Value::py_str() const {
  switch (type()) {
    case Type::Str: return std::get<std::string>(data_);
    case Type::DateTime: return std::get<Timestamp>(data_).py_str();
    default: return py_repr();
  }
}

std::string Value::py_repr() const {
  switch (type()) {
    case Type::None: return "None";
    case Type::Bool: return std::get<bool>(data_) ? "True" : "False";
    // The host:: prefix is needed because the member py_repr hides the free functions of that
    // name.
    case Type::Int: return host::py_repr(std::get<int64_t>(data_));
    case Type::Float: return host::py_repr(std::get<double>(data_));
    case Type::Str: return py_repr_str(std::get<std::string>(data_));
    case Type::Bytes: return py_repr_bytes(std::get<Bytes>(data_).data);
    case Type::DateTime: return std::get<Timestamp>(data_).py_repr();
    case Type::List: {
      std::string out = "[";
      for (const Value& item : std::get<List>(data_)) {
        // Before the first item `out` holds just the bracket, so a longer text means a separator
        // is due.
        if (out.size() > 1) out += ", ";
        out += item.py_repr();
      }
      return out + "]";
    }
    case Type::Dict: {
      std::string out = "{";
      for (const auto& [key, value] : std::get<Dict>(data_)) {
        if (out.size() > 1) out += ", ";
        out += py_repr_str(key) + ": " + value.py_repr();
      }
      return out + "}";
    }
  }
  return "";
}

bool Value::operator==(const Value& other) const {
  // Numbers are compared before the types are, so that 1 equals 1.0 although one is an int and the
  // other a float.
  if (is_number() && other.is_number()) return numbers_equal(*this, other);
  if (type() != other.type()) return false;
  return data_ == other.data_;
}

}  // namespace host

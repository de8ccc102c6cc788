// The one dynamic value of the host runtime: state records, result rows, configuration
// trees and service replies are Values, with the runtime's truth and text forms.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "host/enum_count.hpp"
#include "host/timestamp.hpp"

namespace host {

struct NoneType {
  bool operator==(const NoneType&) const = default;
};
inline constexpr NoneType None{};

struct Bytes {
  std::string data;
  bool operator==(const Bytes&) const = default;
};

class Value;
using List = std::vector<Value>;

// An insertion-ordered map with text keys. Lookups are linear: records and configuration
// sections are small, and hot paths keep typed structs instead. The members that touch
// the items are defined after Value, which they need complete.
class Dict {
 public:
  using Item = std::pair<std::string, Value>;
  using iterator = std::vector<Item>::iterator;
  using const_iterator = std::vector<Item>::const_iterator;

  Dict() = default;
  Dict(std::initializer_list<Item> items);
  // Takes the items as they stand, without a lookup for each: the way to make a record
  // whose keys are known. A repeated key keeps its first place and its last value, as
  // setting the items one by one would.
  explicit Dict(std::vector<Item> items);
  // Takes items whose keys the caller knows to be distinct, without comparing them.
  static Dict of_distinct_keys(std::vector<Item> items);
  // True when `items` have this map's keys, in its order.
  bool has_keys_of(const std::vector<Item>& items) const;

  size_t size() const;
  bool empty() const;
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  // As find, looking first at `place`, which it leaves naming the key where found: the
  // records of one source mostly hold their keys in one order.
  const Value* find(std::string_view key, size_t& place) const;
  // Fails with a KeyError holding the key's text form.
  const Value& at(std::string_view key) const;
  Value& at(std::string_view key);
  // The value under `key`, inserted as None at the end when absent.
  Value& operator[](std::string_view key);
  // Replaces in place when the key exists, else appends.
  void set(std::string_view key, Value value);
  // Appends a key the caller knows to be absent, without looking for it.
  void append_distinct(std::string_view key, Value&& value);
  bool erase(std::string_view key);
  std::vector<std::string> keys() const;

  iterator begin();
  iterator end();
  const_iterator begin() const;
  const_iterator end() const;

  // Equal when both hold the same keys with equal values, in any order.
  bool operator==(const Dict& other) const;

 private:
  std::vector<Item> items_;
};

enum class Type { None, Bool, Int, Float, Str, Bytes, DateTime, List, Dict };

// The host runtime's type name of a Value type: "NoneType", "int", "dict".
std::string_view type_name(Type type);

class Value {
 public:
  Value() = default;
  Value(NoneType) {}
  Value(bool b) : data_(b) {}
  template <class I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>, int> = 0>
  Value(I i) : data_(static_cast<int64_t>(i)) {}
  Value(double d) : data_(d) {}
  // A text from characters is made in its place, not moved there.
  Value(const char* s) : data_(std::in_place_type<std::string>, s) {}
  Value(std::string s) : data_(std::move(s)) {}
  Value(std::string_view s) : data_(std::in_place_type<std::string>, s) {}
  Value(Bytes b) : data_(std::move(b)) {}
  Value(Timestamp t) : data_(t) {}
  Value(List l) : data_(std::move(l)) {}
  Value(Dict d) : data_(std::move(d)) {}

  static Value list(std::initializer_list<Value> items) { return Value(List(items)); }
  static Value dict(std::initializer_list<Dict::Item> items) { return Value(Dict(items)); }

  Type type() const { return static_cast<Type>(data_.index()); }
  bool is_none() const { return type() == Type::None; }
  bool is_bool() const { return type() == Type::Bool; }
  bool is_int() const { return type() == Type::Int; }
  bool is_float() const { return type() == Type::Float; }
  // An int, a float or a bool, as the host runtime's arithmetic takes them.
  bool is_number() const { return is_int() || is_float() || is_bool(); }
  bool is_str() const { return type() == Type::Str; }
  bool is_bytes() const { return type() == Type::Bytes; }
  bool is_datetime() const { return type() == Type::DateTime; }
  bool is_list() const { return type() == Type::List; }
  bool is_dict() const { return type() == Type::Dict; }

  // Typed access; a value of another type fails with a TypeError naming both types.
  bool as_bool() const;
  int64_t as_int() const;
  double as_float() const;
  const std::string& as_str() const;
  const Bytes& as_bytes() const;
  Timestamp as_datetime() const;
  const List& as_list() const;
  List& as_list();
  const Dict& as_dict() const;
  Dict& as_dict();
  // An int, float or bool as a double.
  double to_double() const;

  // Dict access; `at` fails with a KeyError, `get` falls back to `fallback`.
  const Value& at(std::string_view key) const { return as_dict().at(key); }
  Value& at(std::string_view key) { return as_dict().at(key); }
  const Value& operator[](std::string_view key) const { return at(key); }
  Value& operator[](std::string_view key) { return as_dict()[key]; }
  Value get(std::string_view key, Value fallback = None) const;
  bool contains(std::string_view key) const { return is_dict() && as_dict().contains(key); }
  // List access; fails with an IndexError past either end. Negative indexes count back.
  const Value& at(int64_t index) const;
  // len(): the characters of a text, the bytes of bytes, the items of a list or dict;
  // any other type fails with a TypeError.
  size_t size() const;

  bool truthy() const;
  std::string py_str() const;
  std::string py_repr() const;

  // Equality of the host runtime: 1 == 1.0 == True, dicts equal in any order.
  bool operator==(const Value& other) const;

 private:
  // In the order of Type, which names the alternative that type() reads.
  using Data = std::variant<NoneType, bool, int64_t, double, std::string, Bytes, Timestamp, List, Dict>;
  Data data_;

  template <Type T, class Alternative>
  static constexpr bool kHoldsAt =
      std::is_same_v<std::variant_alternative_t<static_cast<size_t>(T), Data>, Alternative>;
  static_assert(std::variant_size_v<Data> == enum_count<Type>(), "one alternative of a Value for each Type");
  static_assert(kHoldsAt<Type::None, NoneType> && kHoldsAt<Type::Bool, bool> && kHoldsAt<Type::Int, int64_t> &&
                kHoldsAt<Type::Float, double> && kHoldsAt<Type::Str, std::string> && kHoldsAt<Type::Bytes, Bytes> &&
                kHoldsAt<Type::DateTime, Timestamp> && kHoldsAt<Type::List, List> && kHoldsAt<Type::Dict, Dict>);
};

inline size_t Dict::size() const { return items_.size(); }
inline bool Dict::empty() const { return items_.empty(); }
inline Dict::iterator Dict::begin() { return items_.begin(); }
inline Dict::iterator Dict::end() { return items_.end(); }
inline Dict::const_iterator Dict::begin() const { return items_.begin(); }
inline Dict::const_iterator Dict::end() const { return items_.end(); }

// The host runtime's repr of a text: 'it''s' quoting and escapes.
std::string py_repr_str(std::string_view text);

}  // namespace host

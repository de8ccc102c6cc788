#include "host/json.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "host/error.hpp"
#include "host/pyformat.hpp"
#include "host/utf8.hpp"

namespace host {
namespace {

// Appends the UTF-8 text `text` as a JSON string with every non-ASCII character escaped.
// A printable ASCII character other than the quote and the backslash stands for itself.
bool stands_for_itself(char c) {
  auto byte = static_cast<unsigned char>(c);
  return byte >= 0x20 && byte < 0x7F && byte != '"' && byte != '\\';
}

void write_string(std::string_view text, std::string& out) {
  out += '"';
  for (size_t pos = 0; pos < text.size();) {
    // Runs of such characters, nearly all of a run's texts, are copied whole.
    size_t plain = pos;
    while (plain < text.size() && stands_for_itself(text[plain])) ++plain;
    out.append(text.data() + pos, plain - pos);
    pos = plain;
    if (pos == text.size()) break;
    auto lead = static_cast<unsigned char>(text[pos]);
    if (lead < 0x80) {
      switch (lead) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
          if (lead < 0x20 || lead == 0x7F) {
            out += fmt::format("\\u{:04x}", lead);
          } else {
            out += static_cast<char>(lead);
          }
      }
      ++pos;
      continue;
    }
    size_t start = pos;
    int32_t code = next_code_point(text, pos);
    if (code < 0) throw ValueError("text is not valid UTF-8 at byte {}", start);
    if (code >= 0x10000) {
      int32_t rest = code - 0x10000;
      out += fmt::format("\\u{:04x}\\u{:04x}", 0xD800 + (rest >> 10), 0xDC00 + (rest & 0x3FF));
    } else {
      out += fmt::format("\\u{:04x}", code);
    }
  }
  out += '"';
}

struct Separators {
  const char* item;
  const char* key;
};

Separators separators_of(JsonLayout layout) {
  return layout == JsonLayout::Compact ? Separators{",", ":"} : Separators{", ", ": "};
}

void write_value(const Value& value, std::string& out, const Separators& separators) {
  switch (value.type()) {
    case Type::None: out += "null"; return;
    case Type::Bool: out += value.as_bool() ? "true" : "false"; return;
    case Type::Int: out += py_repr(value.as_int()); return;
    case Type::Float: {
      double d = value.as_float();
      if (std::isnan(d)) {
        out += "NaN";
      } else if (std::isinf(d)) {
        out += d > 0 ? "Infinity" : "-Infinity";
      } else {
        append_py_repr(out, d);
      }
      return;
    }
    case Type::Str: write_string(value.as_str(), out); return;
    case Type::List: {
      out += '[';
      bool first = true;
      for (const Value& item : value.as_list()) {
        if (!first) out += separators.item;
        first = false;
        write_value(item, out, separators);
      }
      out += ']';
      return;
    }
    case Type::Dict: {
      out += '{';
      bool first = true;
      for (const auto& [key, item] : value.as_dict()) {
        if (!first) out += separators.item;
        first = false;
        write_string(key, out);
        out += separators.key;
        write_value(item, out, separators);
      }
      out += '}';
      return;
    }
    default: throw TypeError("Object of type {} is not JSON serializable", type_name(value.type()));
  }
}

class Reader {
 public:
  // `item_counts` is kept by the caller, for the documents read after this one.
  Reader(std::string_view text, std::vector<size_t>& item_counts) : text_(text), item_counts_(item_counts) {}

  Value document() {
    skip_space();
    Value value = read_value(0, nullptr);
    skip_space();
    if (pos_ != text_.size()) fail("Extra data");
    return value;
  }

 private:
  static constexpr int kMaxDepth = 512;
  static constexpr size_t kMaxReservedItems = 64;

  [[noreturn]] void fail(std::string_view what) const { fail_at(what, pos_); }

  [[noreturn]] void fail_at(std::string_view what, size_t at) const {
    size_t line = 1;
    size_t column_start = 0;
    for (size_t i = 0; i < at && i < text_.size(); ++i) {
      if (text_[i] == '\n') {
        ++line;
        column_start = i + 1;
      }
    }
    throw ValueError("{}: line {} column {} (char {})", what, line, at - column_start + 1, at);
  }

  void skip_space() {
    while (pos_ < text_.size() &&
           (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r')) {
      ++pos_;
    }
  }

  bool take(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  // `sibling` is the item read just before this one in the same array, or null.
  Value read_value(int depth, const Value* sibling) {
    if (depth > kMaxDepth) fail("Nesting too deep");
    if (pos_ >= text_.size()) fail("Expecting value");
    const char c = text_[pos_];
    switch (c) {
      case '{': return read_object(depth, sibling);
      case '[': return read_array(depth);
      case '"': return read_string_value();
      case 'n':
        if (take("null")) return Value();
        break;
      case 't':
        if (take("true")) return Value(true);
        break;
      case 'f':
        if (take("false")) return Value(false);
        break;
      case 'N':
        if (take("NaN")) return Value(std::nan(""));
        break;
      case 'I':
        if (take("Infinity")) return Value(HUGE_VAL);
        break;
      case '-':
        if (take("-Infinity")) return Value(-HUGE_VAL);
        return read_number();
      default:
        if (c >= '0' && c <= '9') return read_number();
    }
    fail("Expecting value");
  }

  // A float's text as the correctly rounded double; one beyond a double's range is
  // read by strtod, which gives the infinity or the zero the host reads.
  static double read_float(const char* first, const char* last) {
    double value = 0;
    auto [end, error] = std::from_chars(first, last, value);
    if (error == std::errc() && end == last) return value;
    return std::strtod(std::string(first, last).c_str(), nullptr);
  }

  Value read_number() {
    size_t start = pos_;
    if (text_[pos_] == '-') ++pos_;
    auto digits = [&] {
      size_t from = pos_;
      while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
      return pos_ - from;
    };
    size_t integer_start = pos_;
    if (digits() == 0) fail_at("Expecting value", start);
    if (text_[integer_start] == '0' && pos_ - integer_start > 1) {
      pos_ = integer_start + 1;
    }
    bool is_float = false;
    if (pos_ < text_.size() && text_[pos_] == '.' && pos_ + 1 < text_.size() && text_[pos_ + 1] >= '0' &&
        text_[pos_ + 1] <= '9') {
      ++pos_;
      digits();
      is_float = true;
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      size_t mark = pos_++;
      if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
      if (digits() == 0) {
        pos_ = mark;
      } else {
        is_float = true;
      }
    }
    const char* first = text_.data() + start;
    const char* last = text_.data() + pos_;
    if (is_float) return Value(read_float(first, last));
    int64_t integer = 0;
    auto [end, error] = std::from_chars(first, last, integer);
    if (error != std::errc() || end != last) fail_at("Integer does not fit 64 bits", start);
    return Value(integer);
  }

  // Reads the four hex digits after a \u; a fault is reported at the u, as the host does.
  uint32_t read_hex4() {
    if (pos_ + 4 > text_.size()) fail_at("Invalid \\uXXXX escape", pos_ - 1);
    uint32_t code = 0;
    auto [end, error] = std::from_chars(text_.data() + pos_, text_.data() + pos_ + 4, code, 16);
    if (error != std::errc() || end != text_.data() + pos_ + 4) fail_at("Invalid \\uXXXX escape", pos_ - 1);
    pos_ += 4;
    return code;
  }

  // A character of a string that stands for itself: not the quote, the backslash or a
  // control character.
  static bool is_plain(char c) { return c != '"' && c != '\\' && static_cast<unsigned char>(c) >= 0x20; }

  // Where the run of plain characters from `from` ends. Eight bytes are tested at once:
  // a byte equal to the quote or the backslash, or below 0x20, sets its high bit in `hit`
  // (a set bit above such a byte may be false, which the byte-wise scan then passes).
  size_t plain_run_end(size_t from) const {
    constexpr uint64_t kOnes = 0x0101010101010101;
    constexpr uint64_t kHighBits = 0x8080808080808080;
    while (from + 8 <= text_.size()) {
      uint64_t word;
      std::memcpy(&word, text_.data() + from, 8);
      const uint64_t quote = word ^ (kOnes * '"');
      const uint64_t backslash = word ^ (kOnes * '\\');
      const uint64_t hit =
          ((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash) | ((word - kOnes * 0x20) & ~word);
      if ((hit & kHighBits) != 0) break;
      from += 8;
    }
    while (from < text_.size() && is_plain(text_[from])) ++from;
    return from;
  }

  // The text of the string whose opening quote is at pos_. Most strings are one plain run
  // up to the closing quote: those are a view of the document, copied only where they are
  // kept. Any other is decoded into `out` and viewed there.
  std::string_view read_string(std::string& out) {
    size_t start = pos_++;
    size_t plain = plain_run_end(pos_);
    if (plain < text_.size() && text_[plain] == '"') {
      std::string_view whole = text_.substr(pos_, plain - pos_);
      pos_ = plain + 1;
      return whole;
    }
    while (true) {
      // Runs of plain characters, nearly all of any text, are copied whole.
      size_t plain = plain_run_end(pos_);
      out.append(text_.data() + pos_, plain - pos_);
      pos_ = plain;
      if (pos_ >= text_.size()) fail_at("Unterminated string starting at", start);
      char c = text_[pos_++];
      if (c == '"') return out;
      if (static_cast<unsigned char>(c) < 0x20) fail_at("Invalid control character at", pos_ - 1);
      if (pos_ >= text_.size()) fail_at("Unterminated string starting at", start);
      char escape = text_[pos_++];
      switch (escape) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': append_utf8(read_escaped_code_point(), out); break;
        default: fail_at("Invalid \\escape", pos_ - 2);
      }
    }
  }

  // A string value: made from its view, or moved from its decoded text when it has one.
  Value read_string_value() {
    std::string escaped;
    const std::string_view text = read_string(escaped);
    return text.data() == escaped.data() ? Value(std::move(escaped)) : Value(text);
  }

  uint32_t read_escaped_code_point() {
    size_t at = pos_ - 2;
    uint32_t code = read_hex4();
    if (code >= 0xD800 && code <= 0xDBFF && text_.substr(pos_, 2) == "\\u") {
      pos_ += 2;
      uint32_t low = read_hex4();
      if (low >= 0xDC00 && low <= 0xDFFF) return 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    }
    if (code >= 0xD800 && code <= 0xDFFF) fail_at("Lone surrogate in \\uXXXX escape", at);
    return code;
  }

  Value read_array(int depth) {
    ++pos_;
    List items;
    skip_space();
    if (pos_ < text_.size() && text_[pos_] == ']') {
      ++pos_;
      return Value(std::move(items));
    }
    while (true) {
      skip_space();
      items.push_back(read_value(depth + 1, items.empty() ? nullptr : &items.back()));
      skip_space();
      if (pos_ < text_.size() && text_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (pos_ < text_.size() && text_[pos_] == ']') {
        ++pos_;
        return Value(std::move(items));
      }
      fail("Expecting ',' delimiter");
    }
  }

  // A member's value, read as the map's item is made: the item's value is the one read,
  // not a move of it, which would copy a short text once more.
  struct MemberValue {
    Reader& reader;
    int depth;
    operator Value() const { return reader.read_value(depth, nullptr); }
  };

  // True when `items` have the keys of `sibling`, a map already read, in its order: then
  // they are distinct without comparing each with every other, as for the rows of a reply.
  static bool keys_of_sibling(const std::vector<Dict::Item>& items, const Value* sibling) {
    return sibling != nullptr && sibling->is_dict() && sibling->as_dict().has_keys_of(items);
  }

  Value read_object(int depth, const Value* sibling) {
    ++pos_;
    // A repeated key keeps its first place and its last value, as the host's reader gives.
    // Room for as many items as the last object at this depth had: the rows of a reply
    // share their keys, so each row's list is allocated once and never moved.
    // The room is capped, so that one large map does not make every later small one large.
    if (item_counts_.size() <= static_cast<size_t>(depth)) item_counts_.resize(depth + 1);
    std::vector<Dict::Item> items;
    items.reserve(std::min(item_counts_[depth], kMaxReservedItems));
    skip_space();
    if (pos_ < text_.size() && text_[pos_] == '}') {
      ++pos_;
      return Value(Dict());
    }
    while (true) {
      skip_space();
      if (pos_ >= text_.size() || text_[pos_] != '"') fail("Expecting property name enclosed in double quotes");
      std::string escaped_key;
      const std::string_view key = read_string(escaped_key);
      skip_space();
      if (pos_ >= text_.size() || text_[pos_] != ':') fail("Expecting ':' delimiter");
      ++pos_;
      skip_space();
      items.emplace_back(std::piecewise_construct, std::forward_as_tuple(key),
                         std::forward_as_tuple(MemberValue{*this, depth + 1}));
      skip_space();
      if (pos_ < text_.size() && text_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (pos_ < text_.size() && text_[pos_] == '}') {
        ++pos_;
        item_counts_[depth] = items.size();
        if (keys_of_sibling(items, sibling)) return Value(Dict::of_distinct_keys(std::move(items)));
        return Value(Dict(std::move(items)));
      }
      fail("Expecting ',' delimiter");
    }
  }

  std::string_view text_;
  size_t pos_ = 0;
  std::vector<size_t>& item_counts_;
};

// The host runtime decodes the document before reading it, so no text read holds a byte
// that the writer would refuse.
void check_utf8(std::string_view text) {
  if (is_valid_utf8(text)) return;
  for (size_t pos = 0; pos < text.size();) {
    size_t start = pos;
    if (next_code_point(text, pos) < 0) throw ValueError("text is not valid UTF-8 at byte {}", start);
  }
}

}  // namespace

std::string json_dumps(const Value& value, JsonLayout layout) {
  std::string out;
  write_value(value, out, separators_of(layout));
  return out;
}

void json_append(std::string& out, const Value& value, JsonLayout layout) {
  write_value(value, out, separators_of(layout));
}

Value json_loads(std::string_view text) {
  check_utf8(text);
  return json_loads_valid_utf8(text);
}

Value json_loads_valid_utf8(std::string_view text) {
  std::vector<size_t> item_counts;
  return Reader(text, item_counts).document();
}

Value JsonLinesReader::read(std::string_view text) {
  check_utf8(text);
  return Reader(text, item_counts_).document();
}

}  // namespace host

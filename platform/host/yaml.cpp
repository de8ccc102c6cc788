#include "host/yaml.hpp"

#include <fmt/format.h>
#include <yaml.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "host/error.hpp"
#include "host/utf8.hpp"
#include "host/yaml_scalar.hpp"

namespace host {
namespace {

// Both readers refuse a simple key past 1024 characters; a longer one is written "? key".
constexpr size_t kLongestSimpleKey = 1000;

std::string standard_tag(std::string_view suffix) { return std::string(kYamlTagPrefix) + std::string(suffix); }

// Keys the host takes as equal share one class: 1, 1.0 and true; a wide integer and the
// float equal to it.
std::string equality_class(const Value& key, const std::string& stored) {
  std::string integral;
  if (key.is_bool()) {
    integral = key.as_bool() ? "1" : "0";
  } else if (key.is_int()) {
    integral = std::to_string(key.as_int());
  } else if (key.is_float() && std::isfinite(key.as_float()) && std::trunc(key.as_float()) == key.as_float()) {
    integral = key.as_float() == 0 ? "0" : fmt::format("{:.0f}", key.as_float());
  } else if (is_stand_in(key) && is_wide_integer_text(stored.substr(1))) {
    integral = stored.substr(1);
  } else {
    return stored;
  }
  return yaml_stand_in("#" + integral);
}

// ---- Composing: events to a graph of nodes, aliases shared ----------------------------

struct Mark {
  size_t line = 1;
  size_t column = 1;
};

Mark mark_of(const yaml_mark_t& mark) { return {mark.line + 1, mark.column + 1}; }

Mark mark_at_offset(std::string_view text, size_t offset) {
  Mark mark;
  for (size_t i = 0; i < offset && i < text.size(); ++i) {
    mark = text[i] == '\n' ? Mark{mark.line + 1, 1} : Mark{mark.line, mark.column + 1};
  }
  return mark;
}

class Source {
 public:
  explicit Source(std::string_view name) : name_(name) {}
  [[noreturn]] void fail(Mark at, std::string_view problem) const {
    throw ValueError("{}, line {}, column {}: {}", name_, at.line, at.column, problem);
  }

 private:
  std::string_view name_;
};

struct Node {
  enum class Kind { Scalar, Sequence, Mapping };
  Kind kind = Kind::Scalar;
  std::string tag;
  std::string text;
  std::vector<Node*> items;  // a sequence's items; a mapping's keys and values in turn
  Mark mark;
  size_t first_unit = 0;  // the document's size when the node began
  size_t size = 0;        // nodes and text bytes, aliases expanded
  size_t height = 0;      // collection levels, this one included
  bool open = false;
  bool shared = false;  // named by an alias: built once, copied for each use
};

std::string_view kind_name(Node::Kind kind) {
  switch (kind) {
    case Node::Kind::Scalar: return "scalar";
    case Node::Kind::Sequence: return "sequence";
    case Node::Kind::Mapping: return "mapping";
  }
  return "node";
}

// The node kind the safe loader's constructor of `tag` takes; none when it has none.
std::optional<Node::Kind> constructed_kind(std::string_view tag) {
  if (!tag.starts_with(kYamlTagPrefix)) return std::nullopt;
  std::string_view suffix = tag.substr(kYamlTagPrefix.size());
  for (std::string_view scalar : {"str", "null", "bool", "int", "float", "binary", "timestamp"}) {
    if (suffix == scalar) return Node::Kind::Scalar;
  }
  if (suffix == "seq" || suffix == "omap" || suffix == "pairs") return Node::Kind::Sequence;
  if (suffix == "map" || suffix == "set") return Node::Kind::Mapping;
  return std::nullopt;
}

std::string text_of(const yaml_char_t* text) { return text ? reinterpret_cast<const char*>(text) : ""; }

// One parser event, freed when the next one is read or the reading ends.
struct Event {
  Event() = default;
  ~Event() { yaml_event_delete(&raw); }
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  yaml_event_t raw{};
};

// libyaml's event parser over one text, freed on every way out.
class EventParser {
 public:
  EventParser(std::string_view text, const Source& source) : text_(text), source_(source) {
    if (!yaml_parser_initialize(&parser_)) throw RuntimeError("cannot start the YAML parser");
    yaml_parser_set_encoding(&parser_, YAML_UTF8_ENCODING);
    yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  }
  ~EventParser() { yaml_parser_delete(&parser_); }
  EventParser(const EventParser&) = delete;
  EventParser& operator=(const EventParser&) = delete;

  void next(Event& event) {
    yaml_event_delete(&event.raw);
    if (!yaml_parser_parse(&parser_, &event.raw)) fail();
  }

 private:
  [[noreturn]] void fail() const {
    std::string problem = parser_.problem ? parser_.problem : "unreadable YAML";
    if (parser_.error == YAML_READER_ERROR) source_.fail(mark_at_offset(text_, parser_.problem_offset), problem);
    if (parser_.context) {
      Mark context = mark_of(parser_.context_mark);
      problem += fmt::format(" ({} at line {}, column {})", parser_.context, context.line, context.column);
    }
    source_.fail(mark_of(parser_.problem_mark), problem);
  }

  yaml_parser_t parser_;
  std::string_view text_;
  const Source& source_;
};

class Composer {
 public:
  Composer(std::string_view text, const Source& source) : parser_(text, source), source_(source) {}

  // The document's root, or none for a stream without a document.
  Node* compose() {
    size_t documents = 0;
    for (Event event;;) {
      parser_.next(event);
      const yaml_event_t& e = event.raw;
      switch (e.type) {
        case YAML_DOCUMENT_START_EVENT:
          if (++documents > 1) source_.fail(mark_of(e.start_mark), "expected a single document in the stream");
          break;
        case YAML_SCALAR_EVENT: add_scalar(e); break;
        case YAML_SEQUENCE_START_EVENT:
          open(Node::Kind::Sequence, e, e.data.sequence_start.anchor, collection_tag(e.data.sequence_start.tag, "seq"));
          break;
        case YAML_MAPPING_START_EVENT:
          open(Node::Kind::Mapping, e, e.data.mapping_start.anchor, collection_tag(e.data.mapping_start.tag, "map"));
          break;
        case YAML_SEQUENCE_END_EVENT:
        case YAML_MAPPING_END_EVENT: close(); break;
        case YAML_ALIAS_EVENT: add_alias(e); break;
        case YAML_STREAM_END_EVENT: return root_;
        default: break;
      }
    }
  }

 private:
  static std::string collection_tag(const yaml_char_t* tag, std::string_view implicit) {
    std::string given = text_of(tag);
    return given.empty() || given == "!" ? standard_tag(implicit) : given;
  }

  // Quoted scalars are text; the host resolves a "!" tag as if the scalar were plain.
  void add_scalar(const yaml_event_t& e) {
    const auto& scalar = e.data.scalar;
    std::string_view text(reinterpret_cast<const char*>(scalar.value), scalar.length);
    if (!is_valid_utf8(text)) source_.fail(mark_of(e.start_mark), "a scalar is not valid UTF-8");
    std::string tag = text_of(scalar.tag);
    if (tag.empty() && scalar.style != YAML_PLAIN_SCALAR_STYLE) {
      tag = standard_tag("str");
    } else if (tag.empty() || tag == "!") {
      tag = standard_tag(yaml_implicit_tag(text));
    }
    Node& node = begin(Node::Kind::Scalar, e, scalar.anchor, std::move(tag));
    node.text = text;
    units_ += text.size();
    finish(node);
  }

  void open(Node::Kind kind, const yaml_event_t& e, const yaml_char_t* anchor, std::string tag) {
    if (open_.size() + 1 > kYamlMaxDepth) source_.fail(mark_of(e.start_mark), depth_problem());
    Node& node = begin(kind, e, anchor, std::move(tag));
    node.height = 1;
    open_.push_back(&node);
  }

  void close() {
    Node* node = open_.back();
    open_.pop_back();
    finish(*node);
  }

  void add_alias(const yaml_event_t& e) {
    Mark at = mark_of(e.start_mark);
    std::string name = text_of(e.data.alias.anchor);
    auto found = anchors_.find(name);
    if (found == anchors_.end()) source_.fail(at, fmt::format("found undefined alias '{}'", name));
    Node* node = found->second;
    if (node->open) source_.fail(at, fmt::format("the alias '{}' is used inside its own anchor", name));
    if (open_.size() + node->height > kYamlMaxDepth) source_.fail(at, depth_problem());
    copied_ += node->size;
    if (copied_ > kYamlAliasBudget) {
      source_.fail(at,
                   fmt::format("aliases copy more than {} nodes and text bytes into the document", kYamlAliasBudget));
    }
    units_ += node->size;
    node->shared = true;
    attach(node);
  }

  static std::string depth_problem() { return fmt::format("collections nest more than {} levels deep", kYamlMaxDepth); }

  Node& begin(Node::Kind kind, const yaml_event_t& e, const yaml_char_t* anchor, std::string tag) {
    Node& node = nodes_.emplace_back();
    node.kind = kind;
    node.tag = std::move(tag);
    node.mark = mark_of(e.start_mark);
    node.first_unit = units_++;
    node.open = true;
    if (anchor && !anchors_.emplace(text_of(anchor), &node).second) {
      source_.fail(node.mark, fmt::format("found duplicate anchor '{}'", text_of(anchor)));
    }
    return node;
  }

  void finish(Node& node) {
    node.open = false;
    node.size = units_ - node.first_unit;
    attach(&node);
  }

  void attach(Node* node) {
    if (open_.empty()) {
      root_ = node;
      return;
    }
    Node* parent = open_.back();
    parent->items.push_back(node);
    parent->height = std::max(parent->height, node->height + 1);
  }

  EventParser parser_;
  const Source& source_;
  std::deque<Node> nodes_;
  std::vector<Node*> open_;
  std::unordered_map<std::string, Node*> anchors_;
  Node* root_ = nullptr;
  size_t units_ = 0;   // the document's size so far, aliases expanded
  size_t copied_ = 0;  // the part of it that aliases copied in
};

// ---- Constructing: nodes to values, by the safe loader's rules ------------------------

// Mapping entries under the host's key equality: the first key's form stays, the last
// value wins.
class MappingItems {
 public:
  void put(const Value& key, Value value) {
    std::string stored = yaml_key(key);
    auto [slot, fresh] = index_.emplace(equality_class(key, stored), items_.size());
    if (fresh) {
      items_.emplace_back(std::move(stored), std::move(value));
    } else {
      items_[slot->second].second = std::move(value);
    }
  }

  // Keys of another class may still share a text form: the first place and the last
  // value then stand, as setting them one by one would leave.
  Dict take() { return Dict(std::move(items_)); }

 private:
  std::vector<std::pair<std::string, Value>> items_;
  std::unordered_map<std::string, size_t> index_;
};

class Constructor {
 public:
  explicit Constructor(const Source& source) : source_(source) {}

  Value value_of(Node& node) {
    if (!node.shared) return build(node);
    auto found = built_.find(&node);
    if (found != built_.end()) return found->second;
    return built_.emplace(&node, build(node)).first->second;
  }

 private:
  Value build(Node& node) {
    std::optional<Node::Kind> kind = constructed_kind(node.tag);
    if (!kind) source_.fail(node.mark, fmt::format("could not determine a constructor for the tag '{}'", node.tag));
    if (*kind != node.kind) {
      source_.fail(node.mark, fmt::format("expected a {} node, but found {}", kind_name(*kind), kind_name(node.kind)));
    }
    std::string_view suffix = std::string_view(node.tag).substr(kYamlTagPrefix.size());
    switch (node.kind) {
      case Node::Kind::Scalar: return scalar(node, suffix);
      case Node::Kind::Sequence: return suffix == "seq" ? sequence(node) : pairs(node);
      case Node::Kind::Mapping: return suffix == "map" ? Value(mapping(node)) : Value(members(node));
    }
    return None;
  }

  Value scalar(const Node& node, std::string_view suffix) {
    try {
      return yaml_scalar_value(suffix, node.text);
    } catch (const Error& error) {
      source_.fail(node.mark, error.what());
    }
  }

  List sequence(Node& node) {
    List items;
    items.reserve(node.items.size());
    for (Node* item : node.items) items.push_back(value_of(*item));
    return items;
  }

  // !!omap and !!pairs: single-entry mappings in order, each read as [key, value].
  List pairs(Node& node) {
    List entries;
    for (Node* item : node.items) {
      if (item->kind != Node::Kind::Mapping) {
        source_.fail(item->mark, fmt::format("expected a mapping of length 1, but found {}", kind_name(item->kind)));
      }
      if (item->items.size() != 2) {
        source_.fail(item->mark,
                     fmt::format("expected a single mapping item, but found {} items", item->items.size() / 2));
      }
      entries.push_back(Value::list({value_of(*item->items[0]), value_of(*item->items[1])}));
    }
    return entries;
  }

  Dict mapping(Node& node) {
    flatten(node);
    MappingItems items;
    for (size_t i = 0; i < node.items.size(); i += 2) {
      Value key = value_of(*node.items[i]);
      if (key.is_list() || key.is_dict()) source_.fail(node.items[i]->mark, "found unhashable key");
      items.put(key, value_of(*node.items[i + 1]));
    }
    return items.take();
  }

  // !!set: a mapping whose keys are the members.
  Dict members(Node& node) {
    Dict set = mapping(node);
    for (auto& [member, value] : set) value = None;
    return set;
  }

  // The safe loader's merge: the entries of "<<" mappings go first (of a list of them,
  // the last listed first), so that the mapping's own entries and earlier sources win;
  // a "=" key is text. Done on the nodes, as the host does, so shared nodes stay merged.
  void flatten(Node& node) {
    static const std::string merge_tag = standard_tag("merge");
    static const std::string value_tag = standard_tag("value");
    std::vector<Node*> merged;
    std::vector<Node*> own;
    for (size_t i = 0; i < node.items.size(); i += 2) {
      Node* key = node.items[i];
      Node* value = node.items[i + 1];
      if (key->tag != merge_tag) {
        if (key->tag == value_tag) key->tag = standard_tag("str");
        own.insert(own.end(), {key, value});
      } else if (value->kind == Node::Kind::Mapping) {
        flatten(*value);
        merged.insert(merged.end(), value->items.begin(), value->items.end());
      } else if (value->kind == Node::Kind::Sequence) {
        for (Node* source : value->items) {
          if (source->kind != Node::Kind::Mapping) {
            source_.fail(source->mark,
                         fmt::format("expected a mapping for merging, but found {}", kind_name(source->kind)));
          }
          flatten(*source);
        }
        for (auto source = value->items.rbegin(); source != value->items.rend(); ++source) {
          merged.insert(merged.end(), (*source)->items.begin(), (*source)->items.end());
        }
      } else {
        source_.fail(value->mark, "expected a mapping or list of mappings for merging, but found scalar");
      }
    }
    merged.insert(merged.end(), own.begin(), own.end());
    node.items = std::move(merged);
  }

  const Source& source_;
  std::unordered_map<const Node*, Value> built_;
};

// A stand-in key is written as the scalar it stands for, once it is sure to read back.
std::string key_text(const std::string& key) {
  if (!is_stand_in_text(key)) return yaml_text_key(key);
  yaml_key_value(key);
  return key.substr(1);
}

void check_depth(size_t level) {
  if (level > kYamlMaxDepth) throw ValueError("a value nests more than {} levels deep to be written", kYamlMaxDepth);
}

std::string flow(const Value& value, size_t level);

std::string flow_entry(const std::string& key, const Value& item, size_t level) {
  std::string written = key_text(key);
  if (written.size() > kLongestSimpleKey) return "? " + written + " : " + flow(item, level);
  return written + ": " + flow(item, level);
}

std::string flow(const Value& value, size_t level) {
  if (value.is_list()) {
    check_depth(level);
    std::string out = "[";
    for (const Value& item : value.as_list()) out += (out.size() > 1 ? ", " : "") + flow(item, level + 1);
    return out + "]";
  }
  if (value.is_dict()) {
    check_depth(level);
    std::string out = "{";
    for (const auto& [key, item] : value.as_dict())
      out += (out.size() > 1 ? ", " : "") + flow_entry(key, item, level + 1);
    return out + "}";
  }
  return yaml_scalar_text(value);
}

bool is_block(const Value& value) {
  return (value.is_dict() && !value.as_dict().empty()) || (value.is_list() && !value.as_list().empty());
}

// Mappings nest as blocks; everything inside a sequence, and the value of a long key,
// is written in flow style, which reads back the same.
void write_block(const Value& value, const std::string& indent, size_t level, std::string& out) {
  check_depth(level);
  if (value.is_list()) {
    for (const Value& item : value.as_list()) out += indent + "- " + flow(item, level + 1) + "\n";
    return;
  }
  for (const auto& [key, item] : value.as_dict()) {
    std::string written = key_text(key);
    if (written.size() > kLongestSimpleKey) {
      out += indent + "? " + written + "\n" + indent + ": " + flow(item, level + 1) + "\n";
    } else if (is_block(item)) {
      out += indent + written + ":\n";
      write_block(item, indent + "  ", level + 1, out);
    } else {
      out += indent + written + ": " + flow(item, level + 1) + "\n";
    }
  }
}

std::string describe_stand_in(std::string_view text) {
  std::string_view scalar = text.substr(1);
  if (!is_wide_integer_text(scalar)) return fmt::format("the date-time {}, outside the years 1677 to 2262", scalar);
  if (scalar.size() <= 40) return fmt::format("the integer {}, beyond 64 bits", scalar);
  return fmt::format("the integer {}... ({} digits), beyond 64 bits", scalar.substr(0, 30), scalar.size());
}

}  // namespace

Value yaml_load(std::string_view text, std::string_view source_name) {
  Source source(source_name);
  for (size_t pos = 0; pos < text.size();) {
    size_t start = pos;
    if (next_code_point(text, pos) < 0) source.fail(mark_at_offset(text, start), "the text is not valid UTF-8");
  }
  // A byte order mark, as some editors write, is no part of the text: left to the
  // scanner, it moved the first line one column on from the lines after it.
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  Composer composer(text, source);
  Node* root = composer.compose();
  return root ? Constructor(source).value_of(*root) : Value(None);
}

std::string yaml_dump(const Value& value) {
  if (!is_block(value)) return flow(value, 1) + "\n";
  std::string out;
  write_block(value, "", 1, out);
  return out;
}

std::string yaml_key(const Value& key) {
  if (key.is_list() || key.is_dict()) throw TypeError("unhashable type: '{}'", type_name(key.type()));
  return key.is_str() ? key.as_str() : yaml_stand_in(yaml_scalar_text(key));
}

Value yaml_key_value(std::string_view key) {
  if (!is_stand_in_text(key)) return key;
  std::string_view scalar = key.substr(1);
  std::optional<Value> value;
  try {
    if (scalar.starts_with("!!binary \"") && scalar.ends_with('"') && scalar.size() > 10) {
      value = yaml_scalar_value("binary", scalar.substr(10, scalar.size() - 11));
    } else if (Value plain = yaml_plain_value(scalar); !plain.is_str() || is_stand_in(plain)) {
      value = std::move(plain);
    }
  } catch (const Error&) {
  }
  if (!value || yaml_key(*value) != key) throw ValueError("a key that begins with the byte 0xFF is not a stand-in");
  return *value;
}

bool is_stand_in(const Value& value) { return value.is_str() && is_stand_in_text(value.as_str()); }

void check_no_stand_in(const Value& value, std::string_view where) {
  if (is_stand_in(value)) throw ValueError("{} holds {}", where, describe_stand_in(value.as_str()));
  if (value.is_list()) {
    for (const Value& item : value.as_list()) check_no_stand_in(item, where);
  } else if (value.is_dict()) {
    for (const auto& [key, item] : value.as_dict()) check_no_stand_in(item, where);
  }
}

}  // namespace host

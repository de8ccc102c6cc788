#include "corvanta/mod/stock/data/livequote_xml.hpp"

#include <algorithm>
#include <array>

#include "host/error.hpp"
#include "host/text.hpp"

namespace corvanta::mod::stock::data::livequote {
namespace {

// The classes of a byte as the plain reading sorts them.
enum ByteClass : uint8_t {
  kOther = 0,
  // The reader's blanks, which separate names and make the texts it drops.
  kSpace = 1,
  kNameStart = 2,
  kNameChar = 4,
  // What the general reader turns into something else (references, line ends, blanks in
  // attributes) or reads beyond ASCII: a text or an attribute holding one is not plain.
  kSpecialInText = 8,
  kSpecialInAttribute = 16,
};

constexpr std::array<uint8_t, 256> byte_classes() {
  std::array<uint8_t, 256> table{};
  for (char c : std::string_view(" \t\n\r")) table[static_cast<unsigned char>(c)] |= kSpace;
  for (int c = 0; c < 256; ++c) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
    if (letter) table[c] |= kNameStart | kNameChar;
    if ((c >= '0' && c <= '9') || c == '-' || c == '.') table[c] |= kNameChar;
    if (c >= 0x80 || c == '&' || c == '\r' || c == 0) table[c] |= kSpecialInText | kSpecialInAttribute;
    if (c == '<' || c == '\t' || c == '\n') table[c] |= kSpecialInAttribute;
  }
  return table;
}
constexpr std::array<uint8_t, 256> kClasses = byte_classes();

uint8_t class_of(char c) { return kClasses[static_cast<unsigned char>(c)]; }

bool is_space(char c) { return (class_of(c) & kSpace) != 0; }

// The bytes from a place up to the first `stop`, or to the text's end where none comes.
struct Run {
  size_t end;
  // The classes of its bytes, or'ed; whether all are blanks.
  uint8_t classes = 0;
  bool blank = true;
};

// One loop rather than a search and a look at what it passed: the texts and the attribute
// values of a reply are short.
Run run_to(std::string_view text, size_t pos, char stop) {
  Run run{pos};
  for (; run.end < text.size() && text[run.end] != stop; ++run.end) {
    const uint8_t byte_class = class_of(text[run.end]);
    run.classes |= byte_class;
    run.blank = run.blank && (byte_class & kSpace) != 0;
  }
  return run;
}

// The bytes from `from` to `to`, which lie within the text: made in place rather than
// through substr, whose range check keeps the text out of the registers.
std::string_view slice(std::string_view text, size_t from, size_t to) { return {text.data() + from, to - from}; }

// The name at `pos`, which it passes; empty where no name starts.
std::string_view read_name(std::string_view text, size_t& pos) {
  const size_t start = pos;
  if (pos >= text.size() || (class_of(text[pos]) & kNameStart) == 0) return {};
  while (++pos < text.size() && (class_of(text[pos]) & kNameChar) != 0) {
  }
  return slice(text, start, pos);
}

void skip_spaces(std::string_view text, size_t& pos) {
  while (pos < text.size() && is_space(text[pos])) ++pos;
}

}  // namespace

ReplyTree::ReplyTree(std::string_view text) {
  // The document is node 0, the parent of the root.
  // A quote reply spends some twenty bytes on each element.
  nodes_.reserve(text.size() / 16 + 1);
  nodes_.push_back(Node{});
  if (read_plain(text)) return;
  nodes_.assign(1, Node{});
  attributes_.clear();
  read_general(text);
}

ReplyTree::NodeId ReplyTree::add(NodeId parent, std::string_view name) {
  const auto id = static_cast<NodeId>(nodes_.size());
  Node node;
  node.name = name;
  nodes_.push_back(node);
  Node& above = nodes_[static_cast<size_t>(parent)];
  above.has_child = true;
  if (above.last_child == kNoNode) {
    above.first_child = id;
  } else {
    nodes_[static_cast<size_t>(above.last_child)].next_sibling = id;
  }
  above.last_child = id;
  return id;
}

void ReplyTree::add_text(NodeId parent, std::string_view text) {
  Node& above = nodes_[static_cast<size_t>(parent)];
  if (!above.has_child) {
    above.text = text;
    above.has_text = true;
  }
  above.has_child = true;
}

// One pass over a plain reply; false, with the tree half made, for any other.
bool ReplyTree::read_plain(std::string_view text) {
  size_t pos = 0;
  if (text.size() > 5 && text.substr(0, 5) == "<?xml" && is_space(text[5])) {
    const size_t end = text.find("?>", 5);
    if (end == std::string_view::npos) return false;
    pos = end + 2;
  }
  std::vector<NodeId> open{0};
  while (pos < text.size()) {
    if (text[pos] == '<') {
      if (!read_plain_tag(text, pos, open)) return false;
      continue;
    }
    const Run run = run_to(text, pos, '<');
    const std::string_view chars = slice(text, pos, run.end);
    pos = run.end;
    // Blanks alone make no text; any other text lies inside the root.
    if (run.blank) continue;
    if (open.size() == 1 || (run.classes & kSpecialInText) != 0) return false;
    add_text(open.back(), chars);
  }
  root_ = nodes_[0].first_child;
  return open.size() == 1 && root_ != kNoNode && nodes_[static_cast<size_t>(root_)].next_sibling == kNoNode;
}

// A start, empty or end tag at `pos`, which it passes.
bool ReplyTree::read_plain_tag(std::string_view text, size_t& pos, std::vector<NodeId>& open) {
  size_t at = pos + 1;
  if (at < text.size() && text[at] == '/') {
    // The name of the element it closes, and no longer one.
    if (open.size() == 1) return false;
    const std::string_view name = nodes_[static_cast<size_t>(open.back())].name;
    if (!host::same_short_text(slice(text, at + 1, std::min(at + 1 + name.size(), text.size())), name)) return false;
    at += 1 + name.size();
    if (at < text.size() && (class_of(text[at]) & kNameChar) != 0) return false;
    skip_spaces(text, at);
    if (at >= text.size() || text[at] != '>') return false;
    open.pop_back();
    pos = at + 1;
    return true;
  }
  const std::string_view name = read_name(text, at);
  if (name.empty()) return false;
  const NodeId id = add(open.back(), name);
  if (!read_plain_attributes(text, at, nodes_[static_cast<size_t>(id)])) return false;
  if (text[at] == '/') {
    if (at + 1 >= text.size() || text[at + 1] != '>') return false;
    pos = at + 2;
    return true;
  }
  open.push_back(id);
  pos = at + 1;
  return true;
}

// The attributes after an element's name, each a blank, a name, '=' and a double-quoted
// value; leaves `pos` at the tag's '>' or '/'.
bool ReplyTree::read_plain_attributes(std::string_view text, size_t& pos, Node& element) {
  element.first_attribute = element.attribute_end = static_cast<uint32_t>(attributes_.size());
  while (pos < text.size()) {
    if (text[pos] == '>' || text[pos] == '/') return true;
    if (!is_space(text[pos])) return false;
    skip_spaces(text, pos);
    if (pos < text.size() && (text[pos] == '>' || text[pos] == '/')) return true;
    const std::string_view name = read_name(text, pos);
    if (name.empty() || pos + 1 >= text.size() || text[pos] != '=' || text[pos + 1] != '"') return false;
    const Run value = run_to(text, pos + 2, '"');
    if (value.end == text.size() || (value.classes & kSpecialInAttribute) != 0) return false;
    attributes_.emplace_back(name, slice(text, pos + 2, value.end));
    element.attribute_end = static_cast<uint32_t>(attributes_.size());
    pos = value.end + 1;
  }
  return false;
}

// Through the general reader, whose tree is copied in breadth-first order: each parent's
// children join it in their order.
void ReplyTree::read_general(std::string_view text) {
  pugi::xml_document& document = document_.emplace();
  pugi::xml_parse_result parsed =
      document.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8);
  if (!parsed)
    throw host::ValueError("quote reply is not well-formed XML: {} at offset {}", parsed.description(), parsed.offset);
  pugi::xml_node root = document.document_element();
  for (pugi::xml_node node = root.next_sibling(); node; node = node.next_sibling())
    if (node.type() == pugi::node_element)
      throw host::ValueError("quote reply is not well-formed XML: junk after the root");
  std::vector<std::pair<pugi::xml_node, NodeId>> queue{{root, 0}};
  for (size_t next = 0; next < queue.size(); ++next) {
    const auto [node, parent] = queue[next];
    const pugi::xml_node_type type = node.type();
    if (type != pugi::node_element) {
      if (type == pugi::node_pcdata || type == pugi::node_cdata) {
        add_text(parent, node.value());
      } else {
        add_other(parent);
      }
      continue;
    }
    const NodeId id = add(parent, node.name());
    Node& element = nodes_[static_cast<size_t>(id)];
    element.first_attribute = static_cast<uint32_t>(attributes_.size());
    for (pugi::xml_attribute attribute : node.attributes())
      attributes_.emplace_back(attribute.name(), attribute.value());
    element.attribute_end = static_cast<uint32_t>(attributes_.size());
    for (pugi::xml_node child : node.children()) queue.emplace_back(child, id);
  }
  root_ = nodes_[0].first_child;
}

ReplyTree::NodeId ReplyTree::named_from(NodeId node, std::string_view name) const {
  while (node != kNoNode) {
    const Node& held = nodes_[static_cast<size_t>(node)];
    if (host::same_short_text(held.name, name)) return node;
    node = held.next_sibling;
  }
  return kNoNode;
}

ReplyTree::NodeId ReplyTree::child(NodeId parent, std::string_view name) const {
  return named_from(nodes_[static_cast<size_t>(parent)].first_child, name);
}

ReplyTree::NodeId ReplyTree::next_named(NodeId node, std::string_view name) const {
  return named_from(nodes_[static_cast<size_t>(node)].next_sibling, name);
}

std::optional<std::string_view> ReplyTree::attribute(NodeId element, std::string_view name) const {
  const Node& held = nodes_[static_cast<size_t>(element)];
  for (uint32_t i = held.first_attribute; i < held.attribute_end; ++i)
    if (host::same_short_text(attributes_[i].first, name)) return attributes_[i].second;
  return std::nullopt;
}

}  // namespace corvanta::mod::stock::data::livequote

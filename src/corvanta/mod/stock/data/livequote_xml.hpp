// The XML of a quote reply as a flat tree of elements and texts. A plain reply (ASCII
// elements and attributes in double quotes, texts without references, nothing after the
// root) is read in one pass over its bytes; any other goes through the general XML reader,
// whose tree and whose failures are the same.
#pragma once

#include <cstdint>
#include <optional>
#include <pugixml.hpp>
#include <string_view>
#include <utility>
#include <vector>

namespace corvanta::mod::stock::data::livequote {

class ReplyTree {
 public:
  // A node's place in the tree; kNoNode where there is none.
  using NodeId = int32_t;
  static constexpr NodeId kNoNode = -1;

  // The tree of `text`, whose bytes it views and must outlive it. A text that is not
  // well-formed XML is a ValueError naming the reader's description and offset, or junk
  // after the root.
  explicit ReplyTree(std::string_view text);
  ReplyTree(const ReplyTree&) = delete;
  ReplyTree& operator=(const ReplyTree&) = delete;

  NodeId root() const { return root_; }
  // The first child element named `name`, and the next sibling element of that name.
  NodeId child(NodeId parent, std::string_view name) const;
  NodeId next_named(NodeId node, std::string_view name) const;
  bool has_element_child(NodeId parent) const { return nodes_[static_cast<size_t>(parent)].first_child != kNoNode; }
  // The value of the element's first attribute named `name`.
  std::optional<std::string_view> attribute(NodeId element, std::string_view name) const;
  // The text of the element's first child when that child is a text.
  std::optional<std::string_view> leading_text(NodeId element) const {
    const Node& held = nodes_[static_cast<size_t>(element)];
    return held.has_text ? std::optional<std::string_view>(held.text) : std::nullopt;
  }

 private:
  // An element; of its texts only the one that is its first child is kept, all the
  // quote walk reads of them.
  struct Node {
    std::string_view name;
    std::string_view text;
    bool has_text = false;
    // Whether a child came, which makes a later text no leading one.
    bool has_child = false;
    uint32_t first_attribute = 0;
    uint32_t attribute_end = 0;
    NodeId first_child = kNoNode;
    NodeId last_child = kNoNode;
    NodeId next_sibling = kNoNode;
  };

  NodeId add(NodeId parent, std::string_view name);
  // A text child, which leads when it comes first, and a child of another kind.
  void add_text(NodeId parent, std::string_view text);
  void add_other(NodeId parent) { nodes_[static_cast<size_t>(parent)].has_child = true; }
  // The first element named `name` from `node` on among its siblings.
  NodeId named_from(NodeId node, std::string_view name) const;
  bool read_plain(std::string_view text);
  bool read_plain_tag(std::string_view text, size_t& pos, std::vector<NodeId>& open);
  bool read_plain_attributes(std::string_view text, size_t& pos, Node& element);
  void read_general(std::string_view text);

  std::vector<Node> nodes_;
  std::vector<std::pair<std::string_view, std::string_view>> attributes_;
  NodeId root_ = kNoNode;
  // The general reader's document, which the nodes view, when a reply took that way.
  std::optional<pugi::xml_document> document_;
};

}  // namespace corvanta::mod::stock::data::livequote

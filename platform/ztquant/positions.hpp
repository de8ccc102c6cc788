// The engine's positions of one account: one position per instrument code, made on first
// use by the account's factory and kept in the order in which the codes first came.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/error.hpp"
#include "host/text.hpp"
#include "host/value.hpp"

namespace ztquant {

// Indexing (at, operator[]) never creates: an unknown code fails with a KeyError holding
// the code's text form, as a lookup in a map does. Only get_or_create makes a position,
// so that reading a figure of an instrument the account never held cannot add an empty
// position to the account's records and result rows.
template <class P>
class Positions {
 public:
  using Factory = std::function<std::unique_ptr<P>(const std::string& order_book_id)>;

  struct Item {
    std::string order_book_id;
    std::unique_ptr<P> position;
  };

  // Without a factory, positions are made with P(order_book_id).
  explicit Positions(Factory factory = make_plain) : factory_(std::move(factory)) {}

  // A position of `order_book_id` as the factory makes it, kept by the caller.
  std::unique_ptr<P> make_apart(const std::string& order_book_id) const { return factory_(order_book_id); }

  // The position of `order_book_id`, made by the factory when the code is new. The
  // reference stays valid while the container lives.
  P& get_or_create(const std::string& order_book_id) {
    if (P* found = lookup(order_book_id)) return *found;
    std::unique_ptr<P> made = factory_(order_book_id);
    P& position = *made;
    make_room_for(items_.size() + 1);
    items_.push_back(Item{order_book_id, std::move(made)});
    place(items_.size() - 1);
    return position;
  }

  // Drops the position of `order_book_id`, when there is one; the others keep their order
  // and their references. A reference to the dropped position is no longer valid.
  void erase(std::string_view order_book_id) {
    const uint32_t item = item_of(order_book_id);
    if (item == kEmpty) return;
    items_.erase(items_.begin() + item);
    // The cells name items by number, which every later item's changed: an account drops a
    // position seldom, and the index is laid anew.
    std::fill(index_.begin(), index_.end(), Cell{});
    for (size_t at = 0; at < items_.size(); ++at) place(at);
  }

  bool contains(std::string_view order_book_id) const { return lookup(order_book_id) != nullptr; }
  // The position of `order_book_id`; none when the code is new.
  const P* find(std::string_view order_book_id) const { return lookup(order_book_id); }

  P& at(std::string_view order_book_id) { return *items_[slot(order_book_id)].position; }
  const P& at(std::string_view order_book_id) const { return *items_[slot(order_book_id)].position; }
  P& operator[](std::string_view order_book_id) { return at(order_book_id); }
  const P& operator[](std::string_view order_book_id) const { return at(order_book_id); }

  // Codes and positions in insertion order.
  const std::vector<Item>& items() const { return items_; }
  std::vector<std::string> keys() const {
    std::vector<std::string> codes;
    codes.reserve(items_.size());
    for (const Item& item : items_) codes.push_back(item.order_book_id);
    return codes;
  }
  size_t size() const { return items_.size(); }

 private:
  static std::unique_ptr<P> make_plain(const std::string& order_book_id) { return std::make_unique<P>(order_book_id); }

  // The index is an open-addressing table of item numbers probed linearly, its size a
  // power of two at most half full. It keeps no copy of the codes: a cell compares the
  // code of the item it points to, after the cell's share of the hash agrees.
  static constexpr uint32_t kEmpty = UINT32_MAX;
  struct Cell {
    uint32_t hash = 0;
    uint32_t item = kEmpty;
  };

  static uint32_t hash_of(std::string_view order_book_id) {
    return static_cast<uint32_t>(host::short_text_hash(order_book_id));
  }

  // The cell of `order_book_id`, or the empty cell where it belongs.
  size_t probe(std::string_view order_book_id, uint32_t hash) const {
    const size_t mask = index_.size() - 1;
    for (size_t at = hash & mask;; at = (at + 1) & mask) {
      const Cell& cell = index_[at];
      if (cell.item == kEmpty) return at;
      if (cell.hash == hash && items_[cell.item].order_book_id == order_book_id) return at;
    }
  }
  // Where the index holds the code: its item number, else kEmpty.
  uint32_t item_of(std::string_view order_book_id) const {
    if (index_.empty()) return kEmpty;
    return index_[probe(order_book_id, hash_of(order_book_id))].item;
  }
  // Grows the index ahead of the item, so that a failed allocation leaves both as they were.
  void make_room_for(size_t items) {
    if (2 * items <= index_.size()) return;
    std::vector<Cell> old = std::exchange(index_, std::vector<Cell>(index_.empty() ? 16 : 2 * index_.size()));
    for (const Cell& cell : old) {
      if (cell.item != kEmpty) index_[free_cell(cell.hash)] = cell;
    }
  }
  size_t free_cell(uint32_t hash) const {
    const size_t mask = index_.size() - 1;
    size_t at = hash & mask;
    while (index_[at].item != kEmpty) at = (at + 1) & mask;
    return at;
  }
  void place(size_t item) {
    const uint32_t hash = hash_of(items_[item].order_book_id);
    index_[free_cell(hash)] = Cell{hash, static_cast<uint32_t>(item)};
  }

  P* lookup(std::string_view order_book_id) const {
    const uint32_t item = item_of(order_book_id);
    return item == kEmpty ? nullptr : items_[item].position.get();
  }
  size_t slot(std::string_view order_book_id) const {
    const uint32_t item = item_of(order_book_id);
    if (item == kEmpty) throw host::KeyError(host::py_repr_str(order_book_id));
    return item;
  }

  Factory factory_;
  std::vector<Item> items_;
  std::vector<Cell> index_;
};

}  // namespace ztquant

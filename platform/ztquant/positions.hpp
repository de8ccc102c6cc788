// The engine's positions of one account: one position per instrument code, made on first
// use by the account's factory and kept in the order in which the codes first came.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/error.hpp"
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

  // The position of `order_book_id`, made by the factory when the code is new. The
  // reference stays valid while the container lives.
  P& get_or_create(const std::string& order_book_id) {
    if (P* found = find(order_book_id)) return *found;
    std::unique_ptr<P> made = factory_(order_book_id);
    P& position = *made;
    index_.emplace(order_book_id, items_.size());
    items_.push_back(Item{order_book_id, std::move(made)});
    return position;
  }

  bool contains(std::string_view order_book_id) const { return index_.find(order_book_id) != index_.end(); }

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

  P* find(std::string_view order_book_id) const {
    auto found = index_.find(order_book_id);
    return found == index_.end() ? nullptr : items_[found->second].position.get();
  }
  size_t slot(std::string_view order_book_id) const {
    auto found = index_.find(order_book_id);
    if (found == index_.end()) throw host::KeyError(host::py_repr_str(order_book_id));
    return found->second;
  }

  Factory factory_;
  std::vector<Item> items_;
  std::map<std::string, size_t, std::less<>> index_;
};

}  // namespace ztquant

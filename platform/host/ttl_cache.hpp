// A bounded map whose entries expire a fixed time after they were stored, timed on
// host::clock(); when it is full, storing first drops the expired entries, then the least
// recently used one. Not locked: its owner serialises the calls.
#pragma once

#include <cstddef>
#include <iterator>
#include <list>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "host/clock.hpp"

namespace host {

template <class V>
class TtlCache {
 public:
  TtlCache(size_t maxsize, double ttl) : maxsize_(maxsize), ttl_(ttl) {}

  // The live entry of `key`, now the most recently used; none when absent or expired.
  std::optional<V> get(const std::string& key) {
    auto found = entries_.find(key);
    if (found == entries_.end()) return std::nullopt;
    if (found->second.expires <= clock().time()) {
      erase(found);
      return std::nullopt;
    }
    order_.splice(order_.begin(), order_, found->second.order);
    return found->second.value;
  }

  void set(const std::string& key, V value) {
    auto found = entries_.find(key);
    if (found != entries_.end()) erase(found);
    if (entries_.size() >= maxsize_) make_room();
    order_.push_front(key);
    entries_.emplace(key, Entry{std::move(value), clock().time() + ttl_, order_.begin()});
  }

  size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    V value;
    double expires;
    std::list<std::string>::iterator order;
  };
  using Entries = std::unordered_map<std::string, Entry>;

  void erase(typename Entries::iterator entry) {
    order_.erase(entry->second.order);
    entries_.erase(entry);
  }

  void make_room() {
    double now = clock().time();
    for (auto it = entries_.begin(); it != entries_.end();) {
      auto next = std::next(it);
      if (it->second.expires <= now) erase(it);
      it = next;
    }
    if (entries_.size() >= maxsize_ && !order_.empty()) erase(entries_.find(order_.back()));
  }

  size_t maxsize_;
  double ttl_;
  Entries entries_;
  // Most recently used first.
  std::list<std::string> order_;
};

}  // namespace host

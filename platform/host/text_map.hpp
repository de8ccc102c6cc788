// A map from short texts (instrument codes and the like) to values, for lookups made
// millions of times a run: open addressing over a power-of-two table, a hash taken a
// machine word at a time, and the hash kept beside the key (its lowest bit set, which
// marks the slot used) so that a probe compares texts only when the hashes agree but for
// that bit. A slot that fits a cache line starts on one, so that a lookup that finds its
// key at once reads a single line.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/text.hpp"

namespace host {

template <class V>
class TextMap {
 public:
  // Null when the map holds nothing under `key`.
  V* find(std::string_view key) {
    if (size_ == 0) return nullptr;
    Slot& slot = slots_[probe(key, short_text_hash(key))];
    return slot.mark != 0 ? &slot.value : nullptr;
  }
  const V* find(std::string_view key) const { return const_cast<TextMap*>(this)->find(key); }
  bool contains(std::string_view key) const { return find(key) != nullptr; }

  // Sets the value under `key`, replacing any there; the value as stored.
  V& insert(std::string_view key, V value) {
    uint64_t hash = short_text_hash(key);
    size_t at = slots_.empty() ? 0 : probe(key, hash);
    if (!slots_.empty() && slots_[at].mark != 0) {
      slots_[at].value = std::move(value);
      return slots_[at].value;
    }
    // At most half full, so that probes stay short and always end at a free slot.
    if ((size_ + 1) * 2 > slots_.size()) {
      grow();
      at = probe(key, hash);
    }
    Slot& slot = slots_[at];
    ++size_;
    slot.mark = mark_of(hash);
    slot.key.assign(key);
    slot.value = std::move(value);
    return slot.value;
  }

  // Drops every entry and keeps the table for the entries to come.
  void clear() {
    if (size_ == 0) return;
    for (Slot& slot : slots_) {
      if (slot.mark == 0) continue;
      slot.mark = 0;
      slot.value = V();
    }
    size_ = 0;
  }
  size_t size() const { return size_; }

  template <class F>
  void for_each(F&& visit) const {
    for (const Slot& slot : slots_) {
      if (slot.mark != 0) visit(std::string_view(slot.key), slot.value);
    }
  }

 private:
  static constexpr size_t kLine = 64;
  static constexpr size_t kSlotAlign = sizeof(uint64_t) + sizeof(std::string) + sizeof(V) <= kLine
                                           ? kLine
                                           : std::max(alignof(std::max_align_t), alignof(V));

  struct alignas(kSlotAlign) Slot {
    // The key's hash with its lowest bit set, 0 while the slot is free.
    uint64_t mark = 0;
    std::string key;
    V value{};
  };

  static uint64_t mark_of(uint64_t hash) { return hash | 1; }

  // The slot of `key`, or the free slot where it belongs.
  size_t probe(std::string_view key, uint64_t hash) const {
    size_t mask = slots_.size() - 1;
    const uint64_t mark = mark_of(hash);
    for (size_t at = hash & mask;; at = (at + 1) & mask) {
      const Slot& slot = slots_[at];
      if (slot.mark == 0 || (slot.mark == mark && same_short_text(slot.key, key))) return at;
    }
  }

  void grow() {
    std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(std::max<size_t>(16, slots_.size() * 2)));
    size_ = 0;
    for (Slot& slot : old) {
      if (slot.mark != 0) insert(slot.key, std::move(slot.value));
    }
  }

  std::vector<Slot> slots_;
  size_t size_ = 0;
};

}  // namespace host

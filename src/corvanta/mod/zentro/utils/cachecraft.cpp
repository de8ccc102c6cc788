/*
 * Implements the text-keyed result cache and the helpers of the retry wrappers. The cache pairs a
 * list, most recently used entry first, with an index of iterators into it; both change together
 * under one mutex.
 */
#include "corvanta/mod/zentro/utils/cachecraft.hpp"

#include <fmt/format.h>

#include <cmath>

#include "ztquant/logger.hpp"

namespace corvanta::mod::zentro::utils {

std::optional<std::any> LRUCache::find(const std::string& key) {
  std::lock_guard lock(mutex_);
  auto found = index_.find(key);
  if (found == index_.end()) return std::nullopt;
  // Splicing moves the node without invalidating iterators, so the index entry stays right.
  entries_.splice(entries_.begin(), entries_, found->second);
  return found->second->second;
}

void LRUCache::store(const std::string& key, std::any value) {
  if (capacity_ == 0) return;  // a cache without room keeps nothing, and has nothing to evict
  std::lock_guard lock(mutex_);
  if (auto found = index_.find(key); found != index_.end()) {
    found->second->second = std::move(value);
    entries_.splice(entries_.begin(), entries_, found->second);
    return;
  }
  if (entries_.size() >= capacity_) {
    // The index entry goes first, because its key is read from the list node that pop_back
    // destroys.
    index_.erase(entries_.back().first);
    entries_.pop_back();
  }
  entries_.emplace_front(key, std::move(value));
  index_[key] = entries_.begin();
}

size_t LRUCache::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

LRUCache& global_cache() {
  static LRUCache cache(128);
  return cache;
}

WarnFn system_log_warn() {
  return [](const std::string& text) { ztquant::system_log().warn(text); };
}

namespace detail {

std::string whole_seconds_text(double delay) {
  if (!std::isfinite(delay)) throw host::float_to_int_error(delay);
  // Adding 0.0 turns a negative zero into a plain one: -0.4 truncates to -0.0 and would otherwise
  // print as "-0".
  return fmt::format("{:.0f}", std::trunc(delay) + 0.0);
}

void wait(double seconds) {
  if (seconds < 0) throw host::ValueError("sleep length must be non-negative");
  host::clock().sleep(seconds);
}

bool matches(const std::exception& error, const std::vector<host::ErrorKind>& kinds) {
  const auto* host_error = dynamic_cast<const host::Error*>(&error);
  for (host::ErrorKind kind : kinds) {
    if (kind == host::ErrorKind::Exception || (host_error && host_error->is(kind))) return true;
  }
  return false;
}

}  // namespace detail

}  // namespace corvanta::mod::zentro::utils

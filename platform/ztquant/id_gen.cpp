/*
 * Hands out increasing ids from one atomic counter, which the first draw seeds from the clock.
 */
#include "ztquant/id_gen.hpp"

#include <atomic>

#include "host/clock.hpp"

namespace ztquant {
namespace {

std::atomic<int64_t>& last_id() {
  static std::atomic<int64_t> last{0};
  return last;
}

}  // namespace

int64_t IdGen::next() {
  auto& last = last_id();
  int64_t current = last.load();
  if (current == 0) {
    int64_t start = static_cast<int64_t>(host::clock().time()) * 10'000;
    // When first draws race, one seed is stored and the others are dropped.
    last.compare_exchange_strong(current, start);
  }
  return ++last;
}

IdGen id_gen() { return IdGen(); }

}  // namespace ztquant

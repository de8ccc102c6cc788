#include "host/page_arena.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <memory>
#include <thread>
#include <vector>

namespace {

using host::PageArena;

// Small blocks keep the tests quick: a block is one huge page.
constexpr size_t kBlockBytes = size_t{2} << 20;
constexpr size_t kBlockDoubles = kBlockBytes / sizeof(double);

// An array handed out by the arena and filled with a pattern of its own. The memory is
// mapped by the arena, out of the address sanitizer's sight, so an overlap or an early
// unmap shows only in the content.
struct Filled {
  Filled(std::shared_ptr<double[]> room, size_t values, uint64_t pattern)
      : array(std::move(room)), count(values), id(pattern) {
    for (size_t i = 0; i < count; ++i) array[i] = expected(i);
  }
  // Exact in a double for ids below 2^29 and counts below 2^24.
  double expected(size_t i) const { return static_cast<double>((id << 24) + i); }
  // The first index whose value is not its own, `count` when all are.
  size_t first_broken() const {
    for (size_t i = 0; i < count; ++i) {
      if (array[i] != expected(i)) return i;
    }
    return count;
  }
  uintptr_t begin() const { return reinterpret_cast<uintptr_t>(array.get()); }
  uintptr_t end() const { return begin() + count * sizeof(double); }

  std::shared_ptr<double[]> array;
  size_t count;
  uint64_t id;
};

void expect_aligned_and_disjoint(std::vector<const Filled*> arrays) {
  for (const Filled* filled : arrays) EXPECT_EQ(filled->begin() % 64, 0u) << "array " << filled->id;
  std::erase_if(arrays, [](const Filled* filled) { return filled->count == 0; });
  std::sort(arrays.begin(), arrays.end(), [](const Filled* a, const Filled* b) { return a->begin() < b->begin(); });
  for (size_t i = 1; i < arrays.size(); ++i) {
    EXPECT_LE(arrays[i - 1]->end(), arrays[i]->begin())
        << "arrays " << arrays[i - 1]->id << " and " << arrays[i]->id << " overlap";
  }
}

void expect_intact(const std::vector<Filled>& arrays) {
  std::vector<const Filled*> all;
  for (const Filled& filled : arrays) {
    EXPECT_EQ(filled.first_broken(), filled.count) << "array " << filled.id << " of " << filled.count;
    all.push_back(&filled);
  }
  expect_aligned_and_disjoint(all);
}

// Sizes of every kind in one arena: single values, counts off a cache line by one, two
// halves that fill a block exactly, a whole block, and arrays past a block (which get
// blocks of their own) between small ones.
TEST(PageArena, ArraysAreAlignedWritableAndDisjointAcrossBlocks) {
  const size_t counts[] = {1,
                           7,
                           8,
                           9,
                           1000,
                           kBlockDoubles / 2,
                           kBlockDoubles / 2,
                           1,
                           kBlockDoubles,
                           kBlockDoubles + 1,
                           3,
                           kBlockDoubles * 2 + 5,
                           30'000,
                           100'000,
                           100'000,
                           100'000,
                           5};
  for (size_t block_bytes : {size_t{1}, kBlockBytes, kBlockBytes + 1, size_t{3} << 20}) {
    SCOPED_TRACE(block_bytes);
    PageArena arena(block_bytes);
    std::vector<Filled> arrays;
    uint64_t id = 0;
    for (size_t count : counts) arrays.emplace_back(arena.doubles(count), count, ++id);
    expect_intact(arrays);
  }
}

// A count whose size in bytes does not fit in a size_t is refused, not wrapped round to
// a small array that the caller would then write far past.
TEST(PageArena, RefusesCountsWhoseSizeOverflows) {
  PageArena arena(kBlockBytes);
  constexpr size_t kMax = std::numeric_limits<size_t>::max();
  for (size_t count : {kMax, kMax / sizeof(double) + 1, kMax / sizeof(double), kMax / sizeof(double) - 7}) {
    EXPECT_THROW(arena.doubles(count), std::bad_alloc) << count;
  }
  // The arena serves on after a refusal.
  std::vector<Filled> arrays;
  arrays.emplace_back(arena.doubles(10), 10, 1);
  expect_intact(arrays);
}

TEST(PageArena, ArraysOfNoValuesDisturbNoNeighbour) {
  PageArena arena(kBlockBytes);
  std::vector<Filled> arrays;
  uint64_t id = 0;
  for (size_t count : {size_t{0}, size_t{5}, size_t{0}, size_t{0}, size_t{16}, size_t{0}}) {
    arrays.emplace_back(arena.doubles(count), count, ++id);
  }
  expect_intact(arrays);
}

// Threads that ask at once, over many block changes, each get room of their own.
TEST(PageArena, ThreadsAllocatingAtOnceGetDisjointArrays) {
  constexpr size_t kThreads = 8;
  constexpr size_t kPerThread = 200;
  PageArena arena(kBlockBytes);
  std::vector<std::vector<Filled>> made(kThreads);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&arena, &made, t] {
      for (size_t i = 0; i < kPerThread; ++i) {
        // Mostly small, now and then a large array or one past the block size.
        size_t count = 1 + (i * 37 + t * 11) % 3000;
        if (i % 50 == 49) count = kBlockDoubles + t;
        made[t].emplace_back(arena.doubles(count), count, t * kPerThread + i + 1);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::vector<Filled> all;
  for (std::vector<Filled>& arrays : made) {
    for (Filled& filled : arrays) all.push_back(std::move(filled));
  }
  ASSERT_EQ(all.size(), kThreads * kPerThread);
  expect_intact(all);
}

// An array keeps its block mapped: after the arena and the other arrays of the block
// are gone it still reads and writes.
TEST(PageArena, ArraysOutliveTheArenaAndTheirNeighbours) {
  std::vector<Filled> kept;
  {
    PageArena arena(kBlockBytes);
    std::vector<Filled> dropped;
    uint64_t id = 0;
    for (size_t count : {size_t{100}, kBlockDoubles / 2, size_t{100}, kBlockDoubles * 2, size_t{100}}) {
      dropped.emplace_back(arena.doubles(count), count, ++id);
      kept.emplace_back(arena.doubles(count), count, ++id);
    }
  }
  expect_intact(kept);
  for (Filled& filled : kept) {
    filled.id += 1000;
    for (size_t i = 0; i < filled.count; ++i) filled.array[i] = filled.expected(i);
  }
  expect_intact(kept);
}

}  // namespace

#include "host/recycling_allocator.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using host::RecyclingAllocator;

// Counts its lives; the text is long enough to live on the heap, so that a missed or
// doubled destruction shows as a leak or a double free under the sanitizers.
struct Tracked {
  static inline std::atomic<int> made{0};
  static inline std::atomic<int> destroyed{0};

  Tracked(int id, std::string text) : id(id), text(std::move(text)) { ++made; }
  Tracked(const Tracked& other) : id(other.id), text(other.text) { ++made; }
  Tracked(Tracked&& other) noexcept : id(other.id), text(std::move(other.text)) { ++made; }
  ~Tracked() { ++destroyed; }

  int id;
  std::string text;
};

struct alignas(64) Wide {
  explicit Wide(double value) : value(value) {}
  double value;
};

std::string text_of(int id) { return "a text past the short-string buffer, number " + std::to_string(id); }

std::shared_ptr<Tracked> make_tracked(int id) {
  return std::allocate_shared<Tracked>(RecyclingAllocator<Tracked>(), id, text_of(id));
}

class RecyclingAllocatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Tracked::made = 0;
    Tracked::destroyed = 0;
  }
  void expect_all_gone() { EXPECT_EQ(Tracked::destroyed.load(), Tracked::made.load()); }
};

TEST_F(RecyclingAllocatorTest, SharedObjectsAreBuiltAndDestroyedOnceEach) {
  for (int round = 0; round < 3; ++round) {
    std::vector<std::shared_ptr<Tracked>> live;
    for (int id = 0; id < 500; ++id) live.push_back(make_tracked(id));
    EXPECT_EQ(Tracked::destroyed.load(), round * 500);
    for (int id = 0; id < 500; ++id) {
      ASSERT_EQ(live[static_cast<size_t>(id)]->id, id);
      ASSERT_EQ(live[static_cast<size_t>(id)]->text, text_of(id));
    }
  }
  EXPECT_EQ(Tracked::made.load(), 1500);
  expect_all_gone();
}

TEST_F(RecyclingAllocatorTest, AFreedBlockIsHandedOutAgainOnTheSameThread) {
  auto first = make_tracked(1);
  const void* block = first.get();
  first.reset();
  auto second = make_tracked(2);
  EXPECT_EQ(static_cast<const void*>(second.get()), block);
  EXPECT_EQ(second->text, text_of(2));
}

TEST_F(RecyclingAllocatorTest, ContainersOfManyItemsAndOfSmallOrOverAlignedItems) {
  {
    std::vector<Tracked, RecyclingAllocator<Tracked>> items;
    for (int id = 0; id < 1000; ++id) items.emplace_back(id, text_of(id));
    for (int id = 0; id < 1000; ++id) ASSERT_EQ(items[static_cast<size_t>(id)].text, text_of(id));
  }
  expect_all_gone();

  // Items smaller than the list's link: a block of one still holds the link when freed.
  std::vector<char, RecyclingAllocator<char>> bytes;
  for (int i = 0; i < 100; ++i) bytes.push_back(static_cast<char>(i));
  for (int i = 0; i < 100; ++i) ASSERT_EQ(bytes[static_cast<size_t>(i)], static_cast<char>(i));

  std::vector<std::shared_ptr<Wide>> shared;
  for (int i = 0; i < 50; ++i) shared.push_back(std::allocate_shared<Wide>(RecyclingAllocator<Wide>(), i));
  for (const auto& wide : shared) EXPECT_EQ(reinterpret_cast<uintptr_t>(wide.get()) % 64, 0u);
  shared.clear();
  std::vector<Wide, RecyclingAllocator<Wide>> wides;
  for (int i = 0; i < 50; ++i) {
    wides.emplace_back(i);
    ASSERT_EQ(reinterpret_cast<uintptr_t>(&wides.back()) % 64, 0u);
  }
  for (int i = 0; i < 50; ++i) EXPECT_EQ(wides[static_cast<size_t>(i)].value, i);
}

TEST_F(RecyclingAllocatorTest, BlocksFreedOnAnotherThreadThanTheirMaker) {
  std::vector<std::shared_ptr<Tracked>> made_here;
  for (int id = 0; id < 300; ++id) made_here.push_back(make_tracked(id));
  std::thread([&] { made_here.clear(); }).join();
  EXPECT_EQ(Tracked::destroyed.load(), 300);

  std::vector<std::shared_ptr<Tracked>> made_there;
  std::thread([&] {
    for (int id = 0; id < 300; ++id) made_there.push_back(make_tracked(id));
  }).join();
  for (int id = 0; id < 300; ++id) ASSERT_EQ(made_there[static_cast<size_t>(id)]->text, text_of(id));
  made_there.clear();
  // The blocks now wait on this thread's list and serve its next objects.
  for (int id = 0; id < 300; ++id) made_here.push_back(make_tracked(id));
  made_here.clear();
  expect_all_gone();
}

// A thread's list is freed when the thread ends (more blocks than the list keeps
// included); a block freed after that goes straight back to the heap. A leak here is
// reported by the leak checker when the program ends.
TEST_F(RecyclingAllocatorTest, AThreadThatEndsLeavesNoBlocksBehind) {
  std::thread([] {
    std::vector<std::shared_ptr<Tracked>> many;
    for (int id = 0; id < 5000; ++id) many.push_back(make_tracked(id));
  }).join();
  std::thread([] {
    // Its destruction is registered before the list's, so it runs after the list closed.
    thread_local std::shared_ptr<Tracked> late;
    late = make_tracked(7);
    std::vector<std::shared_ptr<Tracked>> few;
    for (int id = 0; id < 10; ++id) few.push_back(make_tracked(id));
  }).join();
  EXPECT_EQ(Tracked::made.load(), 5011);
  expect_all_gone();
}

// The address checker's own test of its build; the allocator's marking is not trusted to
// tell whether the checker is there.
#if defined(__SANITIZE_ADDRESS__)
#define RECYCLING_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RECYCLING_TEST_ASAN 1
#endif
#endif

#ifdef RECYCLING_TEST_ASAN
// A dropped object's block waits on the free list, still the program's memory: only the
// marking the allocator puts on it lets the checker catch a read through a stale pointer.
TEST(RecyclingAllocatorDeathTest, AReadOfADroppedObjectIsReportedByTheAddressChecker) {
  EXPECT_DEATH(
      {
        auto object = make_tracked(1);
        const Tracked* stale = object.get();
        object.reset();
        volatile int id = stale->id;
        (void)id;
      },
      "use-after-poison");
}
#endif

}  // namespace

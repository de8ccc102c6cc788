/*
 * Checks a blocking queue across threads: items come out in the order they were put, and closing
 * it ends waiting takers while items already queued can still be taken.
 */
#include "host/blocking_queue.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace host {
namespace {

TEST(BlockingQueueTest, HandsItemsOverInOrderBetweenThreads) {
  BlockingQueue<int> queue;
  std::thread producer([&] {
    for (int i = 0; i < 1000; ++i) queue.put(i);
  });
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(queue.take(), i);
  producer.join();
}

TEST(BlockingQueueTest, CloseWakesEveryTakerAfterTheItemsPutBeforeIt) {
  BlockingQueue<int> queue;
  std::vector<std::thread> takers;
  // Each slot starts as 0, not empty, so the nullopt found after the joins must have come from
  // take().
  std::vector<std::optional<int>> taken(3, 0);
  for (size_t i = 0; i < taken.size(); ++i) takers.emplace_back([&, i] { taken[i] = queue.take(); });
  queue.close();
  for (auto& taker : takers) taker.join();
  for (const auto& item : taken) EXPECT_EQ(item, std::nullopt);

  BlockingQueue<int> drained;
  drained.put(7);
  drained.close();
  EXPECT_FALSE(drained.put(8));
  EXPECT_TRUE(drained.closed());
  EXPECT_EQ(drained.take(), 7);
  EXPECT_EQ(drained.take(), std::nullopt);
}

}  // namespace
}  // namespace host

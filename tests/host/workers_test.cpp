#include "host/workers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

// Every index runs exactly once, on no more threads than asked, the calling one among
// them; no work at all starts no thread.
TEST(Workers, EveryIndexRunsOnceOnAtMostTheWorkersAsked) {
  struct Case {
    size_t count;
    size_t workers;
  } cases[] = {{0, 4}, {1, 4}, {3, 1}, {100, 4}, {5, 16}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.count << " jobs on " << c.workers);
    std::vector<std::atomic<int>> runs(c.count);
    std::mutex mutex;
    std::set<std::thread::id> threads;
    host::for_each_on_workers(c.count, c.workers, [&](size_t i) {
      ++runs[i];
      std::lock_guard<std::mutex> lock(mutex);
      threads.insert(std::this_thread::get_id());
    });
    for (size_t i = 0; i < c.count; ++i) EXPECT_EQ(runs[i], 1) << i;
    EXPECT_LE(threads.size(), std::max<size_t>(1, c.workers));
    if (c.count == 0) {
      EXPECT_TRUE(threads.empty());
    } else if (c.workers == 1) {
      EXPECT_EQ(threads, std::set<std::thread::id>{std::this_thread::get_id()});
    }
  }
}

}  // namespace

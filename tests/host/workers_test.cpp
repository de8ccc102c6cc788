#include "host/workers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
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

// Jobs that throw: every job still runs, and the failure of the lowest index is the one
// thrown, whichever worker met it first.
TEST(Workers, TheFailureOfTheLowestIndexIsThrownAfterEveryJob) {
  std::vector<std::atomic<int>> runs(64);
  try {
    host::for_each_on_workers_rethrowing(runs.size(), 8, [&](size_t i) {
      ++runs[i];
      if (i == 7 || i == 40) throw std::runtime_error("job " + std::to_string(i));
    });
    ADD_FAILURE() << "nothing thrown";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "job 7");
  }
  for (size_t i = 0; i < runs.size(); ++i) EXPECT_EQ(runs[i], 1) << i;
  // None failing: nothing is thrown.
  host::for_each_on_workers_rethrowing(3, 2, [](size_t) {});
}

}  // namespace

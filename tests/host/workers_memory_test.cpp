// The pool when memory runs out while it starts its threads. This program replaces the
// global allocation functions, so it is a test program of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>

#include "host/workers.hpp"

namespace {

// Allocations on the failing thread until one fails; 0: none fails.
std::atomic<int> fail_in{0};
std::atomic<std::thread::id> failing_thread{};

bool fails_now() {
  return fail_in.load() > 0 && std::this_thread::get_id() == failing_thread.load() && fail_in.fetch_sub(1) == 1;
}

}  // namespace

void* operator new(size_t size) {
  if (fails_now()) throw std::bad_alloc();
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, size_t) noexcept { std::free(block); }

namespace {

// A thread that cannot be started for want of memory is one fewer worker, as one the
// system refuses is: the work is still done, and every thread started is joined.
TEST(WorkersMemory, AThreadWithoutMemoryIsOneWorkerFewer) {
  for (int failing = 1; failing <= 6; ++failing) {
    SCOPED_TRACE(testing::Message() << "allocation " << failing << " fails");
    std::atomic<int> done{0};
    failing_thread = std::this_thread::get_id();
    fail_in = failing;
    host::for_each_on_workers(64, 8, [&](size_t) { ++done; });
    fail_in = 0;
    EXPECT_EQ(done.load(), 64);
  }
}

}  // namespace

#include "host/workers.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>
#include <vector>

namespace host {

void for_each_on_workers(size_t count, size_t workers, const std::function<void(size_t)>& job) {
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < count;) job(i);
  };
  // Joined however this call ends, so that no thread still running is dropped.
  struct Started {
    std::vector<std::thread> threads;
    ~Started() {
      for (std::thread& thread : threads) thread.join();
    }
  } started;
  for (size_t i = 1; i < std::min(workers, count); ++i) {
    try {
      started.threads.emplace_back(work);
    } catch (const std::exception&) {
      break;  // no thread or no memory for one: fewer threads, same work
    }
  }
  work();
}

void for_each_on_workers_rethrowing(size_t count, size_t workers, const std::function<void(size_t)>& job) {
  std::vector<std::exception_ptr> failures(count);
  for_each_on_workers(count, workers, [&](size_t i) {
    try {
      job(i);
    } catch (...) {
      failures[i] = std::current_exception();
    }
  });
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
}

size_t usable_workers(size_t most) {
  return std::max<size_t>(1, std::min<size_t>(most, std::thread::hardware_concurrency()));
}

}  // namespace host

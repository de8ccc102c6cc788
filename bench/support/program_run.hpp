// The benchmarks that time the whole program: where it lies in the build folder, a run of
// it as a child process, its output thrown away, and the timing of such runs.
#pragma once

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace bench_support {

// The program beside the benchmarks in the build folder.
inline std::string program() {
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "apps/corvanta/corvanta")
      .string();
}

// Runs the program with `args`; the child's peak resident size in bytes, or -1 on failure.
inline long run(const std::vector<std::string>& args) {
  pid_t child = ::fork();
  if (child == 0) {
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    ::freopen("/dev/null", "w", stdout);
    ::freopen("/dev/null", "w", stderr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  if (::wait4(child, &status, 0, &usage) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return usage.ru_maxrss * 1024;
}

// Runs the program with `args` at each iteration of `state` and sets the counters of the
// last run: `items` a second (bars, say) and its peak memory. `before_each`, untimed, puts
// back what a run needs (a state folder, say). A failed run ends the benchmark with an
// error.
inline void time_runs(benchmark::State& state, const std::vector<std::string>& args, double items,
                      const std::function<void()>& before_each = {}) {
  long peak = 0;
  double seconds = 0;
  for (auto _ : state) {
    if (before_each) {
      state.PauseTiming();
      before_each();
      state.ResumeTiming();
    }
    auto start = std::chrono::steady_clock::now();
    peak = run(args);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (peak < 0) {
      state.SkipWithError("the backtest failed");
      return;
    }
  }
  state.counters["bars_per_s"] = items / seconds;
  state.counters["peak_MB"] = static_cast<double>(peak) / (1024.0 * 1024.0);
}

// The benchmarks' sample store (300 stocks over 2,500 days) in the temporary folder,
// written once; one an earlier version wrote, with codes of other suffixes, is written
// anew. Empty, with the benchmark ended in an error, when it cannot be written.
inline std::string sample_store_home(benchmark::State& state) {
  const std::string home = (std::filesystem::temp_directory_path() / "corvanta-bench-store").string();
  if (!std::filesystem::exists(home + "/.ztquant/ztdata/daily/000300.SH/meta/sizes")) {
    std::filesystem::remove_all(home);
    if (run({program(), "sample-store", "--store-home", home, "--stocks", "300", "--days", "2500"}) < 0) {
      state.SkipWithError("the sample store could not be written");
      return {};
    }
  }
  return home;
}

}  // namespace bench_support

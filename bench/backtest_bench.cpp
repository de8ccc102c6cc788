// The whole backtest process, store to summary: the example moving-average strategy over
// 300 stocks and 2,500 trading days of the sample store, daily, run as the program runs
// on the command line, with and without the report files and chart. Reports bars per
// second and the child's peak memory.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/program_run.hpp"

namespace {

using bench_support::program;
using bench_support::run;

// One backtest over the whole store with `extra` flags: wall time, bars per second and
// the child's peak memory.
void run_backtest(benchmark::State& state, const std::vector<std::string>& extra) {
  const std::string home = bench_support::sample_store_home(state);
  if (home.empty()) return;
  std::vector<std::string> args{program(), "backtest",   "--store-home", home,        "--start",  "2014-01-02",
                                "--end",   "2024-12-31", "--benchmark",  "000300.SH", "--output", home + "-output"};
  args.insert(args.end(), extra.begin(), extra.end());
  bench_support::time_runs(state, args, 300.0 * 2500.0);
}

// Store to summary: the run, its summary and its result files.
void BM_BacktestWholeProcess(benchmark::State& state) { run_backtest(state, {"--no-report", "--no-chart"}); }
BENCHMARK(BM_BacktestWholeProcess)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same with the report files and the chart the command writes by default.
void BM_BacktestWithReportAndChart(benchmark::State& state) { run_backtest(state, {}); }
BENCHMARK(BM_BacktestWithReportAndChart)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

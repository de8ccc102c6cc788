// The divider searches as a backtest asks them: every bar request of every instrument
// finds its bar in a sorted column of 600,000 int64 minute times, the requested times
// rising through the run. Target: under 60 ns per search.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "corvanta/mod/zentro/data/_daygrid.hpp"
#include "corvanta/mod/zentro/data/_dayshim.hpp"
#include "host/ndarray.hpp"

namespace {

constexpr int64_t kRows = 600'000;
constexpr int64_t kFields = 6;
constexpr int64_t kMinute = 60'000'000'000;
constexpr int64_t kFirst = 1'262'304'000'000'000'000;

// Bars of kFields int64 fields, the time first, as a bar store hands them out.
const host::NdArray& bars() {
  static const host::NdArray table = [] {
    std::vector<int64_t> values(static_cast<size_t>(kRows * kFields));
    for (int64_t row = 0; row < kRows; ++row) {
      for (int64_t field = 0; field < kFields; ++field) {
        values[static_cast<size_t>(row * kFields + field)] = field == 0 ? kFirst + row * kMinute : row % 977;
      }
    }
    return host::NdArray::of(std::move(values), {kRows, kFields});
  }();
  return table;
}

// Each step asks for a time a little later, half of them between two bars.
int64_t next_time(int64_t& step) {
  int64_t time = kFirst + (step % kRows) * kMinute + (step % 2) * (kMinute / 2);
  ++step;
  return time;
}

void BM_DividerSearchOfAColumn(benchmark::State& state) {
  host::NdArray column = bars().column(0);
  int64_t step = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(corvanta::mod::zentro::data::array_bisect::get_divider_idx(&column, next_time(step)));
  }
  state.counters["ns_per_search"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_DividerSearchOfAColumn);

// The backtest's call shape: the dispatch takes column 0 of the bar array each time.
void BM_DividerEnsureIdxThroughDispatch(benchmark::State& state) {
  int64_t step = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        corvanta::mod::zentro::data::dayshim::ensure_divider_idx(bars(), next_time(step), -1, -1));
  }
  state.counters["ns_per_search"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_DividerEnsureIdxThroughDispatch);

}  // namespace

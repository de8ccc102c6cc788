// The measure batch as a task worker runs it: all 38 measure keys over a 2,500-day value
// series against one loaded benchmark. Target: under 300 µs per batch.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "corvanta/mod/zentro/modules/vlcelery_utils/Yieldscope.hpp"

namespace {

namespace vu = corvanta::mod::zentro::modules::vlcelery_utils;
namespace research = corvanta::mod::stock::research;

constexpr int kDays = 2500;

// The three members run in step: entry i of the calendar, the values and the closes is the same
// day.
struct Setup {
  std::vector<std::string> calendar;
  vu::ValueSeries values;
  research::PriceTable closes;
};

const Setup& setup() {
  // Built on the first call and kept for the process, so repeated calls of the benchmark share one
  // series; the fixed seed makes it the same on every run.
  static const Setup data = [] {
    Setup s;
    std::mt19937_64 rng(42);
    std::normal_distribution<double> strategy(0.0005, 0.01);
    std::normal_distribution<double> index(0.0003, 0.012);
    double value = 1e6;
    double close = 3000;
    s.closes.columns = {"close"};
    s.closes.data.resize(1);
    // The bound counts stored values, not calendar days: skipped weekend days add nothing, so
    // 2,500 values span about 3,500 days.
    for (auto t = host::Timestamp::of(2014, 1, 1); static_cast<int>(s.values.size()) < kDays;
         t = t + std::chrono::hours(24)) {
      if (t.weekday() >= 5) continue;
      const std::string date = t.strftime("%Y%m%d");
      s.calendar.push_back(date);
      s.values.push_back({date, value});
      s.closes.index.push_back(t);
      s.closes.data[0].push_back(close);
      // The step comes after the day is stored, so the first day holds exactly 1e6 and 3000. Both
      // draws share one generator, and swapping them would change both series.
      value *= 1 + strategy(rng);
      close *= 1 + index(rng);
    }
    return s;
  }();
  return data;
}

void MeasureBatchOf2500Days(benchmark::State& state) {
  const Setup& data = setup();
  vu::Yieldscope calc;
  calc.set_trade_days([&] { return data.calendar; });
  calc.set_price_request([&](const std::string&, const research::PriceRequest&) { return data.closes; });
  // Loading stays outside the timed loop and needs both sources set first; on failure the
  // benchmark ends before any batch runs.
  if (!calc.load(data.calendar.front(), data.calendar.back(), {"000300.SH"}).ok) {
    state.SkipWithError("load failed");
    return;
  }
  for (auto _ : state) {
    vu::BatchOutcome outcome = calc.batch_measure(data.values);
    benchmark::DoNotOptimize(outcome);
  }
}
BENCHMARK(MeasureBatchOf2500Days)->Unit(benchmark::kMicrosecond);

}  // namespace

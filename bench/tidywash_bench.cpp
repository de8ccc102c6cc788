// Factor cleaning as researchers run it: "median_extremum-standardize" over a long panel
// of 10^6 rows by 20 factors (target: under 0.8 s) and over one day's cross-section of
// 5,000 stocks by 50 factors (target: under 10 ms); "percentage_score", one sort per
// column, over the long panel for its figure.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "corvanta/mod/zentro/utils/tidywash.hpp"

namespace {

namespace tw = corvanta::mod::zentro::utils;

// Heavy-tailed factors, so that the outlier step clips, with one value in a hundred missing.
host::Frame factors(size_t rows, size_t columns) {
  std::mt19937_64 rng(20261224);
  std::student_t_distribution<double> tailed(3.0);
  std::uniform_real_distribution<double> share(0.0, 1.0);
  std::vector<host::Column> out;
  for (size_t c = 0; c < columns; ++c) {
    std::vector<double> values(rows);
    for (double& value : values) value = share(rng) < 0.01 ? std::nan("") : tailed(rng) * static_cast<double>(c + 1);
    out.emplace_back("f" + std::to_string(c), std::move(values));
  }
  return host::Frame(host::Index::range(static_cast<int64_t>(rows)), std::move(out));
}

void clean(benchmark::State& state, size_t rows, size_t columns, const char* steps) {
  const host::Frame df = factors(rows, columns);
  for (auto _ : state) {
    host::Frame cleaned = tw::factor_clean(df, steps);
    benchmark::DoNotOptimize(cleaned);
  }
}

void BM_FactorCleanPanel(benchmark::State& state) { clean(state, 1'000'000, 20, "median_extremum-standardize"); }
void BM_FactorCleanCrossSection(benchmark::State& state) { clean(state, 5'000, 50, "median_extremum-standardize"); }
void BM_FactorCleanPercentageScore(benchmark::State& state) { clean(state, 1'000'000, 20, "percentage_score"); }

BENCHMARK(BM_FactorCleanPanel)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FactorCleanCrossSection)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FactorCleanPercentageScore)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

// Building records and writing them as JSON: the result stream does both for every fill.
#include <benchmark/benchmark.h>

#include "host/json.hpp"
#include "host/pyformat.hpp"
#include "host/value.hpp"

namespace {

// The index varies the row: 42 gives a price of 10.25 + 0.42 = 10.67 and an amount of 100 * (0 +
// 1) = 100.
host::Value trade_row(int64_t i) {
  return host::Value::dict({
      {"symbol_ty", "CUSTOM"},
      {"asset_code", "000001.SZ"},
      {"trade_id", i},
      {"price", 10.25 + static_cast<double>(i % 100) / 100},
      {"amount", 100 * (i % 7 + 1)},
      {"commission", 5.0},
      {"side", "BUY"},
  });
}

void BM_ValueTradeRowBuild(benchmark::State& state) {
  int64_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(trade_row(++i));
}
BENCHMARK(BM_ValueTradeRowBuild);

void BM_ValueJsonDumpsTradeRow(benchmark::State& state) {
  // Built once before the loop, so that the timing holds the JSON writing alone.
  host::Value row = trade_row(42);
  for (auto _ : state) benchmark::DoNotOptimize(host::json_dumps(row));
}
BENCHMARK(BM_ValueJsonDumpsTradeRow);

void BM_ValueFloatRepr(benchmark::State& state) {
  double x = 1234.5678;
  for (auto _ : state) {
    benchmark::DoNotOptimize(host::py_repr(x));
    // Moves the number on, so that each pass formats a different value; the addition is timed too.
    x += 0.01;
  }
}
BENCHMARK(BM_ValueFloatRepr);

}  // namespace

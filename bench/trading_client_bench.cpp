// A small request's round trip through VexdeskClient to the loopback fake of the local
// trading client and back: the write, the fake's answer, the receiver's framing and the
// hand-over to the waiting caller. Prints the median and the 99th percentile.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "corvanta/mod/tradeapi/sdk/vdport.hpp"
#include "support/fake_trading_client.hpp"

namespace {

using corvanta::mod::tradeapi::sdk::VexdeskClient;

void BM_TradingClientRoundTrip(benchmark::State& state) {
  test_support::FakeTradingClient fake;
  VexdeskClient client("127.0.0.1", fake.port());
  host::Value request = host::Value::dict({{"ReqType", 1001}, {"params", host::Value::dict({{"FundToken", "t"}})}});
  std::vector<double> micros;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(client.call_rpc_json(request));
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(micros.begin(), micros.end());
  state.counters["median_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}
BENCHMARK(BM_TradingClientRoundTrip)->MinTime(1.0)->UseRealTime();

}  // namespace

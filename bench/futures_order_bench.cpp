// One futures order through DealForward, the futures gateway client and its session to the
// loopback fake broker gateway and back with the order number: the request's building,
// its JSON, compression and DES encryption, the round trip, the reply's reading and the
// order's log records. Prints the median and the 99th percentile.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "corvanta/mod/tradeapi/api/dealforward.hpp"
#include "corvanta/utils/logger.hpp"
#include "support/futures_login.hpp"
#include "ztquant/environment.hpp"
#include "ztquant/instrument_port.hpp"

namespace {

using corvanta::mod::tradeapi::api::DealForward;

// The run's one futures instrument.
class OneFuture final : public ztquant::InstrumentPort {
 public:
  bool knows(const std::string& code) const override { return code == "IF2403"; }
  host::Value attribute(const std::string&, std::string_view) const override { return "if2403"; }
  std::optional<host::Value> find_attribute(const std::string& code, std::string_view name) const override {
    if (!knows(code) || name != "symbol_hq") return std::nullopt;
    return host::Value("if2403");
  }
};

// The log records are made as in a run, and then dropped.
class DroppingSink final : public ztquant::LogSink {
 public:
  void write(const ztquant::LogRecord&) override {}
};

void BM_FuturesOrderRoundTrip(benchmark::State& state) {
  ztquant::Environment& env = ztquant::Environment::create(host::Dict{});
  env.instruments = std::make_shared<OneFuture>();
  corvanta::utils::set_package_log_sink(std::make_shared<DroppingSink>());
  test_support::FuturesLoginFakes fakes;
  fakes.script.replies["insert_order"] = {
      {{"meta", {{"error_code", 0}, {"error_text", ""}}}, {"body", {{"order", {{"order_no", "  7001"}}}}}}};
  fakes.start();
  DealForward account(test_support::FuturesLoginFakes::kBroker, "8800123", test_support::FuturesLoginFakes::password());
  std::vector<double> micros;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(account.order("IF2403", 2, 3500.0, host::Dict{{"comb_offset_flag", "1"}}));
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(micros.begin(), micros.end());
  state.counters["median_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
  corvanta::utils::reset_package_loggers();
  ztquant::Environment::del_instance();
}

}  // namespace

BENCHMARK(BM_FuturesOrderRoundTrip)->Unit(benchmark::kMicrosecond);

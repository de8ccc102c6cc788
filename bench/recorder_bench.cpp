// The shown run log on a strategy's hot path: a line below the threshold must cost next to
// nothing, since its text is never built; a written line pays for its text.
#include <benchmark/benchmark.h>

#include <memory>

#include "corvanta/mod/zentro/utils/recorder.hpp"
#include "host/value.hpp"
#include "ztquant/logger.hpp"

namespace {

namespace utils = corvanta::mod::zentro::utils;

class NullSink final : public ztquant::LogSink {
 public:
  void write(const ztquant::LogRecord&) override {}
};

host::Value bar_values() {
  host::List values;
  for (int i = 0; i < 50; ++i) values.push_back(10.25 + i / 100.0);
  return values;
}

void BM_ShowLogInfoBelowThreshold(benchmark::State& state) {
  utils::ShowLog show;
  show.set_limited("warn");
  host::Value values = bar_values();
  for (auto _ : state) show.info("bar", values, 42);
}
BENCHMARK(BM_ShowLogInfoBelowThreshold);

void BM_ShowLogInfoWritten(benchmark::State& state) {
  ztquant::set_log_sink(std::make_shared<NullSink>());
  utils::ShowLog show;
  show.set_limited("info", false);
  host::Value values = bar_values();
  for (auto _ : state) show.info("bar", values, 42);
  ztquant::reset_loggers();
}
BENCHMARK(BM_ShowLogInfoWritten);

}  // namespace

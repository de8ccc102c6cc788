// The profit statistics of a real-time strategy's trade logs: 100,000 fills of 300 codes
// (as real-time runs write them, one JSON line each) read back by the service, annotated,
// tabulated and summed per time (get_tradelogs, calcu_symbol_profit and df()); and the
// reading and the statistics apart. Each prints records and megabytes of the file per
// second.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "corvanta/mod/realtime/realtime.hpp"
#include "corvanta/mod/realtime/statistics.hpp"
#include "corvanta/mod/zentro/utils/paths.hpp"
#include "host/file.hpp"

namespace {

namespace fs = std::filesystem;
namespace realtime = corvanta::mod::realtime;

constexpr int kRecords = 100'000;
constexpr int kCodes = 300;

// Fills of 300 codes, a few a minute over the trading minutes of some 100 days, each code
// bought and now and then sold back to flat, in the real-time mod's record form.
std::string trade_log_text() {
  std::mt19937 random(46);
  std::vector<int64_t> held(kCodes, 0);
  std::string text;
  text.reserve(static_cast<size_t>(kRecords) * 280);
  for (int i = 0; i < kRecords; ++i) {
    const int code = static_cast<int>(random() % kCodes);
    const int day = i / 1000, minute = (i % 1000) / 4;
    const int64_t amount = held[code] > 0 && random() % 2 == 0 ? -held[code] : 100 * (1 + random() % 5);
    held[code] += amount;
    const double price = 5 + static_cast<double>(random() % 5000) / 100;
    const double value = static_cast<double>(amount) * price;
    const double commission = std::max(5.0, std::abs(value) * 0.00025);
    const std::string cost = amount < 0 ? fmt::format("{:.2f}", -value * 0.001) : "null";
    fmt::format_to(std::back_inserter(text),
                   "{{\"symbol_ty\": \"CUSTOM\", \"dt\": \"2023-{:02d}-{:02d} {:02d}:{:02d}:00\", \"order_id\": "
                   "{}, \"asset_code\": \"{:06d}.{}\", \"trade_price\": {:.2f}, \"commissions\": {:.4f}, "
                   "\"trade_amount\": {}, \"trade_value\": {:.2f}, \"operation_type\": \"{}\", \"cost\": {}, "
                   "\"strategy_name\": \"bench_statistics\", \"account_type\": \"STOCK\"}}\n",
                   1 + day / 25, 1 + day % 25, 9 + (30 + minute) / 60, (30 + minute) % 60, 1'000'000'000 + i,
                   600000 + code, code % 2 == 0 ? "SH" : "SZ", price, commission, amount, value,
                   amount > 0 ? "BUY" : "SALE", cost);
  }
  return text;
}

// A strategy folder holding the trade logs, for the length of one benchmark.
struct Folder {
  std::string root = (fs::temp_directory_path() / "corvanta-bench-statistics").string();
  std::optional<corvanta::mod::zentro::utils::UsersRootOverride> users;
  std::optional<realtime::RealtimeService> service;
  size_t bytes = 0;

  Folder() {
    fs::remove_all(root);
    users.emplace(root);
    service.emplace("STOCK", "DAILY", realtime::Duration{}, realtime::Duration{},
                    realtime::ServiceSettings{"bench_statistics", "ma_cross", 1000000.0, {}, true, {}, {}, {}});
    const std::string text = trade_log_text();
    bytes = text.size();
    host::replace_file(service->persist_path() + "/trade_logs", text);
  }
  ~Folder() {
    service.reset();
    users.reset();
    fs::remove_all(root);
  }
};

void count(benchmark::State& state, size_t bytes) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["records_per_second"] =
      benchmark::Counter(static_cast<double>(kRecords), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["file_MB"] = static_cast<double>(bytes) / 1e6;
}

void BM_StatisticsOfTradeLogs(benchmark::State& state) {
  Folder folder;
  for (auto _ : state) {
    const realtime::ProfitProxy profits = folder.service->calcu_symbol_profit();
    benchmark::DoNotOptimize(profits.df());
  }
  count(state, folder.bytes);
}

void BM_StatisticsReadTradeLogsOnly(benchmark::State& state) {
  Folder folder;
  for (auto _ : state) benchmark::DoNotOptimize(folder.service->get_tradelogs());
  count(state, folder.bytes);
}

void BM_StatisticsTableOfReadRecords(benchmark::State& state) {
  Folder folder;
  host::List records = folder.service->get_tradelogs();
  for (auto _ : state) {
    const realtime::SymbolStatistics statistics = realtime::symbol_statistics(records, true);
    const realtime::ProfitProxy profits(statistics.symbol_profits, 1000000.0);
    benchmark::DoNotOptimize(profits.df());
  }
  count(state, folder.bytes);
}

}  // namespace

BENCHMARK(BM_StatisticsOfTradeLogs)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_StatisticsReadTradeLogsOnly)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_StatisticsTableOfReadRecords)->Unit(benchmark::kMillisecond)->MinTime(2.0);

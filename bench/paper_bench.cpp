// Paper trading over the sample store's 300 stocks: one paper run at the 09:31 bar of the
// last trading day with the example strategy, in-process after a first run (the data
// source built, the state read and written), with the durable writes of its state files
// timed apart; the paper account view's rebuild; and one whole `corvanta paper --at`
// process at that bar.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "corvanta/mod/zentro/modules/vlcelery_utils/vlpaper.hpp"
#include "corvanta/mod/zentro/setting.hpp"
#include "examples/strategies/example_strategies.hpp"
#include "host/file.hpp"
#include "host/timestamp.hpp"
#include "run/paper.hpp"
#include "run/system_mods.hpp"
#include "support/program_run.hpp"
#include "ztquant/disk_persist_provider.hpp"
#include "ztquant/logger.hpp"

namespace {

namespace fs = std::filesystem;

const host::Timestamp kDay = host::Timestamp::of(2023, 9, 22);

// The store's settings in force while it lives, the system's mods and the example
// registered once, and a paper state that has run the day up to 09:26.
struct PaperBench {
  explicit PaperBench(const std::string& home)
      : setting([home](const std::string& name) -> std::optional<std::string> {
          if (name == "HOME") return home;
          return std::nullopt;
        }),
        in_force(setting) {
    static const bool registered = [] {
      corvanta::run::export_system_api();
      corvanta::examples::register_example_strategies();
      corvanta::run::register_system_mods();
      return true;
    }();
    (void)registered;
    ztquant::set_log_sink(std::make_shared<ztquant::CapturingSink>());
    settings.state = (fs::temp_directory_path() / "corvanta-bench-paper").string();
    fs::remove_all(settings.state);
    for (int minute : {4 * 60, 9 * 60, 9 * 60 + 26})
      corvanta::run::paper_run(settings, kDay + std::chrono::minutes(minute));
    for (const auto& entry : fs::directory_iterator(settings.state)) {
      kept[entry.path().filename().string()] = host::read_file(entry.path().string());
    }
  }
  // The state as it was before 09:31, put back.
  void restore() const {
    const ztquant::DiskPersistProvider persist(settings.state);
    for (const auto& [key, bytes] : kept) persist.store(key, bytes);
  }

  corvanta::mod::zentro::Setting setting;
  corvanta::mod::zentro::SettingOverride in_force;
  corvanta::run::PaperSettings settings;
  std::map<std::string, std::string> kept;
};

void BM_PaperRunAtTheBarInProcess(benchmark::State& state) {
  const std::string home = bench_support::sample_store_home(state);
  if (home.empty()) return;
  PaperBench bench(home);
  const host::Timestamp at = kDay.with_time(9, 31);
  corvanta::run::paper_run(bench.settings, at);  // builds the data source once
  double run_seconds = 0;
  double write_seconds = 0;
  size_t state_bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    bench.restore();
    state.ResumeTiming();
    const auto started = std::chrono::steady_clock::now();
    corvanta::run::paper_run(bench.settings, at);
    run_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    state.PauseTiming();
    // The durable writes alone: the same files written again as the run wrote them.
    const ztquant::DiskPersistProvider persist(bench.settings.state);
    std::map<std::string, std::string> written;
    for (const auto& entry : fs::directory_iterator(bench.settings.state)) {
      written[entry.path().filename().string()] = host::read_file(entry.path().string());
    }
    state_bytes = 0;
    const auto writing = std::chrono::steady_clock::now();
    for (const auto& [key, bytes] : written) {
      persist.store(key, bytes);
      state_bytes += bytes.size();
    }
    write_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - writing).count();
    state.ResumeTiming();
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["run_ms"] = run_seconds / runs * 1e3;
  state.counters["state_writes_ms"] = write_seconds / runs * 1e3;
  state.counters["own_work_ms"] = (run_seconds - write_seconds) / runs * 1e3;
  state.counters["state_KB"] = static_cast<double>(state_bytes) / 1024.0;
}
BENCHMARK(BM_PaperRunAtTheBarInProcess)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PaperAccountView(benchmark::State& state) {
  const std::string home = bench_support::sample_store_home(state);
  if (home.empty()) return;
  PaperBench bench(home);
  corvanta::run::paper_run(bench.settings, kDay.with_time(9, 31));
  for (auto _ : state) {
    corvanta::mod::zentro::modules::vlcelery_utils::VlPaper view(
        "STOCK", "DAILY", "bench", host::Value(bench.settings.cash), bench.settings.state);
    benchmark::DoNotOptimize(view.total_asset_value());
    benchmark::DoNotOptimize(view.positions());
  }
}
BENCHMARK(BM_PaperAccountView)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PaperWholeProcess(benchmark::State& state) {
  const std::string home = bench_support::sample_store_home(state);
  if (home.empty()) return;
  // Each process runs the bar over the state of 09:26 put back: a state that has served the
  // bar already refuses it.
  const PaperBench bench(home);
  bench_support::time_runs(state,
                           {bench_support::program(), "paper", "--store-home", home, "--state", bench.settings.state,
                            "--at", "2023-09-22 09:31"},
                           300.0, [&bench] { bench.restore(); });
}
BENCHMARK(BM_PaperWholeProcess)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

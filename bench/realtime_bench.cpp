// Real-time runs over the sample store's 300 stocks: one trigger run (the 09:31 bar of the
// last trading day) of the example strategy through the real-time service, resumed from a
// folder holding about 300 positions, in-process after a first run (the data source kept
// from run to run), with the durable writes of its state and attribute files timed apart;
// and one whole replayed day of eight triggers, `corvanta realtime run --replay`.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "corvanta/mod/realtime/realtime.hpp"
#include "corvanta/mod/stock/strategy_api.hpp"
#include "corvanta/mod/zentro/research/studybench.hpp"
#include "corvanta/mod/zentro/setting.hpp"
#include "corvanta/mod/zentro/utils/paths.hpp"
#include "examples/strategies/example_strategies.hpp"
#include "host/file.hpp"
#include "run/system_mods.hpp"
#include "support/program_run.hpp"
#include "ztquant/disk_persist_provider.hpp"
#include "ztquant/environment.hpp"
#include "ztquant/logger.hpp"
#include "ztquant/strategy_loader.hpp"

namespace {

namespace fs = std::filesystem;
namespace realtime = corvanta::mod::realtime;

const host::Timestamp kLastDay = host::Timestamp::of(2023, 9, 22);
const host::Timestamp kDayBefore = host::Timestamp::of(2023, 9, 21);

// Buys 100 shares of every stock of the universe it does not hold: the folder's ~300
// positions.
class BuyEverything final : public ztquant::StrategyProgram {
 public:
  void handle_bar(ztquant::UserContext& /*context*/, ztquant::BarMap& /*bar_dict*/) override {
    for (const std::string& code : ztquant::Environment::get_instance().get_universe()) {
      if (corvanta::mod::stock::positions().find(code) == nullptr) corvanta::mod::stock::order(code, 100);
    }
  }
};

realtime::RealtimeService service_of(const std::string& strategy) {
  return realtime::RealtimeService("STOCK", "DAILY", {}, {}, {"bench", strategy, 100000000.0, {}, true, {}, {}, {}});
}

void run_at(realtime::RealtimeService& service, host::Timestamp at) {
  host::Dict task = service.get_task_async(at);
  service.run_one(at, task);
}

void BM_RealtimeTriggerRunInProcess(benchmark::State& state) {
  const std::string home = bench_support::sample_store_home(state);
  if (home.empty()) return;
  corvanta::mod::zentro::Setting setting([home](const std::string& name) -> std::optional<std::string> {
    if (name == "HOME") return home;
    return std::nullopt;
  });
  const corvanta::mod::zentro::SettingOverride in_force(setting);
  const std::string users = (fs::temp_directory_path() / "corvanta-bench-realtime").string();
  fs::remove_all(users);
  const corvanta::mod::zentro::utils::UsersRootOverride root(users);
  // Once per process: each repetition of the benchmark calls this function again.
  static const bool registered = [] {
    corvanta::run::export_system_api();
    corvanta::examples::register_example_strategies();
    corvanta::run::register_system_mods();
    ztquant::StrategyRegistry::instance().add("bench_buy_everything", [] { return std::make_unique<BuyEverything>(); });
    return true;
  }();
  (void)registered;
  ztquant::set_log_sink(std::make_shared<ztquant::CapturingSink>());
  {
    // The day before buys everything and settles; the last day runs up to 09:26.
    auto buying = service_of("bench_buy_everything");
    for (int minute : {9 * 60 + 31, 15 * 60 + 15}) run_at(buying, kDayBefore + std::chrono::minutes(minute));
  }
  auto service = service_of("ma_cross");
  for (int minute : {4 * 60, 9 * 60, 9 * 60 + 26}) run_at(service, kLastDay + std::chrono::minutes(minute));
  std::map<std::string, std::string> kept;
  for (const auto& entry : fs::directory_iterator(service.persist_path())) {
    if (entry.is_regular_file()) kept[entry.path().filename().string()] = host::read_file(entry.path().string());
  }
  const ztquant::DiskPersistProvider folder(service.persist_path());
  const host::Timestamp at = kLastDay.with_time(9, 31);
  run_at(service, at);  // builds the data source once
  double run_seconds = 0;
  double write_seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (const auto& [name, bytes] : kept) folder.store(name, bytes);
    state.ResumeTiming();
    const auto started = std::chrono::steady_clock::now();
    run_at(service, at);
    run_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    state.PauseTiming();
    // The durable writes alone: the state files and the attribute file written again.
    const auto writing = std::chrono::steady_clock::now();
    for (const char* name : {"portfolio", "broker", "context", "__attrs__"}) {
      folder.store(name, host::read_file(service.persist_path() + "/" + name));
    }
    write_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - writing).count();
    state.ResumeTiming();
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["run_ms"] = run_seconds / runs * 1e3;
  state.counters["durable_writes_ms"] = write_seconds / runs * 1e3;
  state.counters["own_work_ms"] = (run_seconds - write_seconds) / runs * 1e3;
  state.counters["positions"] = static_cast<double>(service.persist()->positions().size());
  state.counters["state_KB"] = static_cast<double>(kept["portfolio"].size() + kept["broker"].size()) / 1024.0;
}
BENCHMARK(BM_RealtimeTriggerRunInProcess)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RealtimeReplayedDayWholeProcess(benchmark::State& state) {
  const std::string home = bench_support::sample_store_home(state);
  if (home.empty()) return;
  const std::string folder = home + "/.ztquant/users/default/persist/bench-replay";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(folder);
    state.ResumeTiming();
    if (bench_support::run({bench_support::program(), "realtime", "run", "--store-home", home, "--name", "bench-replay",
                            "--replay", "2023-09-22"}) < 0) {
      state.SkipWithError("the replayed day failed");
      return;
    }
  }
}
BENCHMARK(BM_RealtimeReplayedDayWholeProcess)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

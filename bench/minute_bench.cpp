// Minute backtests of the whole process at a user's scale: the example moving-average
// strategy over 300 stocks with minute bars for every stock and the index on every day of
// the store, run as the program runs on the command line. One run over all 250 days of a
// store (18 million bars), and one run of a single day over a store of 1,000 days, which
// should read little more than that day. Reports wall time, bars per second and the
// child's peak memory.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "corvanta/mod/stock/data/stock_bar_store.hpp"
#include "corvanta/mod/zentro/utils/ztbcolz.hpp"
#include "host/bcolz.hpp"
#include "host/timestamp.hpp"
#include "host/workers.hpp"
#include "support/program_run.hpp"

namespace {

constexpr int kStocks = 300;
constexpr int kMinutes = 240;
constexpr int64_t kMinute = int64_t{60} * 1'000'000'000;

using bench_support::program;
using bench_support::run;

// A day's 240 minute bars from its daily bar: a straight walk from the open to the close
// with a small wiggle, kept within the day's low and high, the volume spread evenly.
void add_day(const std::vector<double>& daily, size_t row, const std::vector<std::string>& fields,
             std::vector<double>& out) {
  auto field = [&](const char* name) {
    const size_t column = static_cast<size_t>(std::find(fields.begin(), fields.end(), name) - fields.begin());
    return daily[row * fields.size() + column];
  };
  const double open = field("open");
  const double close = field("close");
  const double low = field("low");
  const double high = field("high");
  const double volume = std::floor(field("volume") / kMinutes / 100) * 100;
  const int64_t day = host::Timestamp::from_ns(static_cast<int64_t>(field("trade_date"))).floor_day().ns();
  double previous = open;
  for (int minute = 0; minute < kMinutes; ++minute) {
    const int clock = minute < 120 ? 9 * 60 + 31 + minute : 13 * 60 + 1 + (minute - 120);
    const double done = static_cast<double>(minute + 1) / kMinutes;
    const double walk =
        std::round((open + (close - open) * done + std::sin(minute * 0.37) * (high - low) * 0.2) * 100) / 100;
    const double price = minute + 1 == kMinutes ? close : std::clamp(walk, low, high);
    out.insert(out.end(),
               {static_cast<double>(day + clock * kMinute), previous, std::max(previous, price),
                std::min(previous, price), price, volume, std::round(volume * price * 100) / 100, 0.0, 1.0, 0.0});
    previous = price;
  }
}

// The minute table of `code` over every day of its daily table that trades.
void write_minute_table(const std::string& data, const std::string& code) {
  const auto& daily_fields = corvanta::mod::zentro::utils::ZtBcolz::of("daily").fields;
  const host::bcolz::CArray array = host::bcolz::CArray::open(data + "/daily/" + code);
  const std::vector<double> daily = array.floats(0, array.size());
  const size_t paused =
      static_cast<size_t>(std::find(daily_fields.begin(), daily_fields.end(), "is_paused") - daily_fields.begin());
  std::vector<double> rows;
  for (size_t row = 0; row < array.size(); ++row) {
    const bool suspended = paused < daily_fields.size() && daily[row * daily_fields.size() + paused] > 0;
    if (!suspended) add_day(daily, row, daily_fields, rows);
  }
  corvanta::mod::stock::data::write_bars(data + "/minute/" + code, 10, rows);
}

// The sample store of `days` days with minute tables for the index and every stock on
// every day, written once.
std::string minute_store(benchmark::State& state, int days) {
  const std::string home =
      (std::filesystem::temp_directory_path() / ("corvanta-bench-minute-" + std::to_string(days))).string();
  const std::string data = home + "/.ztquant/ztdata";
  if (std::filesystem::exists(data + "/minute/000300.SH/meta/sizes")) return home;
  std::filesystem::remove_all(home);
  if (run({program(), "sample-store", "--store-home", home, "--stocks", std::to_string(kStocks), "--days",
           std::to_string(days)}) < 0) {
    state.SkipWithError("the sample store could not be written");
    return {};
  }
  std::filesystem::remove_all(data + "/minute");
  std::filesystem::create_directories(data + "/minute");
  std::vector<std::string> codes;
  for (const auto& entry : std::filesystem::directory_iterator(data + "/daily")) {
    codes.push_back(entry.path().filename().string());
  }
  // The index last: its table marks the store as whole.
  std::sort(codes.begin(), codes.end(), [](const std::string& a, const std::string& b) {
    return (a == "000300.SH") < (b == "000300.SH") || ((a == "000300.SH") == (b == "000300.SH") && a < b);
  });
  host::for_each_on_workers(codes.size() - 1, host::usable_workers(3),
                            [&](size_t i) { write_minute_table(data, codes[i]); });
  write_minute_table(data, codes.back());
  return home;
}

// The date of row `row` of the index's daily table.
std::string store_date(const std::string& home, size_t row) {
  const host::bcolz::CArray index = host::bcolz::CArray::open(home + "/.ztquant/ztdata/daily/000300.SH");
  return host::Timestamp::from_ns(static_cast<int64_t>(index.float_at(std::min(row, index.size() - 1), 0)))
      .strftime("%Y-%m-%d");
}

// A minute run from row `first` to row `last` of the store's days.
void run_minutes(benchmark::State& state, int days, size_t first, size_t last) {
  const std::string home = minute_store(state, days);
  if (home.empty()) return;
  const std::vector<std::string> args{program(),      "backtest",
                                      "--store-home", home,
                                      "--frequency",  "1m",
                                      "--start",      store_date(home, first),
                                      "--end",        store_date(home, last),
                                      "--benchmark",  "000300.SH",
                                      "--output",     home + "-output",
                                      "--no-report",  "--no-chart"};
  const double bars = static_cast<double>(kStocks) * static_cast<double>(last - first + 1) * kMinutes;
  bench_support::time_runs(state, args, bars);
}

// 300 stocks x 250 days x 240 minutes.
void BM_MinuteRunWholeStore(benchmark::State& state) { run_minutes(state, 250, 0, 249); }
BENCHMARK(BM_MinuteRunWholeStore)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// One day in the middle of a store of 1,000 days.
void BM_MinuteRunOneDayOfALongStore(benchmark::State& state) { run_minutes(state, 1000, 500, 500); }
BENCHMARK(BM_MinuteRunOneDayOfALongStore)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

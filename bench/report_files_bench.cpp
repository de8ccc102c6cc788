// The report files (summary.csv, a CSV per table, report.xlsx) and the result chart of a
// run the size of the example backtest's: 2,500 days of values and 28,000 fills over 300
// stocks, made in the process, as the drawing library makes them after a run. The whole
// program with and without them is timed by backtest_bench.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "corvanta/mod/analyser/plot.hpp"
#include "corvanta/mod/analyser/report.hpp"
#include "host/frame.hpp"
#include "host/timestamp.hpp"
#include "host/value.hpp"
#include "ztquant/result_dict.hpp"

namespace {

constexpr size_t kDays = 2500;
constexpr size_t kTrades = 28152;
constexpr int kStocks = 300;

// A fixed sequence of numbers in [0, 1), the same on every run.
class Draws {
 public:
  double next() {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(state_ >> 11) / static_cast<double>(1ULL << 53);
  }

 private:
  uint64_t state_ = 20140102;
};

std::vector<host::Timestamp> trading_days() {
  std::vector<host::Timestamp> days;
  for (int64_t day = host::days_since_epoch(2014, 1, 2); days.size() < kDays; ++day) {
    // 1970-01-01 was a Thursday: days 2 and 3 of each week are the weekend.
    if ((day % 7 + 7) % 7 == 2 || (day % 7 + 7) % 7 == 3) continue;
    days.push_back(host::Timestamp::from_ns(day * 86'400'000'000'000LL));
  }
  return days;
}

// The tables as the program hands them to the drawing library, with values of the
// example's digits: prices in cents, taxes and values with the sums' rounding.
ztquant::ResultDict example_sized_result() {
  Draws draws;
  const std::vector<host::Timestamp> days = trading_days();
  std::vector<double> cash, totals, unit_values, units, benchmark;
  double total = 1e6, index = 1.0;
  for (size_t i = 0; i < kDays; ++i) {
    total *= 1 + (draws.next() - 0.5) * 0.02;
    index *= 1 + (draws.next() - 0.5) * 0.025;
    cash.push_back(total * draws.next() * 0.1);
    totals.push_back(total);
    unit_values.push_back(total / 1e6);
    units.push_back(1e6);
    benchmark.push_back(index);
  }
  std::vector<host::TextCell> when, codes, sides;
  std::vector<double> prices, quantities, commissions, taxes;
  for (size_t i = 0; i < kTrades; ++i) {
    when.emplace_back(days[i * kDays / kTrades].strftime("%Y-%m-%d") + " 15:00:00");
    const auto stock = static_cast<int>(draws.next() * kStocks);
    codes.emplace_back(
        fmt::format("{:06}.{}", stock < kStocks / 2 ? 600000 + stock : stock, stock < 150 ? "SH" : "SZ"));
    const bool sell = draws.next() < 0.5;
    sides.emplace_back(sell ? "SELL" : "BUY");
    const double price = static_cast<double>(static_cast<int64_t>(200 + draws.next() * 9000)) / 100;
    prices.push_back(price);
    quantities.push_back(100.0);
    commissions.push_back(5.0);
    taxes.push_back(sell ? price * 100 * 0.001 : 0.0);
  }
  host::Value summary = host::Value::dict({{"strategy_name", "ma_cross"},
                                           {"strategy_file", "ma_cross"},
                                           {"period", "2014-01-02 to 2024-12-31"},
                                           {"trading_days", static_cast<int64_t>(kDays)},
                                           {"starting_value", 1e6},
                                           {"final_value", total},
                                           {"total_returns", total / 1e6 - 1},
                                           {"annualized_returns", 0.0095},
                                           {"benchmark_total_returns", index - 1},
                                           {"benchmark_annualized_returns", 0.0608},
                                           {"alpha", -0.038},
                                           {"beta", 0.5304},
                                           {"sharpe", -0.2186},
                                           {"sortino", -0.3203},
                                           {"information_ratio", -0.6248},
                                           {"volatility", 0.1051},
                                           {"max_drawdown", 0.2147},
                                           {"tracking_error", 0.0956},
                                           {"downside_risk", 0.0718},
                                           {"trades", static_cast<int64_t>(kTrades)}});
  const host::Timestamp before = host::Timestamp::from_ns(days.front().ns() - 86'400'000'000'000LL);
  return ztquant::ResultDict{
      {"summary", summary},
      {"portfolio", host::Frame(host::Index(days, "date"),
                                {host::Column("cash", cash), host::Column("total_value", totals),
                                 host::Column("unit_net_value", unit_values), host::Column("units", units)})},
      {"portfolio_start", host::Frame(host::Index(std::vector<host::Timestamp>{before}, "date"),
                                      {host::Column("cash", std::vector<double>{1e6}),
                                       host::Column("total_value", std::vector<double>{1e6}),
                                       host::Column("unit_net_value", std::vector<double>{1.0}),
                                       host::Column("units", std::vector<double>{1e6})})},
      {"benchmark_portfolio", host::Frame(host::Index(days, "date"), {host::Column("unit_net_value", benchmark)})},
      {"trades",
       host::Frame(host::Index::range(static_cast<int64_t>(kTrades)),
                   {host::Column("datetime", when), host::Column("order_book_id", codes), host::Column("side", sides),
                    host::Column("last_price", prices), host::Column("last_quantity", quantities),
                    host::Column("commission", commissions), host::Column("tax", taxes)})}};
}

std::string output_folder() {
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / "corvanta-bench-report";
  std::filesystem::create_directories(folder);
  return folder.string();
}

// summary.csv, portfolio.csv, trades.csv and report.xlsx.
void BM_ReportFiles(benchmark::State& state) {
  const ztquant::ResultDict result = example_sized_result();
  const std::string folder = output_folder();
  for (auto _ : state) corvanta::mod::analyser::generate_report(result, folder);
}
BENCHMARK(BM_ReportFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

// The chart as PNG. The first drawing of a process also sets up the fonts, which a run
// of the program pays once: the first iteration's time is that of a run.
void BM_ResultChart(benchmark::State& state) {
  const ztquant::ResultDict result = example_sized_result();
  const std::string folder = output_folder();
  for (auto _ : state) corvanta::mod::analyser::plot_result(result, false, folder);
}
BENCHMARK(BM_ResultChart)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// The run's summary (period, returns, benchmark return, drawdown, Sharpe, trades, wall
// time) and its files: the result dictionary as JSON, trades, daily values and refused
// orders as CSV.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "host/timestamp.hpp"
#include "host/value.hpp"

namespace corvanta::run {

struct Report {
  std::string text;
  host::Dict summary;
  // As make_report was given them: the benchmark's curve on the chart.
  std::optional<std::vector<double>> benchmark_unit_values;
  // The trading day before the first, at whose close the run held its starting value,
  // where the calendar has one: the measures count from it, the chart's drawdowns too.
  std::optional<host::Timestamp> starting_day;
};

// `benchmark_unit_values`: the benchmark portfolio's unit net value after each run day
// (see run_backtest), whose last one less 1 is the benchmark return, which the benchmark's
// annual return annualises. The annual return, drawdown, Sharpe ratio, alpha, beta and the
// chart's other measures are the measure calculator's, of the settled total values
// against the benchmark's closes. A figure the run cannot give is None in the summary and
// "n/a" in the text, whose one line more names a benchmark of which the store holds no
// close over the run's days.
Report make_report(const host::Value& result, std::optional<std::vector<double>> benchmark_unit_values,
                   const host::Value& config, double wall_seconds);

// The files write_outputs writes, in its order.
inline constexpr std::array<const char*, 4> kOutputFiles{"result.json", "trades.csv", "portfolio.csv",
                                                         "rejections.csv"};

// Writes result.json, trades.csv, portfolio.csv and rejections.csv (the result's refused
// orders, a header alone where it has none) into `folder`, made when missing, on
// worker threads. Each file is replaced whole or not at all; a record that cannot be
// written leaves its file and the ones after it as they were.
void write_outputs(const std::string& folder, const Report& report, const host::Value& result);

}  // namespace corvanta::run

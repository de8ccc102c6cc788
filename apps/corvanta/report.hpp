// The run's summary (period, returns, benchmark return, drawdown, Sharpe, trades, wall
// time) and its files: the result dictionary as JSON, trades and daily values as CSV.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/value.hpp"

namespace corvanta::app {

struct Report {
  std::string text;
  host::Dict summary;
  // The benchmark's close on each run day over its close before the first; none without
  // a benchmark the store knows.
  std::optional<std::vector<double>> benchmark_unit_values;
};

// The annual return, drawdown, Sharpe ratio, alpha, beta and the chart's other measures
// are the measure calculator's, of the settled total values against the benchmark.
Report make_report(const host::Value& result, const host::Value& config, double wall_seconds);

// Writes result.json, trades.csv and portfolio.csv into `folder`, made when missing.
void write_outputs(const std::string& folder, const Report& report, const host::Value& result);

}  // namespace corvanta::app

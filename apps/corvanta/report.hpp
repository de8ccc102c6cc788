// The run's summary (period, returns, benchmark return, drawdown, Sharpe, trades, wall
// time) and its files: the result dictionary as JSON, trades and daily values as CSV.
#pragma once

#include <string>

#include "host/value.hpp"

namespace corvanta::app {

struct Report {
  std::string text;
  host::Dict summary;
};

// Daily returns are of the settled total values; the Sharpe ratio is their mean over
// their sample deviation times the root of 252, without a risk-free rate; the annual
// return compounds the total return over 252 trading days a year.
Report make_report(const host::Value& result, const host::Value& config, double wall_seconds);

// Writes result.json, trades.csv and portfolio.csv into `folder`, made when missing.
void write_outputs(const std::string& folder, const Report& report, const host::Value& result);

}  // namespace corvanta::app

// The run's result as the analysers read it: the summary with the measures the chart
// header shows, the daily values and the benchmark's as dated tables, the trades, and the
// starting value as the row of the day before the first ("portfolio_start"), where the
// calendar has one, which only the chart reads.
#pragma once

#include <string>

#include "host/value.hpp"
#include "run/report.hpp"
#include "ztquant/result_dict.hpp"

namespace corvanta::run {

// `strategy` is the registered name or the library path the run was given; the report
// folder and the chart are named after its file stem.
ztquant::ResultDict result_tables(const host::Value& result, const Report& report, const std::string& strategy);

// The name the report folder and the chart take from `strategy`: its file stem.
std::string strategy_name(const std::string& strategy);

}  // namespace corvanta::run

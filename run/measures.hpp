// The run's performance measures from the measure calculator: of the daily total values
// alone and, when the run has a benchmark the store knows, against its closes.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "host/timestamp.hpp"
#include "host/value.hpp"

namespace corvanta::run {

// The calculator's keys ("annual_yield", "sharpe_ratio", "max_drawdown", "alpha", "beta",
// "sortino", "information_ratio", "volatility", "tracking_error", "downside_risk",
// "benchmark_annual_yield"), each
// to four decimals; nothing for a measure the run cannot give (no benchmark, too few days).
using Measures = std::map<std::string, std::optional<double>>;

// The trading day before the first of the run's `days`, at whose close the run held its
// starting value: its measures count from that day; the calendar day before the first
// when the calendar starts with the run's first day. None for no days.
std::optional<host::Timestamp> day_before_run(const host::List& days);

// Whether the calendar holds a trading day before the first of the run's `days`: the
// benchmark's closes, which only trading days have, start there, else at the first.
bool calendar_holds_day_before(const host::List& days);

// Whether the data source holds a close of `code` on one of the run's `days` at least; a
// code it does not know has none.
bool has_closes(const std::string& code, const host::List& days);

// `days`: the run's daily records ("date" as "%Y-%m-%d", "total_value"), after a day of
// `starting_value` at the close of the day before the first (`day_before_run`); these
// days are the calculator's trading days and the benchmark's closes come from the data
// source. `benchmark_return`, the return of the run's benchmark portfolio, when given is
// the one "benchmark_annual_yield" annualises, over the days the run's own annual return
// counts: the two annual returns then cover the same days, and the benchmark's agrees
// with the benchmark return the run reports.
Measures run_measures(const host::List& days, double starting_value, const std::optional<std::string>& benchmark,
                      std::optional<double> benchmark_return = std::nullopt);

}  // namespace corvanta::run

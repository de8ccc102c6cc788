#include "run/measures.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "corvanta/mod/stock/data/swiftfeed.hpp"
#include "corvanta/mod/stock/research/price_history.hpp"
#include "corvanta/mod/zentro/modules/vlcelery_utils/Yieldscope.hpp"
#include "host/pyformat.hpp"
#include "host/timestamp.hpp"
#include "ztquant/logger.hpp"

namespace corvanta::run {
namespace {

namespace research = mod::stock::research;
namespace measures = mod::zentro::modules::vlcelery_utils;

const std::vector<std::string> kWanted = {"annual_yield",   "sharpe_ratio",  "max_drawdown",          "alpha",
                                          "beta",           "sortino",       "information_ratio",     "volatility",
                                          "tracking_error", "downside_risk", "benchmark_annual_yield"};
// The measures of the run's values alone, and those that read the benchmark's days.
const std::vector<std::string> kOwn = {"annual_yield", "sharpe_ratio", "max_drawdown", "volatility"};
const std::vector<std::string> kAgainst = {
    "alpha", "beta", "sortino", "information_ratio", "tracking_error", "downside_risk", "benchmark_annual_yield"};

// "%Y-%m-%d" to the calculator's "%Y%m%d".
std::string compact_date(const std::string& date) {
  std::string out = date;
  out.erase(std::remove(out.begin(), out.end(), '-'), out.end());
  return out;
}

// The closes of `code` on the run's days between the request's dates, adjusted (a split
// is then no fall of the price), from the data source; an empty table for a code the
// source does not know. The calculator asks for unadjusted closes when its period reaches
// today's date; the run's days are the store's history all the same, and a run that ends
// today measures its benchmark as the same run ended yesterday does.
research::GetPrice closes_over(const std::vector<std::string>& trade_days) {
  return [&trade_days](const std::string& code, const research::PriceRequest& request) {
    const std::optional<std::string> adjustment = request.fq ? request.fq : std::optional<std::string>("post");
    auto feed = mod::stock::data::SwiftFeed::instance();
    auto instrument = feed->find_instrument(code);
    research::PriceTable table;
    if (!instrument || trade_days.empty()) return table;
    table.columns = {"close"};
    table.data.resize(1);
    const mod::stock::data::HistoryWindow bars = feed->date_range_bars(
        *instrument, host::Timestamp::strptime(trade_days.front(), "%Y%m%d"),
        host::Timestamp::strptime(trade_days.back(), "%Y%m%d"), "1d", {"close"}, false, false, adjustment);
    // Both in time order: each day finds its bar, if any, where the last one left off.
    size_t bar = 0;
    for (const std::string& day : trade_days) {
      if ((request.start_date && day < *request.start_date) || (request.end_date && day > *request.end_date)) continue;
      const host::Timestamp date = host::Timestamp::strptime(day, "%Y%m%d");
      while (bar < bars.index.size() && bars.index[bar] < date.ns()) ++bar;
      if (bar == bars.index.size() || bars.index[bar] != date.ns() || std::isnan(bars.data[0][bar])) continue;
      table.index.push_back(date);
      table.data[0].push_back(bars.data[0][bar]);
    }
    return table;
  };
}

// One batch of `keys` over the run's values into `found`, against `benchmark`'s closes
// when given, of the values alone when not; false, leaving `found`, when the calculator
// cannot load or measure.
bool measure_batch(const measures::ValueSeries& values, const std::vector<std::string>& trade_days,
                   const std::optional<std::string>& benchmark, const std::vector<std::string>& keys, Measures& found) {
  // The calculator's warnings name its own steps; the summary's missing figures say enough.
  ztquant::Logger quiet("measures");
  quiet.set_handler(ztquant::LogLevel::WARNING, [](const host::Value&, const host::Dict&) {});
  measures::Yieldscope calculator;
  calculator.set_logger(quiet);
  calculator.set_trade_days([&trade_days] { return trade_days; });
  calculator.set_price_request(closes_over(trade_days));
  const bool loaded =
      benchmark ? calculator.load(trade_days.front(), trade_days.back(), {*benchmark}).ok : calculator.raw_load().ok;
  if (!loaded) return false;
  measures::BatchOutcome outcome = calculator.batch_measure(values, keys);
  if (!outcome.ok) return false;
  auto item = outcome.result.find(std::nullopt);
  if (!item) return false;
  for (const auto& [key, value] : *item) {
    if (std::find(keys.begin(), keys.end(), key) != keys.end()) found[key] = value;
  }
  return true;
}

// The calculator's trading days of the run's days.
std::vector<std::string> compact_dates(const host::List& days) {
  std::vector<std::string> dates;
  dates.reserve(days.size());
  for (const host::Value& day : days) dates.push_back(compact_date(day.at("date").as_str()));
  return dates;
}

host::Timestamp first_day(const host::List& days) {
  return host::Timestamp::strptime(days.front().at("date").as_str(), "%Y-%m-%d");
}

// The calendar's trading day before the first of the run's (non-empty) `days`, if any.
std::optional<host::Timestamp> trading_day_before(const host::List& days) {
  return mod::stock::data::SwiftFeed::instance()->get_pre_trade_date(first_day(days));
}

}  // namespace

std::optional<host::Timestamp> day_before_run(const host::List& days) {
  if (days.empty()) return std::nullopt;
  if (auto before = trading_day_before(days)) return before;
  // Without it the first day's change would be no return of the run's measures, though
  // it is one of its total return.
  return first_day(days) - std::chrono::hours(24);
}

bool calendar_holds_day_before(const host::List& days) { return !days.empty() && trading_day_before(days); }

bool has_closes(const std::string& code, const host::List& days) {
  const std::vector<std::string> trade_days = compact_dates(days);
  return !closes_over(trade_days)(code, research::PriceRequest{}).index.empty();
}

Measures run_measures(const host::List& days, double starting_value, const std::optional<std::string>& benchmark,
                      std::optional<double> benchmark_return) {
  Measures found;
  for (const std::string& key : kWanted) found[key] = std::nullopt;
  if (days.empty()) return found;
  measures::ValueSeries values;
  std::vector<std::string> trade_days;
  // The run holds its starting value at the close of the day before its first: the first
  // day's change counts in its figures, as it does in its total return.
  trade_days.push_back(day_before_run(days)->strftime("%Y%m%d"));
  values.push_back({trade_days.back(), starting_value});
  for (const host::Value& day : days) {
    trade_days.push_back(compact_date(day.at("date").as_str()));
    values.push_back({trade_days.back(), day.at("total_value").as_float()});
  }
  if (values.size() < 2) return found;
  // A batch against a benchmark keeps the days the benchmark has a close: the run's own
  // figures are measured over all its days, apart from it. Without a benchmark the
  // others are none.
  if (measure_batch(values, trade_days, std::nullopt, kOwn, found) && benchmark) {
    measure_batch(values, trade_days, benchmark, kAgainst, found);
  }
  // The calculator's benchmark figure runs from the benchmark's close on the day before
  // the first, which the benchmark portfolio, buying at the first day's close, never held.
  // To four decimals, as the calculator gives its own.
  if (benchmark && benchmark_return) {
    const double annual = std::pow(1 + *benchmark_return, 250.0 / static_cast<double>(values.size() - 1)) - 1;
    found["benchmark_annual_yield"] =
        std::isfinite(annual) ? std::optional<double>(host::py_round(annual, 4)) : std::nullopt;
  }
  return found;
}

}  // namespace corvanta::run

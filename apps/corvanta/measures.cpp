/*
 * Turns a run's daily total values into a fixed set of performance figures, each a number or no
 * value. The days become compact date texts and a value series, and the dates also serve the
 * calculator as its trading calendar and as the days for which it can get closes. Loading comes
 * before measuring: with the benchmark if one is given and loads, otherwise without one. A failure
 * on the way returns the figures still empty rather than throwing.
 */
#include "measures.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "corvanta/mod/stock/data/swiftfeed.hpp"
#include "corvanta/mod/stock/research/price_history.hpp"
#include "corvanta/mod/zentro/modules/vlcelery_utils/Yieldscope.hpp"
#include "host/timestamp.hpp"
#include "ztquant/logger.hpp"

namespace corvanta::app {
namespace {

namespace research = mod::stock::research;
namespace measures = mod::zentro::modules::vlcelery_utils;

const std::vector<std::string> kWanted = {"annual_yield",   "sharpe_ratio",  "max_drawdown",          "alpha",
                                          "beta",           "sortino",       "information_ratio",     "volatility",
                                          "tracking_error", "downside_risk", "benchmark_annual_yield"};

// "%Y-%m-%d" to the calculator's "%Y%m%d".
std::string compact_date(const std::string& date) {
  std::string out = date;
  out.erase(std::remove(out.begin(), out.end(), '-'), out.end());
  return out;
}

// The closes of `code` on the run's days between the request's dates, from the data
// source; an empty table for a code the source does not know.
research::GetPrice closes_over(const std::vector<std::string>& trade_days) {
  // The lambda holds the caller's vector by reference, so that vector must outlive every call of
  // the returned function.
  return [&trade_days](const std::string& code, const research::PriceRequest& request) {
    auto feed = mod::stock::data::SwiftFeed::instance();
    auto instrument = feed->find_instrument(code);
    research::PriceTable table;
    if (!instrument) return table;
    table.columns = {"close"};
    table.data.resize(1);
    for (const std::string& day : trade_days) {
      // Dates compare as text, which matches calendar order only while both sides are written as
      // "20200102".
      if ((request.start_date && day < *request.start_date) || (request.end_date && day > *request.end_date)) continue;
      host::Timestamp date = host::Timestamp::strptime(day, "%Y%m%d");
      double close = feed->get_close_price(*instrument, date);
      // A day without a close is left out of both index and data, keeping the two the same length.
      if (std::isnan(close)) continue;
      table.index.push_back(date);
      table.data[0].push_back(close);
    }
    return table;
  };
}

}  // namespace

Measures run_measures(const host::List& days, const std::optional<std::string>& benchmark) {
  Measures found;
  for (const std::string& key : kWanted) found[key] = std::nullopt;
  // This also keeps front() and back() below from being called on an empty vector.
  if (days.size() < 2) return found;
  measures::ValueSeries values;
  std::vector<std::string> trade_days;
  for (const host::Value& day : days) {
    trade_days.push_back(compact_date(day.at("date").as_str()));
    values.push_back({trade_days.back(), day.at("total_value").as_float()});
  }
  // The calculator's warnings name its own steps; the summary's missing figures say enough.
  ztquant::Logger quiet("measures");
  quiet.set_handler(ztquant::LogLevel::WARNING, [](const host::Value&, const host::Dict&) {});
  measures::Yieldscope calculator;
  calculator.set_logger(quiet);
  calculator.set_trade_days([&trade_days] { return trade_days; });
  calculator.set_price_request(closes_over(trade_days));
  // The first and last entries serve as the period's bounds, so the days must come in ascending
  // order.
  bool against_benchmark = benchmark && calculator.load(trade_days.front(), trade_days.back(), {*benchmark}).ok;
  if (!against_benchmark && !calculator.raw_load().ok) return found;
  measures::BatchOutcome outcome = calculator.batch_measure(values, kWanted);
  if (!outcome.ok) return found;
  auto item = outcome.result.find(std::nullopt);
  if (!item) return found;
  for (const auto& [key, value] : *item) found[key] = value;
  if (!against_benchmark) {
    // Figures relative to a benchmark are cleared even if the calculator returned them, since none
    // was loaded.
    for (const char* key : {"alpha", "beta", "information_ratio", "tracking_error", "benchmark_annual_yield"}) {
      found[key] = std::nullopt;
    }
  }
  return found;
}

}  // namespace corvanta::app

#include "run/result_tables.hpp"

#include <filesystem>
#include <vector>

#include "host/frame.hpp"
#include "host/timestamp.hpp"

namespace corvanta::run {
namespace {

std::vector<host::Timestamp> dates_of(const host::List& days) {
  std::vector<host::Timestamp> dates;
  dates.reserve(days.size());
  for (const host::Value& day : days) dates.push_back(host::Timestamp::strptime(day.at("date").as_str(), "%Y-%m-%d"));
  return dates;
}

std::vector<double> floats_of(const host::List& rows, const char* key) {
  std::vector<double> values;
  values.reserve(rows.size());
  for (const host::Value& row : rows) values.push_back(row.at(key).as_float());
  return values;
}

std::vector<host::TextCell> texts_of(const host::List& rows, const char* key) {
  std::vector<host::TextCell> values;
  values.reserve(rows.size());
  for (const host::Value& row : rows) values.emplace_back(row.at(key).as_str());
  return values;
}

// One unit bought at the start, so the chart's units times unit value is the total value.
host::Frame portfolio_table(const host::List& days, double starting_value) {
  std::vector<double> totals = floats_of(days, "total_value");
  std::vector<double> unit_values;
  unit_values.reserve(totals.size());
  for (double total : totals) unit_values.push_back(total / starting_value);
  return host::Frame(host::Index(dates_of(days), "date"),
                     {host::Column("cash", floats_of(days, "cash")), host::Column("total_value", std::move(totals)),
                      host::Column("unit_net_value", std::move(unit_values)),
                      host::Column("units", std::vector<double>(days.size(), starting_value))});
}

// The starting value as the row of the day before the first, at whose close the run held
// it: a unit's value is 1 there.
host::Frame start_table(host::Timestamp day, double starting_value) {
  return host::Frame(host::Index(std::vector<host::Timestamp>{day}, "date"),
                     {host::Column("cash", std::vector<double>{starting_value}),
                      host::Column("total_value", std::vector<double>{starting_value}),
                      host::Column("unit_net_value", std::vector<double>{1.0}),
                      host::Column("units", std::vector<double>{starting_value})});
}

host::Frame benchmark_table(const host::List& days, std::vector<double> unit_values) {
  return host::Frame(host::Index(dates_of(days), "date"), {host::Column("unit_net_value", std::move(unit_values))});
}

host::Frame trades_table(const host::List& trades) {
  std::vector<host::Column> columns;
  for (const char* key : {"datetime", "order_book_id", "side"}) columns.emplace_back(key, texts_of(trades, key));
  for (const char* key : {"last_price", "last_quantity", "commission", "tax"}) {
    columns.emplace_back(key, floats_of(trades, key));
  }
  return host::Frame(host::Index::range(static_cast<int64_t>(trades.size())), std::move(columns));
}

// The report's summary, whose returns have the names the analysers read, with the
// strategy's names; a measure the run could not compute is None, which the chart and the
// report show as "n/a".
host::Value analyser_summary(const Report& report, const std::string& strategy) {
  host::Dict summary = report.summary;
  summary["strategy_name"] = host::Value(strategy_name(strategy));
  summary["strategy_file"] = host::Value(strategy);
  return host::Value(std::move(summary));
}

}  // namespace

std::string strategy_name(const std::string& strategy) { return std::filesystem::path(strategy).stem().string(); }

ztquant::ResultDict result_tables(const host::Value& result, const Report& report, const std::string& strategy) {
  const host::List& days = result.at("portfolio").as_list();
  ztquant::ResultDict tables{{"summary", analyser_summary(report, strategy)},
                             {"portfolio", portfolio_table(days, report.summary.at("starting_value").as_float())},
                             {"trades", trades_table(result.at("trades").as_list())}};
  // The chart searches the drawdowns of the values the summary's drawdown measures.
  if (report.starting_day) {
    tables.emplace("portfolio_start",
                   start_table(*report.starting_day, report.summary.at("starting_value").as_float()));
  }
  if (report.benchmark_unit_values)
    tables.emplace("benchmark_portfolio", benchmark_table(days, *report.benchmark_unit_values));
  return tables;
}

}  // namespace corvanta::run

/*
 * Condenses the result of a finished run into a summary, kept both as a dictionary and as aligned
 * text, and writes the run's files. The report is made first, because the JSON file takes its
 * summary from the report and the rest from the run's result. A figure that cannot be had stays an
 * empty optional until the last moment, when the text shows it as "n/a" and the dictionary as a
 * value without a number. The two CSV files share one writer, driven by column tables.
 */
#include "report.hpp"

#include <algorithm>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "host/file.hpp"
#include "host/json.hpp"
#include "host/pyformat.hpp"
#include "measures.hpp"

namespace corvanta::app {
namespace {

// The value is a fraction: 0.1234 gives "12.34%".
std::string percent(std::optional<double> value) { return value ? fmt::format("{:.2f}%", *value * 100) : "n/a"; }

host::Value number_or_none(const std::optional<double>& value) { return value ? host::Value(*value) : host::Value(); }

// The result with the report's summary in place of the run's, as JSON: written entry by
// entry, so that the run's lists are not copied for it.
std::string result_json(const host::Value& result, const host::Dict& summary) {
  std::string text = "{";
  for (const auto& [key, value] : result.as_dict()) {
    // The opening brace makes the size 1, so a larger size means that an entry has been written
    // and a comma is due.
    if (text.size() > 1) text += ", ";
    host::json_append(text, host::Value(key));
    text += ": ";
    // The report's summary goes in where the run's stood, so the order of the entries is kept. A
    // result without that key would be written without a summary.
    if (key == "summary") {
      host::json_append(text, host::Value(summary));
    } else {
      host::json_append(text, value);
    }
  }
  text += "}\n";
  return text;
}

// A column of a result file: its name, and whether it holds texts, written as they stand,
// or other values, written as the host runtime's repr writes them.
struct CsvColumn {
  std::string_view name;
  bool text;
};

// The order sets the order of the columns in the file. Where it matches the order of the record's
// items, field_of finds a value without a search by name.
constexpr CsvColumn kTradeColumns[] = {{"datetime", true},    {"order_book_id", true},  {"side", true},
                                       {"last_price", false}, {"last_quantity", false}, {"commission", false},
                                       {"tax", false}};
constexpr CsvColumn kDayColumns[] = {{"date", true}, {"total_value", false}, {"cash", false}};

// A record's value for `column`, the record's `position`-th item when it is there, as in
// the records the run makes, else found by name.
const host::Value& field_of(const host::Dict& record, size_t position, std::string_view column) {
  // The position is capped at the record's size, so a record of 3 items asked for position 5 gives
  // end() and not an iterator beyond it. The name is still compared, since an item at the right
  // place may be another field.
  auto item = record.begin() + static_cast<std::ptrdiff_t>(std::min(position, record.size()));
  return item != record.end() && item->first == column ? item->second : record.at(column);
}

// One line per record, the columns in order after a header of their names. Laid out in
// place, as a run writes a line for every fill.
std::string csv_of(const host::List& records, std::span<const CsvColumn> columns) {
  std::string text;
  for (const CsvColumn& column : columns) {
    if (!text.empty()) text += ',';
    text += column.name;
  }
  text += '\n';
  for (const host::Value& record : records) {
    size_t position = 0;
    for (const CsvColumn& column : columns) {
      if (position > 0) text += ',';
      // The position is raised only after it has been passed on, so the first column is looked up
      // at 0, and the comma test above sees 0 for it alone.
      const host::Value& value = field_of(record.as_dict(), position++, column.name);
      if (column.text) {
        text += value.as_str();
      } else if (value.is_float()) {
        // Floats, the commonest values here, are appended straight to the text; other values go
        // through a string of their own.
        host::append_py_repr(text, value.as_float());
      } else {
        text += value.py_repr();
      }
    }
    text += '\n';
  }
  return text;
}

}  // namespace

Report make_report(const host::Value& result, std::optional<std::vector<double>> benchmark_unit_values,
                   const host::Value& config, double wall_seconds) {
  const host::List& days = result.at("portfolio").as_list();
  double start = result.at("summary").at("starting_value").as_float();
  // A run without days ends where it started, which makes its total return 0 for a starting value
  // other than 0.
  double end = days.empty() ? start : days.back().at("total_value").as_float();
  // From 1000000 to 1100000 this is 0.1, a fraction that percent shows as "10.00%".
  double total_return = end / start - 1;
  std::optional<double> benchmark;
  // Unit values are relative to 1, so a last value of 1.08 is a return of 0.08. A missing or empty
  // list leaves the return unset.
  if (benchmark_unit_values && !benchmark_unit_values->empty()) benchmark = benchmark_unit_values->back() - 1;
  const host::Value& code = config.at("base").at("benchmark");
  // The configured benchmark counts only when it is a string; any other value means a run without
  // one.
  Measures measures = run_measures(days, code.is_str() ? std::optional<std::string>(code.as_str()) : std::nullopt);
  int64_t trades = result.at("summary").at("trades").as_int();

  Report report;
  report.summary = host::Dict{{"period", host::Value(result.at("summary").at("start_date").as_str() + " to " +
                                                     result.at("summary").at("end_date").as_str())},
                              {"trading_days", host::Value(static_cast<int64_t>(days.size()))},
                              {"starting_value", host::Value(start)},
                              {"final_value", host::Value(end)},
                              {"total_return", host::Value(total_return)},
                              {"annual_return", number_or_none(measures.at("annual_yield"))},
                              {"benchmark_return", number_or_none(benchmark)},
                              {"benchmark_annual_return", number_or_none(measures.at("benchmark_annual_yield"))},
                              {"max_drawdown", number_or_none(measures.at("max_drawdown"))},
                              {"sharpe", number_or_none(measures.at("sharpe_ratio"))},
                              {"trades", host::Value(trades)},
                              {"wall_seconds", host::Value(wall_seconds)}};
  // These go into the dictionary under the same names the measures have; of them, the text below
  // shows only alpha and beta.
  for (const char* key :
       {"alpha", "beta", "sortino", "information_ratio", "volatility", "tracking_error", "downside_risk"}) {
    report.summary.set(key, number_or_none(measures.at(key)));
  }
  auto fixed = [](const std::optional<double>& value, int decimals) {
    // The inner braces take the number of decimals, so 1.23456 with 3 gives "1.235".
    return value ? fmt::format("{:.{}f}", *value, decimals) : std::string("n/a");
  };
  report.text = fmt::format(
      "period            {}\n"
      "trading days      {}\n"
      "final value       {:.2f} (from {:.2f})\n"
      "total return      {}\n"
      "annual return     {}\n"
      "benchmark return  {}\n"
      "max drawdown      {}\n"
      "sharpe            {}\n"
      "alpha / beta      {} / {}\n"
      "trades            {}\n"
      "wall time         {:.3f} s\n",
      report.summary.at("period").as_str(), days.size(), end, start, percent(total_return),
      percent(measures.at("annual_yield")), percent(benchmark), percent(measures.at("max_drawdown")),
      fixed(measures.at("sharpe_ratio"), 3), fixed(measures.at("alpha"), 4), fixed(measures.at("beta"), 4), trades,
      wall_seconds);
  // Moved only now, since the benchmark's return above is read from the same list.
  report.benchmark_unit_values = std::move(benchmark_unit_values);
  return report;
}

void write_outputs(const std::string& folder, const Report& report, const host::Value& result) {
  // The folder must exist before the files are put into it. They are replaced one by one, so an
  // error at the second leaves the new result.json beside whatever CSV files were there.
  std::filesystem::create_directories(folder);
  host::replace_file(folder + "/result.json", result_json(result, report.summary));
  host::replace_file(folder + "/trades.csv", csv_of(result.at("trades").as_list(), kTradeColumns));
  host::replace_file(folder + "/portfolio.csv", csv_of(result.at("portfolio").as_list(), kDayColumns));
}

}  // namespace corvanta::app

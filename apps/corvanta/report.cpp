#include "report.hpp"

#include <cmath>
#include <filesystem>

#include <fmt/format.h>

#include "corvanta/mod/stock/data/swiftfeed.hpp"
#include "host/file.hpp"
#include "host/json.hpp"

namespace corvanta::app {
namespace {

// The benchmark's close-to-close return over the run's dates; none without a benchmark.
std::optional<double> benchmark_return(const host::Value& config, const host::List& days) {
  const host::Value& code = config.at("base").at("benchmark");
  if (!code.is_str() || days.empty()) return std::nullopt;
  auto feed = mod::stock::data::SwiftFeed::instance();
  auto instrument = feed->find_instrument(code.as_str());
  if (!instrument) return std::nullopt;
  auto date = [](const host::Value& day) { return host::Timestamp::strptime(day.at("date").as_str(), "%Y-%m-%d"); };
  double first = feed->get_pre_close_price(*instrument, date(days.front()));
  if (std::isnan(first)) first = feed->get_close_price(*instrument, date(days.front()));
  double last = feed->get_close_price(*instrument, date(days.back()));
  return last / first - 1;
}

std::string percent(std::optional<double> value) { return value ? fmt::format("{:.2f}%", *value * 100) : "n/a"; }

}  // namespace

Report make_report(const host::Value& result, const host::Value& config, double wall_seconds) {
  const host::List& days = result.at("portfolio").as_list();
  double start = result.at("summary").at("starting_value").as_float();
  double end = days.empty() ? start : days.back().at("total_value").as_float();
  double total_return = end / start - 1;
  double annual = days.empty() ? 0 : std::pow(1 + total_return, 252.0 / static_cast<double>(days.size())) - 1;
  double peak = start;
  double drawdown = 0;
  double previous = start;
  std::vector<double> returns;
  for (const host::Value& day : days) {
    double value = day.at("total_value").as_float();
    peak = std::max(peak, value);
    drawdown = std::max(drawdown, 1 - value / peak);
    returns.push_back(value / previous - 1);
    previous = value;
  }
  std::optional<double> sharpe;
  if (returns.size() > 1) {
    double mean = 0;
    for (double r : returns) mean += r;
    mean /= static_cast<double>(returns.size());
    double variance = 0;
    for (double r : returns) variance += (r - mean) * (r - mean);
    variance /= static_cast<double>(returns.size() - 1);
    if (variance > 0) sharpe = mean / std::sqrt(variance) * std::sqrt(252.0);
  }
  std::optional<double> benchmark = benchmark_return(config, days);
  int64_t trades = result.at("summary").at("trades").as_int();

  Report report;
  report.summary = host::Dict{{"period", host::Value(result.at("summary").at("start_date").as_str() + " to " +
                                                     result.at("summary").at("end_date").as_str())},
                              {"trading_days", host::Value(static_cast<int64_t>(days.size()))},
                              {"starting_value", host::Value(start)},
                              {"final_value", host::Value(end)},
                              {"total_return", host::Value(total_return)},
                              {"annual_return", host::Value(annual)},
                              {"benchmark_return", benchmark ? host::Value(*benchmark) : host::Value()},
                              {"max_drawdown", host::Value(drawdown)},
                              {"sharpe", sharpe ? host::Value(*sharpe) : host::Value()},
                              {"trades", host::Value(trades)},
                              {"wall_seconds", host::Value(wall_seconds)}};
  report.text = fmt::format(
      "period            {}\n"
      "trading days      {}\n"
      "final value       {:.2f} (from {:.2f})\n"
      "total return      {}\n"
      "annual return     {}\n"
      "benchmark return  {}\n"
      "max drawdown      {}\n"
      "sharpe            {}\n"
      "trades            {}\n"
      "wall time         {:.3f} s\n",
      report.summary.at("period").as_str(), days.size(), end, start, percent(total_return), percent(annual),
      percent(benchmark), percent(drawdown), sharpe ? fmt::format("{:.3f}", *sharpe) : "n/a", trades, wall_seconds);
  return report;
}

void write_outputs(const std::string& folder, const Report& report, const host::Value& result) {
  std::filesystem::create_directories(folder);
  host::Value whole = result;
  whole["summary"] = host::Value(report.summary);
  host::replace_file(folder + "/result.json", host::json_dumps(whole) + "\n");
  std::string trades = "datetime,order_book_id,side,last_price,last_quantity,commission,tax\n";
  for (const host::Value& trade : result.at("trades").as_list()) {
    trades +=
        fmt::format("{},{},{},{},{},{},{}\n", trade.at("datetime").as_str(), trade.at("order_book_id").as_str(),
                    trade.at("side").as_str(), trade.at("last_price").py_repr(), trade.at("last_quantity").py_repr(),
                    trade.at("commission").py_repr(), trade.at("tax").py_repr());
  }
  host::replace_file(folder + "/trades.csv", trades);
  std::string days = "date,total_value,cash\n";
  for (const host::Value& day : result.at("portfolio").as_list()) {
    days +=
        fmt::format("{},{},{}\n", day.at("date").as_str(), day.at("total_value").py_repr(), day.at("cash").py_repr());
  }
  host::replace_file(folder + "/portfolio.csv", days);
}

}  // namespace corvanta::app

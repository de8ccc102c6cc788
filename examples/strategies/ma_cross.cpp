#include "ma_cross.hpp"

#include <numeric>

#include "corvanta/mod/stock/data/data_proxy.hpp"
#include "ztquant/environment.hpp"

namespace corvanta::examples {
namespace {

// The one field the averages read and its frequency, made once rather than for every
// stock and day.
const std::string kField = "close";
const std::string kDaily = "1d";

double mean(std::vector<double>::const_iterator begin, std::vector<double>::const_iterator end) {
  return std::accumulate(begin, end, 0.0) / static_cast<double>(end - begin);
}

}  // namespace

void MovingAverageCross::handle_bar(ztquant::UserContext& /*context*/, ztquant::BarMap& bar_dict) {
  ztquant::Environment& env = ztquant::Environment::get_instance();
  const auto& proxy = mod::stock::data::data_proxy_of(env);
  ztquant::AbstractAccount& account = env.portfolio->accounts().at("STOCK");
  for (const std::string& code : env.get_universe()) {
    ztquant::BarRef bar = bar_dict.borrow(code);
    if (bar->is_paused() || !bar->close()) continue;
    // Today's close and the 30 before it give both averages today and yesterday.
    const std::vector<double> closes = proxy.fast_history(code, kLong + 1, kDaily, kField, env.calendar_dt);
    if (closes.size() < static_cast<size_t>(kLong + 1)) continue;
    auto today = closes.end();
    auto yesterday = closes.end() - 1;
    double short_now = mean(today - kShort, today);
    double long_now = mean(today - kLong, today);
    double short_before = mean(yesterday - kShort, yesterday);
    double long_before = mean(yesterday - kLong, yesterday);
    if (short_before <= long_before && short_now > long_now) {
      account.order(code, kLot, {}, false);
    } else if (short_before >= long_before && short_now < long_now && account.positions().contains(code)) {
      account.order(code, 0, {}, true);
    }
  }
}

}  // namespace corvanta::examples

// The factory a strategy library exports, for runs that name this file's library.
extern "C" ztquant::StrategyProgram* corvanta_strategy_factory() {
  return new corvanta::examples::MovingAverageCross();
}

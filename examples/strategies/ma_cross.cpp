#include "ma_cross.hpp"

#include <stdexcept>

#include "corvanta/mod/stock/strategy_api.hpp"
#include "ztquant/environment.hpp"

namespace corvanta::examples {
namespace {

using mod::stock::history_bars;
using mod::stock::order;
using mod::stock::positions;

// The mean of `values`, added from the oldest on.
double mean(mod::stock::HistoryView values) {
  double sum = 0;
  for (const double value : values) sum += value;
  return sum / static_cast<double>(values.size());
}

// The strategy trades in the stock account of the run's portfolio: a run without one
// fails at its first bar, before any order.
void require_stock_account(const ztquant::Environment& env) {
  if (!env.portfolio) throw std::runtime_error("ma_cross trades in the run's portfolio, which the run has not");
  const auto& accounts = env.portfolio->accounts();
  if (accounts.find("STOCK") == accounts.end()) {
    throw std::runtime_error("ma_cross trades in the stock account: base.accounts needs a stock entry");
  }
}

}  // namespace

void MovingAverageCross::handle_bar(ztquant::UserContext& /*context*/, ztquant::BarMap& bar_dict) {
  const ztquant::Environment& env = ztquant::Environment::get_instance();
  require_stock_account(env);
  for (const std::string& code : env.get_universe()) {
    ztquant::BarRef bar = bar_dict.borrow(code);
    if (bar->is_paused() || !bar->close()) continue;
    // The last close and the 30 before it give both averages now and a day before.
    const mod::stock::HistoryView closes = history_bars(code, kLong + 1, "1d", "close");
    if (closes.size() < static_cast<size_t>(kLong + 1)) continue;
    const mod::stock::HistoryView now = closes.last(kLong);
    const mod::stock::HistoryView before = closes.first(kLong);
    const double short_now = mean(now.last(kShort));
    const double long_now = mean(now);
    const double short_before = mean(before.last(kShort));
    const double long_before = mean(before);
    if (short_before <= long_before && short_now > long_now) {
      order(code, kLot);
    } else if (short_before >= long_before && short_now < long_now) {
      // The whole holding is sold.
      if (const auto* held = positions().find(code)) order(code, -held->held_quantity().to_double());
    }
  }
}

}  // namespace corvanta::examples

// The factory a strategy library exports, for runs that name this file's library.
CORVANTA_EXPORT_STRATEGY(corvanta::examples::MovingAverageCross)

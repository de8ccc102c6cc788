#include "ma_cross.hpp"

#include "corvanta/mod/stock/data/data_proxy.hpp"
#include "ztquant/environment.hpp"

namespace corvanta::examples {
namespace {

// The one field the averages read and its frequency, made once rather than for every
// stock and day.
const std::string kField = "close";
const std::string kDaily = "1d";

// The four averages the cross compares, today's and yesterday's over the short and the
// long window. Each sum adds its closes from the oldest on, as a plain sum would, but the
// four run side by side in one pass: each addition waits for the one before it in its
// own sum only, so the four chains overlap rather than follow one another.
struct Averages {
  double short_now, long_now, short_before, long_before;
};

Averages averages(const std::vector<double>& closes, int short_window, int long_window) {
  // closes holds long_window + 1 values: yesterday's window starts at the first.
  const double* before = closes.data() + closes.size() - 1 - long_window;
  const double* now = before + 1;
  const int short_start = long_window - short_window;
  double long_before = 0, long_now = 0, short_before = 0, short_now = 0;
  for (int i = 0; i < short_start; ++i) {
    long_before += before[i];
    long_now += now[i];
  }
  for (int i = short_start; i < long_window; ++i) {
    long_before += before[i];
    long_now += now[i];
    short_before += before[i];
    short_now += now[i];
  }
  return {short_now / short_window, long_now / long_window, short_before / short_window, long_before / long_window};
}

}  // namespace

void MovingAverageCross::handle_bar(ztquant::UserContext& /*context*/, ztquant::BarMap& bar_dict) {
  ztquant::Environment& env = ztquant::Environment::get_instance();
  const auto& proxy = mod::stock::data::data_proxy_of(env);
  ztquant::AbstractAccount& account = env.portfolio->accounts().at("STOCK");
  // One vector holds each stock's closes in turn.
  std::vector<double> closes;
  for (const std::string& code : env.get_universe()) {
    ztquant::BarRef bar = bar_dict.borrow(code);
    if (bar->is_paused() || !bar->close()) continue;
    // Today's close and the 30 before it give both averages today and yesterday.
    proxy.fast_history_into(code, kLong + 1, kDaily, kField, env.calendar_dt, closes);
    if (closes.size() < static_cast<size_t>(kLong + 1)) continue;
    const auto [short_now, long_now, short_before, long_before] = averages(closes, kShort, kLong);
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

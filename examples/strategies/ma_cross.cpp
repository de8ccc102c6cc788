#include "ma_cross.hpp"

#include <chrono>
#include <cstring>
#include <stdexcept>

#include "corvanta/mod/stock/data/data_proxy.hpp"
#include "ztquant/environment.hpp"

namespace corvanta::examples {
namespace {

// The one field the averages read and its frequency, made once rather than for every
// stock and day.
const std::string kField = "close";
const std::string kDaily = "1d";

// The four averages the cross compares, at the last close and at the one before, over the
// short and the long window.
struct Averages {
  double short_now, long_now, short_before, long_before;
};

// Two doubles side by side: the earlier window's sum in the first, the later's in the second.
using Pair = double __attribute__((vector_size(16)));

Pair pair_at(const double* first) {
  Pair pair;
  std::memcpy(&pair, first, sizeof pair);
  return pair;
}

// Each sum adds its closes from the oldest on, as a plain sum would. The later window is
// the earlier one moved on by one close, so one load of two neighbouring closes feeds
// both sums alike, and one addition adds to both: the two sums stay apart, each with the
// values and the order of its own plain sum.
Averages averages(const std::vector<double>& closes, int short_window, int long_window) {
  // closes holds long_window + 1 values: the earlier window starts at the first.
  const double* before = closes.data() + closes.size() - 1 - long_window;
  const int short_start = long_window - short_window;
  Pair long_sums{0, 0};
  Pair short_sums{0, 0};
  // The windows are short and fixed: unrolled, the loops are their additions alone.
#pragma GCC unroll 32
  for (int i = 0; i < short_start; ++i) long_sums += pair_at(before + i);
#pragma GCC unroll 32
  for (int i = short_start; i < long_window; ++i) {
    const Pair closes_at = pair_at(before + i);
    long_sums += closes_at;
    short_sums += closes_at;
  }
  return {short_sums[1] / short_window, long_sums[1] / long_window, short_sums[0] / short_window,
          long_sums[0] / long_window};
}

}  // namespace

void MovingAverageCross::handle_bar(ztquant::UserContext& /*context*/, ztquant::BarMap& bar_dict) {
  ztquant::Environment& env = ztquant::Environment::get_instance();
  const auto& proxy = mod::stock::data::data_proxy_of(env);
  if (!env.portfolio) throw std::runtime_error("ma_cross trades in the run's portfolio, which the run has not");
  const auto& accounts = env.portfolio->accounts();
  const auto stock = accounts.find("STOCK");
  if (stock == accounts.end()) {
    throw std::runtime_error("ma_cross trades in the stock account: base.accounts needs a stock entry");
  }
  ztquant::AbstractAccount& account = *stock->second;
  // A minute run knows a day's close only once the day is over: there the daily window
  // ends before the day, at the last close stored before it.
  const host::Timestamp end =
      env.frequency() == "1m" ? env.calendar_dt.floor_day() - std::chrono::nanoseconds(1) : env.calendar_dt;
  // One vector holds each stock's closes in turn.
  std::vector<double> closes;
  for (const std::string& code : env.get_universe()) {
    ztquant::BarRef bar = bar_dict.borrow(code);
    if (bar->is_paused() || !bar->close()) continue;
    // The last close and the 30 before it give both averages now and a day before.
    proxy.fast_history_into(code, kLong + 1, kDaily, kField, end, closes);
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
CORVANTA_EXPORT_STRATEGY(corvanta::examples::MovingAverageCross)

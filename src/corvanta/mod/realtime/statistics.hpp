// Per-symbol profit statistics of a real-time strategy's trade logs: each fill annotated
// with its code's net position, open cash flow and booked profit, tabulated with Chinese
// headers, measured for its largest drawdown against the starting capital, and drawn.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/frame.hpp"
#include "host/value.hpp"

namespace corvanta::mod::realtime {

// `symbol_profits`: each code with its processed records, the codes in the order of their
// first record and each code's records in processing order.
using SymbolProfits = std::vector<std::pair<std::string, std::vector<const host::Dict*>>>;

// The profit table of the statistics (`_ProfitProxy` by its users' name). It keeps a table built
// from the records, never the records themselves.
class ProfitProxy {
 public:
  ProfitProxy(const SymbolProfits& data, double capital_asset);

  // The record keys and their headers, in the table's column order.
  const std::vector<std::pair<std::string, std::string>>& columns() const { return columns_; }
  const host::Frame& data() const { return data_; }
  double capital_asset() const { return capital_asset_; }

  // With a code: its rows without "代码", each keeping its row number of the full table
  // (none match: the eight columns without rows). Without: one row per distinct "时间" in
  // ascending time, "盈亏" summed over every code and "总盈亏" the running sum of those
  // sums, rows numbered from 0 (no rows: the three columns without rows).
  host::Frame df(const std::optional<std::string>& name = std::nullopt) const;

  // `_calcu_max_drawdown`: the largest fall from a running peak of capital plus
  // cumulative profit, as a fraction of that peak, rounded to four places (half even on
  // the binary value). IEEE arithmetic throughout: NaN for no values, and NaN once any
  // fraction is undefined (a zero peak over a zero value).
  double calcu_max_drawdown(const std::vector<double>& df_cum) const;

  // Draws the running profit of `df(name)` in the drawer's grey style (which stays
  // selected), titled "盈亏曲线", with the drawdown in the x label and its interval marked,
  // and hands the figure to the drawer's show hook. An empty table, or a code that
  // matches no row, fails with a ValueError before anything is drawn. Needs the drawer
  // (host/canvas), which only this call uses.
  void plot(const std::optional<std::string>& name = std::nullopt) const;

 private:
  friend class StatisticsMixin;
  // An empty table, for the statistics to fill with one made of records they did not
  // write into.
  explicit ProfitProxy(double capital_asset);

  std::vector<std::pair<std::string, std::string>> columns_;
  host::Frame data_;
  double capital_asset_;
};

// The marks of the profit chart's drawdown interval, found on the values given (the chart
// gives the capital plus the running profits, the values whose fall the drawdown
// measures): the end at the first undefined ratio of running peak to value, else at the
// first largest one, moved from position 0 to the last; the start at the first highest
// value before the end. A ValueError for no values.
struct DrawdownInterval {
  size_t start = 0;  // max_dd_start
  size_t end = 0;    // max_dd_end
};
DrawdownInterval drawdown_interval(const std::vector<double>& xs);

// "最大回撤: 0.0455": the chart's x label of a drawdown, the number as the host writes a
// float ("0.0", "nan").
std::string drawdown_label(double drawdown);

// The statistics themselves over `records`, annotated in place: after each processed
// record its code's `net_position`, `last_value`, `day_profit` and `total_profit`. With
// `with_init_position` false, "INIT" records are left out and their `trade_value` summed
// into `init_asset`. A missing key is a KeyError naming it and a value that is no number a
// TypeError; records processed before keep what was written into them.
struct SymbolStatistics {
  SymbolProfits symbol_profits;
  double init_asset = 0;
};
SymbolStatistics symbol_statistics(host::List& records, bool with_init_position);

// The statistics' methods mixed into the real-time service, which gives them its trade
// logs and its starting capital.
class StatisticsMixin {
 public:
  virtual ~StatisticsMixin() = default;

  // The trade logs read afresh, annotated, as a profit table with the capital
  // `capital_base` plus, when "INIT" records are left out, their values.
  ProfitProxy calcu_symbol_profit(bool with_init_position = true) const;

  // What the class mixed into gives: its trade-log records in ascending `dt` (the
  // statistics call it without bounds) and its starting capital.
  virtual host::List get_tradelogs(const host::Value& start_time = host::None,
                                   const host::Value& end_time = host::None) const = 0;
  virtual double capital_base() const = 0;
};

}  // namespace corvanta::mod::realtime

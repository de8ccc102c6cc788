// The package's history loader: windows of an instrument's stored bars, by count or by
// date range, with suspended days left out on request, bars merged by a step, and prices
// unadjusted, adjusted backwards to an origin ("pre") or forwards from the listing
// ("post") by the dividend store's corporate actions.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "corvanta/mod/stock/data/dividend_store.hpp"
#include "corvanta/mod/stock/data/stock_bar_store.hpp"
#include "ztquant/interfaces.hpp"

namespace corvanta::mod::stock::data {

// The loader's answer: the bar times ("index") and one column per asked field ("data").
struct HistoryWindow {
  std::vector<int64_t> index;
  std::vector<std::string> fields;
  std::vector<std::vector<double>> data;
};

// How a field of several bars merged into one takes their values: the first bar's (the
// open, and the close or settlement before the merged bar), the largest or the smallest,
// the sum (amounts, counts and the change of open interest) or the last bar's.
enum class BarMerge { FIRST, MAX, MIN, SUM, LAST };
BarMerge merge_of(std::string_view field);

using ztquant::Adjustment;
// None and "none" give NONE; "pre" and "post" theirs; any other text is a ValueError.
Adjustment parse_adjustment(const std::optional<std::string_view>& fq);
// The price factor of one ex-date: the close before it over the close it implies.
struct ExFactor {
  int64_t ex_date;
  double factor;
};
// The first of `factors` (ascending) whose ex-date is after `time`.
std::span<const ExFactor>::iterator first_after(std::span<const ExFactor> factors, int64_t time);

class HistoryLoader {
 public:
  // Where the loader finds the dividend store when it adjusts prices, asked at each
  // adjusted read; may give null for a loader that never adjusts.
  using DividendSource = std::function<std::shared_ptr<const DividendStore>()>;
  HistoryLoader(std::shared_ptr<const StockColVault> store, DividendSource dividends);

  const StockColVault& store() const { return *store_; }
  std::shared_ptr<const DividendStore> dividends() const { return dividends_ ? dividends_() : nullptr; }

  // Bars with `start_dt` <= time <= `end_dt` (no start: from the first), merged by
  // `step` from the last bar backwards (open of the first, high and low over the group,
  // sums of volume, turnover and amount, the last of everything else), the last
  // `bar_count` of them when given. "pre" adjusts to the prices of `fq_date` (none or
  // the not-a-time value: `end_dt`), "post" to those of the first bar. The stored bars
  // are whole bars, so `include_now` has nothing to add to them.
  // A ValueError for a field the store lacks or a step below 1.
  HistoryWindow history(const std::string& order_book_id, int64_t end_dt, std::optional<int64_t> bar_count,
                        int64_t step, const std::vector<std::string>& fields, bool skip_paused,
                        const std::optional<std::string>& fq, std::optional<int64_t> start_dt = std::nullopt,
                        std::optional<int64_t> fq_date = std::nullopt, bool include_now = false) const;
  // The data of history() for the last `bar_count` bars up to `end_dt` at step 1 and no
  // adjustment, without the bar times: the read a strategy makes for every instrument at
  // every bar, kept short.
  std::vector<std::vector<double>> recent_values(const std::string& order_book_id, int64_t end_dt, int64_t bar_count,
                                                 const std::vector<std::string>& fields, bool skip_paused) const;
  // The same over a table of the store already in hand, for a caller that keeps it.
  static std::vector<std::vector<double>> recent_values(const BarTable& table, int64_t end_dt, int64_t bar_count,
                                                        const std::vector<std::string>& fields, bool skip_paused);
  // The table of `store` to read that window from: `table`, the symbol's table of the
  // store's period, unless the window reaches past it into rows the period left out, when
  // it is the whole table.
  static const BarTable& recent_table(const StockColVault& store, const std::string& order_book_id,
                                      const BarTable& table, int64_t end_dt, int64_t bar_count, bool skip_paused);
  // The one column of `field` over that window, left in `values` in place of what it held.
  static void recent_column(const BarTable& table, int64_t end_dt, int64_t bar_count, const std::string& field,
                            bool skip_paused, std::vector<double>& values);
  // That column as a view: in place over the table's stored column when the window holds
  // no suspended day to leave out, else over `room`, which takes the values in place of
  // what it held. Valid while the table lives and `room` is left alone.
  static std::span<const double> recent_view(const BarTable& table, int64_t end_dt, int64_t bar_count,
                                             const std::string& field, bool skip_paused, std::vector<double>& room);
  // recent_view with prices adjusted back to the level at `origin` by `factors` (those of
  // ex_factors over `table`), as history() gives them with fq "pre": in place as before
  // when no ex-date falls after the window's first bar and at or before `origin`, or the
  // field is no price; else the adjusted values over `room`.
  static std::span<const double> recent_pre_view(const BarTable& table, int64_t end_dt, int64_t bar_count,
                                                 const std::string& field, bool skip_paused, int64_t origin,
                                                 std::span<const ExFactor> factors, std::vector<double>& room);
  // The factor of each of `actions` over the closes of `table`, in the actions' order.
  static std::vector<ExFactor> ex_factors(const BarTable& table, const std::vector<CorporateAction>& actions);

 private:
  std::shared_ptr<const StockColVault> store_;
  DividendSource dividends_;
};

}  // namespace corvanta::mod::stock::data

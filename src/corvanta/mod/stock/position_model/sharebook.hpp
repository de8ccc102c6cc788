// The position of one instrument of the stock account: holdings booked from fills with
// fees folded into the average price, T+1 sellability, the quantity reserved by open
// sell orders, corporate actions, valuation against the run's prices, its stored record
// and its result row.
#pragma once

#include <array>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvanta/mod/stock/account_model/stock_account.hpp"
#include "corvanta/mod/stock/data/instrument_lookup.hpp"
#include "corvanta/mod/stock/model.hpp"
#include "host/number.hpp"
#include "host/timestamp.hpp"
#include "host/value.hpp"
#include "ztquant/abstract_order.hpp"
#include "ztquant/abstract_trade.hpp"
#include "ztquant/base_position.hpp"
#include "ztquant/events.hpp"

namespace corvanta::mod::stock::position_model {

class ShareBook : public ztquant::BasePosition {
 public:
  // __abandon_properties__: the retired properties, which still answer but warn.
  static constexpr std::array<std::string_view, 5> kAbandonProperties{"bought_quantity", "sold_quantity",
                                                                      "bought_value", "sold_value", "average_cost"};
  // For the engine's stock account: the cash of a delisted stock comes back to it.
  static constexpr bool kCashReturnByStockDelisted = true;  // cash_return_by_stock_delisted

  // The five holding fields, which the real-time account synchronisation writes
  // directly when it copies a real stock account: the real amount, cost basis and frozen
  // amount, with the purchases of the day and the fee total at 0. The account's position
  // interface hands them on as they are.
  using Holding = account_model::StockPosition::Holding;

  explicit ShareBook(std::string order_book_id);

  // "ShareBook({'symbol': ..., 'pre_price': ...})" with the 13 figures strategies print.
  std::string repr() const;

  // Overwrites the position from an outside synchronisation map. Keys: "order_book_id"
  // (absent or None keeps the current code), "transaction_cost", "last_price" (absent
  // or None gives NaN, no known price), "quantity", "forzen" (the stored spelling, read
  // for the frozen quantity), "non_closable", "avg_price"; others are ignored, and a
  // missing number is 0. A value of the wrong type fails with a TypeError before any
  // field changes. The first-fill time and the peak profit rate are kept.
  void set_sharebook(const host::Dict& symbol_dict);
  Holding holding() const { return {quantity_, avg_price_, non_closable_, frozen_, transaction_cost_}; }
  // The real-time account synchronisation's direct write of the five fields.
  void sync_fields(const Holding& holding);

  const std::string& symbol() const { return order_book_id_; }
  host::Number amount() const { return quantity_; }
  host::Number available_amount() const { return sellable(); }
  double cost_basis() const { return avg_price(); }
  // The run's current calendar date-time.
  host::Timestamp datetime() const;
  // Whole days since the first fill, rounded down; 0 before any fill.
  int64_t position_days() const;
  // pnl over cost, 0 while the cost is 0.
  double profit_rate() const;
  // The guarded average price times the quantity, plus the fee total.
  double cost() const;
  double max_profit_rate() const { return max_profit_rate_; }
  // The fall of the profit rate from its peak, as a fraction of (peak + 1); NaN while the
  // peak is -1, which leaves no base.
  double draw_down() const;
  // "STOCK".
  std::string_view type() const;

  // The stored record of 9 keys. "last_price" holds the last_price figure, so that a
  // position that knows no price stores the board's.
  host::Value get_state() const;
  // Restores a stored record of this instrument. The whole record is checked first: a
  // record of another instrument fails with an error without a message, a missing
  // required key with a KeyError, a value of the wrong type with a TypeError; on any
  // failure nothing changes. "positions_days", "max_profit_rate" and "last_price" are
  // kept when absent.
  void set_state(const host::Value& state);

  // Books one fill. A BUY spreads its fee over every share held after it and, under the
  // T+1 rule, keeps its shares unsellable until the settlement (convertible bonds are
  // sellable at once); a SELL raises the average price of the rest by its fee and
  // releases its quantity from the sell reservation. Fails before any change for a fill
  // without a side (ValueError) and for a BUY that leaves no shares to spread the price
  // over (ZeroDivisionError).
  void apply_trade(const ztquant::AbstractTrade& trade);
  // The end of the trading day: today's purchases become sellable and the peak profit
  // rate takes the day's profit rate when it is not below it.
  void apply_settlement();
  // A stock fill never closes a holding of the same day.
  template <class... Args>
  static int64_t cal_close_today_amount(const Args&...) {
    return 0;
  }
  // split_: `ratio` new shares per old share. The quantity is rounded half to even; the
  // reserved and unsellable quantities and both prices are scaled unrounded. A ratio of
  // 0 fails with a ZeroDivisionError, one that gives no whole quantity (NaN, infinite)
  // with a ValueError, both before any change.
  void apply_split(host::Number ratio);
  // dividend_: the cash dividend comes off the average and the last price.
  void apply_dividend(double dividend_per_share);
  // on_order_pending_new_, on_order_creation_reject_, on_order_cancel_: a SELL order
  // reserves its quantity while pending and gives back what it no longer needs; orders
  // of other sides change nothing.
  void on_order_pending_new(const ztquant::AbstractOrder& order);
  void on_order_creation_reject(const ztquant::AbstractOrder& order);
  void on_order_cancel(const ztquant::AbstractOrder& order);

  // The T+1 rule of apply_trade, which never holds convertible bonds back; an account or
  // a subclass may switch it off for every instrument.
  void set_stock_t1(bool on) { stock_t1_ = on; }

  host::Number quantity() const { return quantity_; }
  // 0 for a NaN or infinite average price.
  double avg_price() const;
  // quantity × (last price − average price), 0 when that is NaN or infinite.
  double pnl() const;
  // avg_price and pnl as the texts show them: the zero that stands in for a value is an
  // int.
  host::Value avg_price_figure() const;
  host::Value pnl_figure() const;
  // Held less today's purchases and the sell reservation, with no lower bound.
  host::Number sellable() const;
  // What is sellable once today's purchases become sellable at the next day's start:
  // held less the sell reservation.
  host::Number sellable_next_day() const { return quantity_ - frozen_; }
  double market_value() const;
  double transaction_cost() const { return transaction_cost_; }
  // market_value as a fraction of the stock account's total value; 0 without a stock
  // account or while it is worth 0.
  double value_percent() const;
  // The previous trading date's close, less today's book-date dividend and divided by
  // today's ex-date split ratio.
  double prev_close_price() const;
  // (last price − previous close) ÷ previous close; NaN over a previous close of 0.
  double markup() const;
  // The last known price, else the price board's last price (not stored).
  double last_price() const;
  // Follows the engine's events: SETTLEMENT and BEFORE_TRADING take the board's close
  // price, POST_BEFORE_TRADING forgets the price, any other event (or none) takes the
  // board's last price. A NaN from the board never erases a known price.
  void update_last_price(const ztquant::Event* event = nullptr);
  // The result row, only while the position holds shares. Every figure is computed
  // first, so a failing lookup fails the call also for an empty position.
  std::vector<host::Dict> output_json() const;
  host::List result_rows() const override {
    host::List rows;
    for (host::Dict& row : output_json()) rows.emplace_back(std::move(row));
    return rows;
  }

  // Retired: each read warns on the user system log, then answers.
  host::Number bought_quantity() const;
  host::Number sold_quantity() const;
  double bought_value() const;
  double sold_value() const;
  double average_cost() const;

 private:
  // The record of the position's instrument, looked up on each call: a LookupError when
  // the run knows no such instrument.
  model::InstrumentPtr instrument() const { return data::require_instrument(order_book_id_); }
  // A figure and whether its guard gave the 0 in place of a value that is none.
  struct Guarded {
    double value;
    bool stood_in;
  };
  Guarded guarded_pnl() const;
  // What the day's settlement reads and writes comes first.
  host::Number quantity_ = 0;
  // Transaction costs included.
  double avg_price_ = 0.0;
  // Commission and tax of every fill, both sides.
  double transaction_cost_ = 0.0;
  double max_profit_rate_ = 0.0;
  // Bought since the last settlement.
  host::Number non_closable_ = 0;
  // Reserved by open SELL orders.
  host::Number frozen_ = 0;
  // The last price known when the day began, which the day cleared: a stock that has no
  // bar all day (a data gap, a delisted holding, a suspended day without minutes) is
  // valued at it rather than at none.
  double carried_price_ = std::numeric_limits<double>::quiet_NaN();
  // The calendar time of the first fill ever booked.
  std::optional<host::Timestamp> position_days_;
  bool stock_t1_ = true;
};

}  // namespace corvanta::mod::stock::position_model

// The position of one futures instrument in a futures account: long and short holdings
// of today and of earlier days, the fills booked into them, their margins, values and
// profit, the day's settlement and roll, the stored record and the result rows.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "corvanta/mod/stock/data/instrument_lookup.hpp"
#include "corvanta/mod/stock/model.hpp"
#include "host/number.hpp"
#include "host/timestamp.hpp"
#include "host/value.hpp"
#include "ztquant/abstract_trade.hpp"
#include "ztquant/base_position.hpp"
#include "ztquant/broker.hpp"
#include "ztquant/const.hpp"

namespace corvanta::mod::stock::position_model {

// A price (the fill price, or the settle price of a carried holding) and whole contracts.
struct Holding {
  double price = 0.0;
  int64_t quantity = 0;
  bool operator==(const Holding&) const = default;
};

// Newest holding at the front; closes take from the back, so the oldest goes first.
using HoldingList = std::deque<Holding>;

class HedgeLedger : public ztquant::BasePosition {
 public:
  explicit HedgeLedger(std::string order_book_id);

  // "HedgeLedger({'symbol': ..., ...})": 22 figures read at the call.
  std::string repr() const;
  // The stored record: the 14 keys of the format, then the day's realised profit of
  // each side so that a resume within the day keeps it.
  host::Value get_state() const;
  // Checks the whole record before any field changes. A record of another instrument
  // fails with an error without a message. "positions_days", "max_profit_rate" and the
  // realised-profit keys may be absent; the fields then keep their values.
  void set_state(const host::Value& state);
  // The account type: "FUTURE".
  std::string_view type() const;

  // Engine facts, asked anew on each read.
  double long_margin_rate() const;
  double short_margin_rate() const;
  std::string underlying_symbol() const;
  const std::string& symbol() const { return order_book_id_; }
  double contract_multiplier() const;
  ztquant::OpenOrderList open_orders() const;

  // Contracts held.
  int64_t buy_old_quantity() const;
  int64_t sell_old_quantity() const;
  int64_t long_today_amount() const;
  int64_t short_today_amount() const;
  int64_t long_amount() const;
  int64_t short_amount() const;
  // Both sides added, not netted.
  int64_t quantity() const;

  // Unfilled quantities of the broker's open orders; CLOSE_ONLY_TODAY counts in none.
  host::Number buy_open_order_quantity() const;
  host::Number sell_open_order_quantity() const;
  host::Number buy_close_order_quantity() const;
  host::Number sell_close_order_quantity() const;
  // Not floored: close orders beyond the holding give a negative figure.
  host::Number closable_buy_quantity() const;
  host::Number closable_sell_quantity() const;

  // Values and profit at last_price.
  double market_value() const;
  double buy_market_value() const;
  double sell_market_value() const;
  double buy_holding_pnl() const;
  double sell_holding_pnl() const;
  double holding_pnl() const;
  double buy_realized_pnl() const { return long_.realized_pnl; }
  double sell_realized_pnl() const { return short_.realized_pnl; }
  double realized_pnl() const;
  double buy_daily_pnl() const;
  double sell_daily_pnl() const;
  double daily_pnl() const;
  double buy_pnl() const;
  double sell_pnl() const;
  double pnl() const;
  // Whole 24-hour periods since the first fill; 0 before it.
  int64_t position_days() const;
  // Plain mean of the non-zero cost bases.
  double avg_price() const;
  double cost() const;
  double profit_rate() const;
  double max_profit_rate() const { return max_profit_rate_.to_double(); }
  double draw_down() const;

  // Margins at the holdings' prices, or at the settle price while settled.
  double long_margin() const;
  double short_margin() const;
  double margin() const;
  double buy_avg_holding_price() const;
  double sell_avg_holding_price() const;
  // Old holdings first, then today's; a copy.
  HoldingList buy_holding_list() const;
  HoldingList sell_holding_list() const;
  double long_cost_basis() const { return long_.avg_open_price; }
  double short_cost_basis() const { return short_.avg_open_price; }
  double long_transaction_cost() const { return long_.transaction_cost; }
  double short_transaction_cost() const { return short_.transaction_cost; }
  double transaction_cost() const;
  double prev_settle_price() const;
  double markup() const;

  // The contracts of today that a closing fill of `trade_amount` takes, in the order its
  // close takes the holdings: today's first for futures and bond futures, so the lesser
  // of the fill and today's holdings; for other kinds what the carried holding cannot
  // cover.
  int64_t cal_close_today_amount(int64_t trade_amount, ztquant::SIDE trade_side) const;
  // Today's contracts of the side that a fill of `trade_side` closes.
  int64_t get_close_today_amount(ztquant::SIDE trade_side) const;
  // Settled flag, the day's settle price, and the peak profit rate.
  void apply_settlement();
  // Books one fill and returns its cash change: minus the margin an open ties up, or the
  // margin a close releases plus its realised profit; fees are not part of it. A close
  // of more contracts than the closed side holds (of today's, for CLOSE_ONLY_TODAY), or
  // a quantity that is not a positive whole number, fails before anything changes.
  double apply_trade(const ztquant::AbstractTrade& trade);
  // Stores the data source's settle price of the day. A missing one (NaN) keeps the
  // last valid settle price, or takes the day's close when there has been none, and
  // warns.
  void update_settle_price();
  // The settle price while settled, else the board's last price; a contract that has no
  // price now is valued at its last settle price once it has one.
  double last_price() const;
  // The engine's calendar and trading date-times.
  host::Timestamp datetime() const;
  host::Timestamp date() const;
  void start_settlement() { is_settled_ = true; }
  void end_settlement() { is_settled_ = false; }
  // The roll to a new day: one carried holding per side at the settle price.
  void init_position_state();
  void update_trading_state() { is_trading_ = !is_trading_; }
  int64_t totalamt() const;
  int64_t todayamt() const;
  host::Number closeablemat() const;
  // The result rows: long then short, only sides that hold contracts.
  host::List output_json() const;
  host::List result_rows() const override { return output_json(); }

  // The holding lists and flags as they stand, for the account and its views.
  const HoldingList& buy_old_holdings() const { return long_.old_holdings; }
  const HoldingList& sell_old_holdings() const { return short_.old_holdings; }
  const HoldingList& buy_today_holdings() const { return long_.today_holdings; }
  const HoldingList& sell_today_holdings() const { return short_.today_holdings; }
  double settle_price() const { return settle_price_; }
  bool is_settled() const { return is_settled_; }
  bool is_trading() const { return is_trading_; }

 private:
  // The record of the position's instrument, looked up on each call: a LookupError when
  // the run knows no such instrument.
  model::InstrumentPtr instrument() const { return data::require_instrument(order_book_id_); }
  // One side's holdings and day figures; the stored record names them buy_ and sell_.
  struct Book {
    HoldingList old_holdings;  // at most one holding
    HoldingList today_holdings;
    double transaction_cost = 0.0;
    double realized_pnl = 0.0;
    double avg_open_price = 0.0;  // weighted by the quantity held

    int64_t old_quantity() const;
    int64_t today_quantity() const;
    int64_t amount() const { return old_quantity() + today_quantity(); }
    // Old holdings first, then today's, as the holding list orders them.
    template <class Visit>
    void each_holding(Visit&& visit) const {
      for (const Holding& holding : old_holdings) visit(holding);
      for (const Holding& holding : today_holdings) visit(holding);
    }
  };

  // What a fill carries, read once and checked.
  struct Fill {
    double price;
    int64_t quantity;
    ztquant::SIDE side;
    std::optional<ztquant::POSITION_EFFECT> effect;
    double transaction_cost;
  };

  // The engine facts that price the margins, read once per operation.
  struct MarginBasis {
    double multiplier;
    double long_rate;
    double short_rate;
  };

  static Fill read_fill(const ztquant::AbstractTrade& trade);
  // A fill closes the side opposite to its own: a buy closes short holdings.
  Book& book_closed_by(ztquant::SIDE side) { return side == ztquant::SIDE::BUY ? short_ : long_; }

  double open_holding(const Fill& fill);
  double close_holdings(const Fill& fill);
  // Futures and bond futures close today's holdings before the carried one.
  bool closes_today_first() const;
  // _close_today_holding: today's holdings only, oldest first.
  static double close_today_only(HoldingList& today, const Fill& fill, double multiplier);
  // _close_today_first: futures and bond futures.
  static double close_today_first(Book& book, const Fill& fill, double multiplier);
  // The rest of _close_holding: every other instrument kind.
  static double close_old_first(Book& book, const Fill& fill, double multiplier);
  // Takes the last holding of `list`, or the part of it that is still to close.
  static double take_last(HoldingList& list, int64_t& remaining, const Fill& fill, double multiplier);
  // _cal_realized_pnl
  static double realized_pnl_of(double cost_price, double trade_price, ztquant::SIDE side, int64_t consumed_quantity,
                                double multiplier);
  // _init_position
  void roll_to_new_day();
  // _margin_of: a fill's notional, before the margin rate.
  double notional_of(int64_t quantity, double price) const;

  MarginBasis margin_basis() const;
  double book_margin(const Book& book, double rate, double multiplier) const;
  double margin_at(const MarginBasis& basis) const;
  // _buy_holding_cost, _sell_holding_cost
  static double holding_cost(const Book& book, double multiplier);
  static HoldingList holding_list(const Book& book);
  double avg_holding_price(const Book& book) const;
  // The int 0 for no cost, as the stored peak and the text form keep it.
  host::Number profit_rate_number() const;
  host::Number open_order_quantity(ztquant::SIDE side, bool closing) const;
  double live_price() const;
  // The run's price board; a RuntimeError when the run has none.
  static const ztquant::AbstractPriceBoard& price_board();
  // Where a missing settle price leaves the position: the last settle price, else the
  // day's close, else the price at which its holdings show no profit together.
  double fallback_settle_price() const;
  host::Dict result_row(const Book& book, std::string_view direction, double pnl, double margin) const;

  Book long_;
  Book short_;
  double settle_price_ = 0.0;
  bool is_settled_ = false;
  bool is_trading_ = false;
  // The calendar time of the first fill: "positions_days" in the record.
  std::optional<host::Timestamp> first_fill_dt_;
  // Starts as the int 0; the record keeps its kind.
  host::Number max_profit_rate_ = 0;
};

}  // namespace corvanta::mod::stock::position_model

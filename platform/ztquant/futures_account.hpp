// The engine's futures account: cash, the margin its positions tie up and their holding
// profit; it books futures fills through the positions' cash changes, and at the day end
// settles, rolls and re-prices its positions without changing its total value.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "host/number.hpp"
#include "host/value.hpp"
#include "ztquant/account.hpp"
#include "ztquant/const.hpp"
#include "ztquant/model_registry.hpp"

namespace ztquant {

// What the futures account asks of a futures position model.
class FuturesPosition {
 public:
  virtual ~FuturesPosition() = default;
  virtual const BasePosition& base() const = 0;
  virtual int64_t long_quantity() const = 0;
  virtual int64_t short_quantity() const = 0;
  virtual host::Number closable_buy() const = 0;
  virtual host::Number closable_sell() const = 0;
  virtual int64_t close_today_part(int64_t quantity, SIDE side) const = 0;
  // Today's contracts of the side that a fill of `side` closes.
  virtual int64_t today_closable(SIDE side) const = 0;
  virtual double position_margin() const = 0;
  virtual double position_holding_pnl() const = 0;
  virtual double position_market_value() const = 0;
  virtual double position_transaction_cost() const = 0;
  // The fill's cash change: fees not included.
  virtual double book_trade(const AbstractTrade& trade) = 0;
  // apply_settlement, then the roll init_position_state. Gives the cash the day end
  // moves: the holding profit at the settle price that the roll takes out of the
  // holdings, less the margin the roll adds by re-pricing them. The position stays
  // settled, valued at the settle price, until start_trading_day.
  virtual double settle_and_roll() = 0;
  // end_settlement: the position follows the price board again.
  virtual void start_trading_day() = 0;
  virtual host::Value position_state() const = 0;
  virtual void restore_position_state(const host::Value& state) = 0;
};

template <class Ledger>
class FuturesPositionOf final : public Ledger, public FuturesPosition {
 public:
  explicit FuturesPositionOf(const std::string& order_book_id) : Ledger(order_book_id) {}

  const BasePosition& base() const override { return *this; }
  int64_t long_quantity() const override { return Ledger::long_amount(); }
  int64_t short_quantity() const override { return Ledger::short_amount(); }
  host::Number closable_buy() const override { return Ledger::closable_buy_quantity(); }
  host::Number closable_sell() const override { return Ledger::closable_sell_quantity(); }
  int64_t close_today_part(int64_t quantity, SIDE side) const override {
    return Ledger::cal_close_today_amount(quantity, side);
  }
  int64_t today_closable(SIDE side) const override { return Ledger::get_close_today_amount(side); }
  double position_margin() const override { return Ledger::margin(); }
  double position_holding_pnl() const override { return Ledger::holding_pnl(); }
  double position_market_value() const override { return Ledger::market_value(); }
  double position_transaction_cost() const override { return Ledger::transaction_cost(); }
  double book_trade(const AbstractTrade& trade) override { return Ledger::apply_trade(trade); }
  double settle_and_roll() override {
    const double margin_before = Ledger::margin();
    Ledger::apply_settlement();
    // While settled, the holdings are valued at the settle price.
    const double profit_at_settle = Ledger::holding_pnl();
    Ledger::init_position_state();
    return margin_before + profit_at_settle - Ledger::margin();
  }
  void start_trading_day() override { Ledger::end_settlement(); }
  host::Value position_state() const override { return Ledger::get_state(); }
  void restore_position_state(const host::Value& state) override { Ledger::set_state(state); }
};

using FuturesPositions = TypedPositions<FuturesPosition>;

template <class Ledger>
PositionModel futures_position_model() {
  return [] {
    return std::make_unique<FuturesPositions>([](const std::string& order_book_id) -> std::unique_ptr<FuturesPosition> {
      return std::make_unique<FuturesPositionOf<Ledger>>(order_book_id);
    });
  };
}

class FuturesAccount : public Account {
 public:
  FuturesAccount(double total_cash, std::unique_ptr<FuturesPositions> positions);

  static AccountModel model();

  // Cash plus the margin held plus the holding profit at the last prices.
  double total_value() const override;
  // The net notional of the positions.
  double market_value() const override;
  double transaction_cost() const override;
  double margin() const;
  double holding_pnl() const;
  const AccountPositions& positions() const override { return *positions_; }
  FuturesPositions& futures_positions() { return *positions_; }

  // A positive quantity buys, a negative one sells; each closes the other side's
  // closable holding first and opens with the rest. A target order trades the
  // difference to the net holding (long less short).
  std::vector<std::shared_ptr<AbstractOrder>> order(const std::string& order_book_id, double quantity,
                                                    const PriceStyle& style, bool target) override;

  // {"positions": {code: record}, "total_cash", "frozen_cash"}.
  host::Value get_state() const override;
  void set_state(const host::Value& state) override;

  DEFAULT_ACCOUNT_TYPE account_type() const override { return DEFAULT_ACCOUNT_TYPE::FUTURE; }
  std::optional<std::string> refuse_order(const EngineOrder& order, bool fills_next_day) const override;
  std::optional<std::string> refuse_fill(const EngineOrder& order, double price, host::Number quantity,
                                         const Fees& fees) const override;
  // The whole fill for CLOSE_ONLY_TODAY, else the contracts of today that the position's
  // close takes, in the order it takes its holdings (today's first for futures).
  host::Number close_today_amount(const EngineOrder& order, host::Number quantity) const override;

  // Settles and rolls every position: the day's holding profit at the settle price goes
  // into cash, and the margin follows the holdings to the settle price. Until the next
  // trading day starts the positions are valued at the settle price, so that the day's
  // records show the account as the settlement left it. Then the contracts de-listed by
  // the day leave the account (close_expired).
  void on_settlement(Event& event) override;
  // The positions follow the price board again.
  void before_trading(Event& event) override;

  // Futures orders hold no cash while open.
  void on_order_pending_new(const EngineOrder&) override {}
  void on_order_closed(const EngineOrder&) override {}
  void on_trade(const AbstractTrade& trade, const EngineOrder& order) override;

 protected:
  std::string_view class_name() const override { return "FuturesAccount"; }

 private:
  const FuturesPosition* find(const std::string& order_book_id) const;
  // A contract is listed up to and including its de-listing date, whose settlement, or
  // the first after it, is its last: there its holdings, just rolled to its last settle
  // price, are closed at that price. The roll has booked their gain; their margin comes
  // back to cash, and the position and its waiting orders go. The account's total value
  // stays what the settlement left it.
  void close_expired();
  // A closing fill of more contracts than the closed side holds now.
  std::optional<std::string> refuse_close_fill(const EngineOrder& order, host::Number quantity) const;

  std::unique_ptr<FuturesPositions> positions_;
};

}  // namespace ztquant

// The engine's simulation broker (the matcher) of backtests and paper runs: it turns a
// strategy's order into an order record, checks it, prices it from the current bar and
// the price board, fills it with a trade priced by the deciders and hands the fill to the
// account, publishing each step as an order or trade event once the account has booked
// it. Its events carry the order
// as "order" (EngineOrder), the account as "account" (AbstractAccount) and, on TRADE,
// the fill as "trade" (const AbstractTrade).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/number.hpp"
#include "host/value.hpp"
#include "ztquant/account.hpp"
#include "ztquant/broker.hpp"
#include "ztquant/events.hpp"
#include "ztquant/trading_model.hpp"

namespace ztquant {

class SimulationBroker : public Broker {
 public:
  // Where market orders fill: at the close of the bar they were placed in, or at the
  // open of the next bar.
  enum class Matching { CURRENT_BAR_CLOSE, NEXT_BAR_OPEN };

  SimulationBroker(std::shared_ptr<TradingModel> trading_model, Matching matching = Matching::CURRENT_BAR_CLOSE);

  // The configuration's mod.simulation.matching_type: "current_bar" (the default) or
  // "next_bar"; another text fails with a ValueError.
  static Matching matching_of(const host::Value& config);

  // Matches the open orders at each BAR and cancels the limit orders left at the
  // SETTLEMENT (market orders waiting for the next open stay).
  // Called once, before the accounts subscribe, so that the day's open orders are gone
  // before the accounts settle.
  void register_event();

  // Creates the order and takes it through creation and, where it can, its fill.
  OrderPtr submit_order(Account& account, const std::string& order_book_id, host::Number quantity, SIDE side,
                        const PriceStyle& style, std::optional<POSITION_EFFECT> position_effect) override;

  // The instrument's "margin_rate" field times the run's margin multiplier
  // (base.margin_multiplier, 1 when absent, read by register_event); the same for both
  // directions.
  double get_margin_rate(const std::string& order_book_id, std::string_view direction) const override;
  OpenOrderList get_open_orders(const std::string& order_book_id) const override;

  TradingModel& trading_model() { return *trading_model_; }

  std::vector<OrderPtr> withdraw_open_orders(Account& account, const std::string& order_book_id, SIDE side,
                                             const std::string& reason) override;
  void publish_cancelled(Account& account, const std::vector<OrderPtr>& orders) override;

  // Cancels every order still waiting when the run ends, market orders among them, and
  // publishes each cancellation: no order outlives the run without a final state.
  void end_run() override;

  // {"open_orders": [{"account": account type, "order": the order's record, "met_bar"}],
  // "before_trading_date": "YYYY-MM-DD" of the last before-trading it ran, or null}.
  bool has_state_conf() const override { return true; }
  std::string get_state_conf() const override;
  // Restores the waiting orders onto the accounts of the environment's portfolio, which
  // must hold each one named; the accounts' own states hold what the orders keep. Bytes
  // that do not restore leave the broker as it was.
  void set_state_conf(const std::string& state) override;
  // Against the last of the run's trading dates (base.trading_calendar), the one a paper
  // run's moment belongs to.
  std::optional<bool> is_running_before() const override;

 private:
  struct OpenOrder {
    OrderPtr order;
    Account* account;
    // Whether a bar has been matched against since the order was placed: the day's end
    // cancels only the limit orders that have had one, so that one matching at the next
    // open lives to meet it.
    bool met_bar = false;
  };

  // Whether a new order fills on the next trading day at the earliest: matching at the
  // next open in a run of daily bars, where the next bar is the next day's. The account
  // then counts what becomes its own to trade at that day's start (today's purchases,
  // sellable under T+1), and checks the fill again against what it has then.
  bool fills_next_day() const;
  // Why a new order cannot stand at all (the run has ended, the instrument is another
  // account's, or a quantity or a limit is no number above 0), or none.
  std::optional<std::string> refuse_terms(const EngineOrder& order, const Account& account) const;
  // The price the order deals at now, or a reason it cannot; none while a limit order
  // waits for the bar to cross its limit or a market order for the next open.
  struct Deal {
    std::optional<double> price;
    std::optional<std::string> refusal;
  };
  // `close_now`: the board's close, where the caller has just read it. `placed_now`: the
  // order is new, matched as it is placed, after the current bar has traded.
  Deal deal_of(const EngineOrder& order, bool at_open, std::optional<double> close_now, bool placed_now) const;
  // Fills the whole order, or rejects it; true when it no longer waits.
  bool match(const OrderPtr& order, Account& account, bool at_open, std::optional<double> close_now = std::nullopt,
             bool placed_now = false);
  void fill(const OrderPtr& order, Account& account, double price);
  void reject_open_order(const OrderPtr& order, Account& account, const std::string& reason);
  // Within a handler: rejects an order that the error being handled left open, naming it.
  void reject_failed(const OrderPtr& order, Account& account);
  void publish(EVENT type, EngineOrder& order, Account& account, const AbstractTrade* trade = nullptr);
  // Hands each waiting order to `step`, which answers whether it still waits. The orders
  // the pass has taken out and not ended are still listed as open, and can be withdrawn,
  // meanwhile; one ended before its turn is passed over.
  template <class Step>
  void pass_waiting(Step&& step);
  // The open orders a pass has taken out, not passed yet: those still open.
  template <class Visit>
  void for_each_passing(Visit&& visit) const;
  void match_open_orders();
  // Cancels a waiting order and gives back what it holds; cancel also tells it.
  void close_cancelled(const OpenOrder& open, const std::string& reason);
  void cancel(const OpenOrder& open, const std::string& reason);
  // The limit orders left at the day's end.
  void cancel_open_orders();

  std::shared_ptr<TradingModel> trading_model_;
  Matching matching_;
  // base.margin_multiplier, read once when the broker subscribes.
  double margin_multiplier_ = 1.0;
  // The time of the last BAR: an order placed at another time, before the bar or after
  // the day has settled, waits for the next bar rather than dealing on one that traded
  // before it.
  std::optional<host::Timestamp> bar_at_;
  std::vector<OpenOrder> open_orders_;
  // Set once the run's end has begun cancelling: an order placed after it (by a
  // listener of a cancellation) is refused, so that none outlives the run.
  bool run_ended_ = false;
  // The trading date whose before-trading ran last, and whether a saved state told it.
  std::optional<host::Timestamp> before_trading_date_;
  bool restored_ = false;
  // The orders the pass under way has taken out (null outside one), and the first one it
  // has not passed yet.
  std::vector<OpenOrder>* passing_ = nullptr;
  size_t passing_from_ = 0;
  // Events are reused, one per depth of nested publishing (a listener may place an
  // order), so that a fill allocates no event.
  std::vector<std::unique_ptr<Event>> events_;
  size_t depth_ = 0;
};

}  // namespace ztquant

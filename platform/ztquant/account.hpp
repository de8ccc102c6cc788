// The engine's base of the accounts of a run: cash and frozen cash, the positions of one
// position model, the order events and fills the matcher sends it, and its state record.
// The stock and futures accounts add their own cash rules and day end.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/number.hpp"
#include "host/value.hpp"
#include "ztquant/base_position.hpp"
#include "ztquant/const.hpp"
#include "ztquant/events.hpp"
#include "ztquant/instrument_port.hpp"
#include "ztquant/interfaces.hpp"
#include "ztquant/positions.hpp"
#include "ztquant/trading_model.hpp"

namespace ztquant {

// The positions container of one position model, seen as the portfolio reads it. `P`
// answers base() with the BasePosition it is.
template <class P>
class TypedPositions final : public AccountPositions {
 public:
  explicit TypedPositions(typename Positions<P>::Factory factory) : positions_(std::move(factory)) {}

  Positions<P>& typed() { return positions_; }
  const Positions<P>& typed() const { return positions_; }

  size_t size() const override { return positions_.size(); }
  bool contains(std::string_view order_book_id) const override { return positions_.contains(order_book_id); }
  std::vector<std::string> keys() const override { return positions_.keys(); }
  const BasePosition& at(std::string_view order_book_id) const override { return positions_.at(order_book_id).base(); }
  std::vector<std::pair<std::string, const BasePosition*>> items() const override {
    std::vector<std::pair<std::string, const BasePosition*>> pairs;
    pairs.reserve(positions_.size());
    for (const auto& item : positions_.items()) pairs.emplace_back(item.order_book_id, &item.position->base());
    return pairs;
  }

 private:
  Positions<P> positions_;
};

// The positions container a model made, as the account of that model takes it; a
// container of another model fails with a TypeError.
template <class P>
std::unique_ptr<TypedPositions<P>> typed_positions(std::unique_ptr<AccountPositions> positions) {
  auto* typed = dynamic_cast<TypedPositions<P>*>(positions.get());
  if (typed == nullptr) throw host::TypeError("the positions are not of this account's position model");
  positions.release();
  return std::unique_ptr<TypedPositions<P>>(typed);
}

// A position's record made fit for the portfolio's JSON record and back: a date-time
// travels as {"__datetime__": "2024-01-02 09:31:00"}, everything else as it is.
host::Value json_record(const host::Value& record);
host::Value record_from_json(const host::Value& record);

// The state records of an account's positions by code, fit for its JSON state. `P`
// answers position_state().
template <class P>
host::Dict position_records(const Positions<P>& positions) {
  host::Dict records;
  for (const auto& item : positions.items()) {
    records.set(item.order_book_id, json_record(item.position->position_state()));
  }
  return records;
}

// Restores the positions from the records of a state's "positions". Every record is read
// and tried first, each on a position apart; then `commit` restores the rest of the
// account, and only then are the positions set: a record that fails, or a commit that
// fails before it changes anything, leaves the account as it was. `P` answers
// restore_position_state().
template <class P, class Commit>
void restore_positions(Positions<P>& positions, const host::Value& records, Commit&& commit) {
  std::vector<std::pair<std::string, host::Value>> restored;
  for (const auto& [order_book_id, record] : records.as_dict()) {
    restored.emplace_back(order_book_id, record_from_json(record));
    positions.make_apart(order_book_id)->restore_position_state(restored.back().second);
  }
  commit();
  for (const auto& [order_book_id, record] : restored) {
    positions.get_or_create(order_book_id).restore_position_state(record);
  }
}

class Account : public AbstractAccount {
 public:
  explicit Account(double total_cash) : total_cash_(total_cash) {}

  // Subscribes the account to the settlement and the start of the trading day. Called
  // once by whoever makes the account. The matcher hands the account its own orders and
  // fills directly, before it publishes them.
  virtual void register_event();

  // `_total_cash`: all the account's cash, the frozen part included.
  double total_cash() const { return total_cash_; }
  double cash() const override { return total_cash_ - frozen_cash_; }
  double frozen_cash() const override { return frozen_cash_; }

  // The deciders that price this account's fills are those of its type.
  virtual DEFAULT_ACCOUNT_TYPE account_type() const = 0;

  // The matcher's questions. A reason when the order cannot be accepted as it stands
  // (checked before any event of it); when a fill at `price` with `fees` cannot be booked.
  // `fills_next_day`: the order cannot fill before the next trading day starts (it waits
  // for the next bar's open in a daily run), so that what becomes the account's to trade
  // at that start counts; its fill is checked again against what the account has then.
  virtual std::optional<std::string> refuse_order(const EngineOrder& order, bool fills_next_day) const = 0;
  virtual std::optional<std::string> refuse_fill(const EngineOrder& order, double price, host::Number quantity,
                                                 const Fees& fees) const = 0;
  // A reason when an order that was accepted and did not fill at once cannot wait, as
  // it holds more than the account can hold for it.
  virtual std::optional<std::string> refuse_to_wait(const EngineOrder& /*order*/) const { return std::nullopt; }
  // The part of a fill that closes holdings of the same trading day.
  virtual host::Number close_today_amount(const EngineOrder& order, host::Number quantity) const = 0;

  // `_on_settlement`, `_before_trading`: the day end and the start of a trading day.
  virtual void on_settlement(Event& event) = 0;
  virtual void before_trading(Event& event) = 0;

  // From the matcher: an order accepted at creation, which holds what it may need.
  virtual void on_order_pending_new(const EngineOrder& order) = 0;
  // An order cancelled, or rejected at matching: gives back what its unfilled part held.
  // An order rejected at creation never held anything and does not come here.
  virtual void on_order_closed(const EngineOrder& order) = 0;
  // A fill, already booked on its order.
  virtual void on_trade(const AbstractTrade& trade, const EngineOrder& order) = 0;

 protected:
  // The state members of the base: "total_cash" and "frozen_cash".
  host::Dict cash_state() const;
  void set_cash_state(const host::Value& state);

  // Cancels the account's waiting orders of an instrument on one side, with a reason.
  using Withdraw = std::function<void(const std::string& order_book_id, SIDE side, const std::string& reason)>;
  // Runs `work`, which cancels orders through the Withdraw it is given while it changes
  // the positions. The cancellations are told once `work` is done, so that no listener
  // runs while the positions change; a `work` that fails still has those made so far told.
  void withdrawing(const std::function<void(const Withdraw& withdraw)>& work);

  // Takes each instrument of `codes`, de-listed, out of the account: its waiting orders of
  // both sides are cancelled (they could never fill, and a sale's reserved shares would
  // outlive the position), then `retire` books what its holding leaves in cash and drops
  // its position, the cancellations told as `withdrawing` tells them.
  void retire_instruments(const std::vector<std::string>& codes,
                          const std::function<void(const std::string& order_book_id)>& retire);

  double total_cash_;
  double frozen_cash_ = 0.0;
};

// "needs N, A available": the cash a refused order needs and the cash there is, to the
// cent; both in full where the cent leaves them reading the same.
std::string cash_shortfall(double needed, double available);

}  // namespace ztquant

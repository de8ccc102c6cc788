// The engine's broker: where the accounts' orders go, and what the trading records ask of
// it (the margin rate of an instrument for one direction of a position, and the orders it
// holds open for an instrument). The simulation broker (the matcher) is one; a run of
// another kind installs its own.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/number.hpp"
#include "ztquant/abstract_order.hpp"
#include "ztquant/const.hpp"
#include "ztquant/interfaces.hpp"
#include "ztquant/trading_model.hpp"

namespace ztquant {

class Account;
class Environment;

using OpenOrderList = std::vector<std::shared_ptr<const AbstractOrder>>;

class Broker : public AbstractBroker {
 public:
  // `direction` is "long" or "short".
  virtual double get_margin_rate(const std::string& order_book_id, std::string_view direction) const = 0;
  // The open orders of the instrument, in the broker's order. Fails with a
  // NotImplementedError unless the broker keeps orders.
  virtual OpenOrderList get_open_orders(const std::string& order_book_id) const;

  // The order interface of the accounts.
  //
  // Takes an order of `account` for `quantity` of `order_book_id` and gives its record.
  // An order refused comes back final with the reason as its message; nothing of it is
  // booked.
  virtual OrderPtr submit_order(Account& account, const std::string& order_book_id, host::Number quantity, SIDE side,
                                const PriceStyle& style, std::optional<POSITION_EFFECT> position_effect) = 0;
  // Takes the account's waiting orders of `order_book_id` on `side` out and cancels them
  // with `reason`, giving back what they hold, and publishes nothing: publish_cancelled
  // does, once the caller has done what must come before any listener runs.
  virtual std::vector<OrderPtr> withdraw_open_orders(Account& account, const std::string& order_book_id, SIDE side,
                                                     const std::string& reason) = 0;
  // Tells every listener of each cancellation; a listener's first error goes on after.
  virtual void publish_cancelled(Account& account, const std::vector<OrderPtr>& orders) = 0;
};

// The broker installed in `env`, or null when the run has none of this kind.
Broker* broker_of(const Environment& env);
// The current run's broker; fails with a RuntimeError when no run exists or the run has
// no broker of this kind.
Broker& current_broker();

}  // namespace ztquant

// The engine's broker as the trading records ask it: the margin rate of an instrument
// for one direction of a position, and the orders it holds open for an instrument.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ztquant/abstract_order.hpp"
#include "ztquant/interfaces.hpp"

namespace ztquant {

using OpenOrderList = std::vector<std::shared_ptr<const AbstractOrder>>;

class Broker : public AbstractBroker {
 public:
  // `direction` is "long" or "short".
  virtual double get_margin_rate(const std::string& order_book_id, std::string_view direction) const = 0;
  // The open orders of the instrument, in the broker's order. Fails with a
  // NotImplementedError unless the broker keeps orders.
  virtual OpenOrderList get_open_orders(const std::string& order_book_id) const;
};

// The current run's broker; fails with a RuntimeError when no run exists or the run has
// no broker of this kind.
Broker& current_broker();

}  // namespace ztquant

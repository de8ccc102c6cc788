// The engine's broker as the trading records ask it: the margin rate of an instrument
// for one direction of a position.
#pragma once

#include <string>
#include <string_view>

#include "ztquant/interfaces.hpp"

namespace ztquant {

class Broker : public AbstractBroker {
 public:
  // `direction` is "long" or "short".
  virtual double get_margin_rate(const std::string& order_book_id, std::string_view direction) const = 0;
};

// The current run's broker; fails with a RuntimeError when no run exists or the run has
// no broker of this kind.
Broker& current_broker();

}  // namespace ztquant

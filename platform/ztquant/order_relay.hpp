// The engine's side of a real-time run's order relay: what the environment holds as
// `_dealrelay`, made by the factory the program registers, so that the engine's real-time
// mod and the strategy API reach a relay whose class lives above the engine.
#pragma once

#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "host/value.hpp"

namespace ztquant {

class AbstractPortfolio;

// One order of the strategy as the real-time mod relays it.
struct RelayedOrder {
  std::string order_book_id;
  // Signed: a negative quantity sells.
  double quantity = 0;
  // The limit of a limit order; none for a market order.
  std::optional<double> price;
  // Futures only, from the order's position effect: "0" open, "1" close, "3" close today,
  // so that a strategy's close closes a real position instead of opening the other side.
  std::optional<std::string> comb_offset_flag;
};

class OrderRelay {
 public:
  virtual ~OrderRelay() = default;
  // Whether a trading API is bound (the relay's `trade_api` is not None).
  virtual bool has_trade_api() const = 0;
  virtual bool signal_mode() const = 0;
  // Whether every bound account takes orders; the stock and margin accounts do not.
  virtual bool takes_orders() const = 0;
  // Sends the order to the bound account, or to each of a list; their result.
  virtual host::Value relay_order(const RelayedOrder& order) = 0;
  // Copies the bound account's cash and stock positions into the portfolio's stock
  // account and gives the same portfolio back.
  virtual AbstractPortfolio& sync_to_portfolio(AbstractPortfolio& portfolio) = 0;
};

// The trading API a run binds, carried beside its configuration and never inside it: a
// live object has no place in a value a configuration dump could write. Its type is the
// relay factory's to know; empty binds nothing.
using TradeApiSlot = std::any;

// Makes the relay of a run from its bound trading API and its signal mode.
using OrderRelayFactory = std::function<std::shared_ptr<OrderRelay>(const TradeApiSlot& trade_api, bool signal_mode)>;

// The program registers its factory before any real-time run; a later one replaces it.
void set_order_relay_factory(OrderRelayFactory factory);
// The registered factory; empty while none is.
const OrderRelayFactory& order_relay_factory();

}  // namespace ztquant

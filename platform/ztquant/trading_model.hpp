// The engine's door to the trading model a run installs: the order and trade records it
// makes and the fees its deciders charge. The matcher and the accounts reach the system's
// records only through these interfaces, which the run fills with its own classes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "host/number.hpp"
#include "ztquant/abstract_order.hpp"
#include "ztquant/abstract_trade.hpp"
#include "ztquant/const.hpp"
#include "ztquant/interfaces.hpp"

namespace ztquant {

// An order as the matcher moves it through its states; the system's order record
// implements it, with the types its own fields have.
class EngineOrder : public AbstractOrder {
 public:
  virtual int64_t order_id() const = 0;
  // Empty only on a record that was made empty and not yet restored.
  virtual std::optional<ORDER_TYPE> type() const = 0;
  // The limit of a limit order; the price the order was frozen at for a market order.
  virtual host::Number frozen_price() const = 0;
  virtual std::optional<ORDER_STATUS> status() const = 0;
  virtual bool is_final() const = 0;
  virtual const std::string& message() const = 0;
  virtual void active() = 0;
  virtual void fill(const AbstractTrade& trade) = 0;
  virtual void mark_rejected(const std::string& reason) = 0;
  virtual void mark_cancelled(const std::string& reason) = 0;
  // The order's stored record, from which TradingModel::restore_order makes it again; an
  // AttributeError for an order that keeps none.
  virtual host::Value get_state() const { throw host::no_attribute("Order", "get_state"); }
};

using OrderPtr = std::shared_ptr<EngineOrder>;
using TradePtr = std::shared_ptr<const AbstractTrade>;

struct Fees {
  double commission = 0.0;
  double tax = 0.0;
  double total() const { return commission + tax; }
};

class TradingModel {
 public:
  virtual ~TradingModel() = default;
  // A new order in state PENDING_NEW; a market order is frozen at `market_price`.
  virtual OrderPtr create_order(const std::string& order_book_id, host::Number quantity, SIDE side,
                                const PriceStyle& style, std::optional<POSITION_EFFECT> position_effect,
                                double market_price) = 0;
  // What the deciders of `account_type` charge for a fill of `order`, before any trade
  // id is drawn.
  virtual Fees fees(DEFAULT_ACCOUNT_TYPE account_type, const EngineOrder& order, double price, host::Number quantity,
                    host::Number close_today_amount) = 0;
  // The fill's trade record, with its own trade id and the given fees.
  virtual TradePtr create_trade(const EngineOrder& order, double price, host::Number quantity,
                                host::Number close_today_amount, const Fees& fees) = 0;
  // An order made again from its get_state record, as a resumed run finds it waiting; an
  // AttributeError for a model that restores none.
  virtual OrderPtr restore_order(const host::Value& /*state*/) {
    throw host::no_attribute("TradingModel", "restore_order");
  }
};

}  // namespace ztquant

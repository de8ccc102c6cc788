// The order record that carries one order of one instrument through its states in a run,
// with its stored form, and the price styles that decide at creation whether an order
// is a market or a limit order.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "corvanta/mod/stock/utils/const.hpp"
#include "host/number.hpp"
#include "host/timestamp.hpp"
#include "host/value.hpp"
#include "ztquant/abstract_trade.hpp"
#include "ztquant/const.hpp"
#include "ztquant/repr.hpp"
#include "ztquant/trading_model.hpp"

namespace corvanta::mod::stock {

class OrderStyle {
 public:
  virtual ~OrderStyle() = default;
  // Only the derived styles price an order: here it fails with a NotImplementedError.
  virtual std::optional<double> get_limit_price() const;
  // The host runtime's default text form of an object.
  virtual std::string repr() const;
};

class MarketOrder : public OrderStyle {
 public:
  std::optional<double> get_limit_price() const override { return std::nullopt; }
  // The text form of ORDER_TYPE.MARKET.
  std::string repr() const override;
};

class LimitOrder : public OrderStyle {
 public:
  // Takes a number or a numeric text, converted as the host runtime's float() does.
  explicit LimitOrder(const host::Value& limit_price);

  // Final, so that a limit style always has a limit to freeze.
  std::optional<double> get_limit_price() const final { return limit_price; }
  // The text form of ORDER_TYPE.LIMIT; the limit does not show.
  std::string repr() const override;

  double limit_price;
};

using StylePtr = std::shared_ptr<const OrderStyle>;
// What a caller may give as an order's price: a number (None for none) or a style.
using PriceOrStyle = std::variant<host::Value, StylePtr>;

// The one style of a new order: a given style wins over any price; a price alone makes
// a limit style unless it is itself a style; neither makes a market style.
StylePtr cal_style(const PriceOrStyle& price, StylePtr style);

// Strategies, the text form and the property map know several fields by other names:
// "amount" for the quantity, "symbol" for the order_book_id, "order_type" for the side,
// "filled_amount" for the filled quantity, "created" and "datetime" for the calendar and
// trading times. The matcher moves the record itself, through the engine's interface.
class Order : public ztquant::EngineOrder, public ztquant::PropertySource {
 public:
  using POSITION_EFFECT = utils::POSITION_EFFECT;

  // An empty order, to be filled by set_state.
  Order() = default;

  // The next id of the one order id sequence of the process.
  static int64_t order_id_gen();
  // A new order in the current run's environment. A LimitOrder style (or one derived
  // from it) makes a limit order frozen at its limit price; any other style, or none,
  // a market order. Costs and the average price start as the int 0.
  static Order from_create(std::string order_book_id, host::Number quantity, ztquant::SIDE side,
                           const OrderStyle* style, std::optional<POSITION_EFFECT> position_effect);

  int64_t order_id() const override { return order_id_; }
  const std::optional<std::string>& secondary_order_id() const { return secondary_order_id_; }
  // The calendar time of creation.
  host::Timestamp calendar_dt() const { return calendar_dt_; }
  // The trading time of creation, then of the latest fill.
  host::Timestamp trading_dt() const { return trading_dt_; }
  host::Number quantity() const override { return quantity_; }
  host::Number unfilled_quantity() const override { return quantity_ - filled_quantity_; }
  const std::string& order_book_id() const override { return order_book_id_; }
  std::optional<ztquant::SIDE> side() const override { return side_; }
  // The position effect.
  std::optional<POSITION_EFFECT> offset_flag() const override { return position_effect_; }
  const std::string& message() const override { return message_; }
  host::Number filled_quantity() const { return filled_quantity_; }
  std::optional<ztquant::ORDER_STATUS> status() const override { return status_; }
  // The int 0 for a market order, else the frozen price.
  host::Number limit_price() const;
  std::optional<ztquant::ORDER_TYPE> type() const override { return type_; }
  host::Number avg_price() const { return avg_price_; }
  host::Number transaction_cost() const { return transaction_cost_; }
  host::Number frozen_price() const override { return frozen_price_; }

  // Final unless PENDING_NEW, ACTIVE or PENDING_CANCEL.
  bool is_final() const override;
  bool is_active() const { return status_ == ztquant::ORDER_STATUS::ACTIVE; }

  void active() override { status_ = ztquant::ORDER_STATUS::ACTIVE; }
  void set_pending_cancel();
  // Books one fill, whatever the status. A quantity that is NaN, infinite or negative
  // fails with a ValueError, an over-fill with an error without a message, and a first
  // fill of nothing with a ZeroDivisionError; each leaves the order as it was.
  void fill(const ztquant::AbstractTrade& trade) override;
  // On an open order only: keeps the reason, and always warns the user with it.
  void mark_rejected(const std::string& reject_reason) override;
  // On an open order only: keeps the reason, and warns the user with it when asked.
  void mark_cancelled(const std::string& cancelled_reason, bool user_warn);
  void mark_cancelled(const std::string& cancelled_reason) override { mark_cancelled(cancelled_reason, true); }
  void set_frozen_price(host::Number value) { frozen_price_ = value; }
  // Keeps the id's text form, so that a numeric broker id reads back as text.
  void set_secondary_order_id(const host::Value& secondary_order_id);

  // The stored record of 15 keys; enumeration members by name, numbers of the kind they
  // hold. An order without a side, status or type has none and fails with an
  // AttributeError.
  host::Value get_state() const override;
  // Restores every field from a stored record. A missing key (only "secondary_order_id"
  // may be absent), a member name its enumeration lacks or a value of the wrong type
  // fails before any field changes.
  void set_state(const host::Value& d);

  host::Dict simple_object() const { return ztquant::properties(*this); }
  // "Order({'order_id': 1, 'symbol': '000001.SZ', ...})".
  std::string repr() const;

  std::string_view class_name() const override { return "Order"; }
  host::Dict property_values() const override;

 private:
  host::Number filled_after(host::Number fill_quantity) const;

  int64_t order_id_ = 0;
  std::optional<std::string> secondary_order_id_;
  host::Timestamp calendar_dt_;
  host::Timestamp trading_dt_;
  host::Number quantity_;
  std::string order_book_id_;
  std::optional<ztquant::SIDE> side_;
  std::optional<POSITION_EFFECT> position_effect_;
  std::string message_;
  host::Number filled_quantity_;
  std::optional<ztquant::ORDER_STATUS> status_;
  host::Number frozen_price_;
  std::optional<ztquant::ORDER_TYPE> type_;
  host::Number avg_price_;
  host::Number transaction_cost_;
};

}  // namespace corvanta::mod::stock

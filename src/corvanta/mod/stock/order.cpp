/*
 * Takes an order from creation through its fills to a final status, and turns it into stored and
 * printable forms. cal_style reduces a price or a style to one style, from which from_create sets
 * the type and the frozen price. fill then moves quantity, average price and cost together,
 * working out the new values before it stores them. Rejecting and cancelling act only while
 * is_final is false, whereas fill does not look at the status. get_state and set_state share their
 * keys and member names, so a change to one needs the same change in the other.
 */
#include "corvanta/mod/stock/order.hpp"

#include <fmt/format.h>

#include <cmath>

#include "host/enum_names.hpp"
#include "host/error.hpp"
#include "host/pyformat.hpp"
#include "ztquant/environment.hpp"
#include "ztquant/id_gen.hpp"
#include "ztquant/logger.hpp"

namespace corvanta::mod::stock {
namespace {

using ztquant::member_name;
using ztquant::member_name_or_none;
using ztquant::member_or_none;
using ztquant::ORDER_STATUS;
using ztquant::ORDER_TYPE;
using ztquant::SIDE;

template <class E>
std::string repr_or_none(const std::optional<E>& member) {
  return member ? ztquant::enum_repr(*member) : "None";
}

host::Value secondary_id_value(const std::optional<std::string>& secondary_order_id) {
  return secondary_order_id ? host::Value(*secondary_order_id) : host::Value(host::None);
}

// The inverse of secondary_id_value: None becomes an empty optional, and other values must be
// text.
std::optional<std::string> secondary_id_of(const host::Value& value) {
  if (value.is_none()) return std::nullopt;
  return value.as_str();
}

// NaN slips past the over-fill comparison, and a negative quantity unfills an order that
// stays FILLED; no order has an infinite quantity to fill either.
void check_fill_quantity(host::Number quantity) {
  const double value = quantity.to_double();
  // A quantity of 0 passes here; fill refuses it only while nothing has been filled yet.
  if (std::isfinite(value) && value >= 0) return;
  throw host::ValueError("cannot fill an order with a quantity of {}", quantity.py_repr());
}

}  // namespace

std::optional<double> OrderStyle::get_limit_price() const { throw host::NotImplementedError(""); }

std::string OrderStyle::repr() const {
  return fmt::format("<corvanta.mod.stock.order.OrderStyle object at {}>", static_cast<const void*>(this));
}

std::string MarketOrder::repr() const { return ztquant::enum_repr(ORDER_TYPE::MARKET); }

LimitOrder::LimitOrder(const host::Value& limit_price) : limit_price(host::py_float(limit_price)) {}

std::string LimitOrder::repr() const { return ztquant::enum_repr(ORDER_TYPE::LIMIT); }

StylePtr cal_style(const PriceOrStyle& price, StylePtr style) {
  if (style) return style;
  // A null style given as the price counts as no price and makes a market order.
  if (const auto* price_style = std::get_if<StylePtr>(&price)) {
    return *price_style ? *price_style : std::make_shared<MarketOrder>();
  }
  const auto& price_value = std::get<host::Value>(price);
  // Only None means no price: a price of 0 goes on and makes a limit order at 0.0.
  if (price_value.is_none()) return std::make_shared<MarketOrder>();
  return std::make_shared<LimitOrder>(price_value);
}

int64_t Order::order_id_gen() { return ztquant::next_record_id<Order>(); }

Order Order::from_create(std::string order_book_id, host::Number quantity, SIDE side, const OrderStyle* style,
                         std::optional<POSITION_EFFECT> position_effect) {
  const ztquant::Environment& env = ztquant::Environment::get_instance();
  Order order;
  order.order_id_ = order_id_gen();
  order.calendar_dt_ = env.calendar_dt;
  order.trading_dt_ = env.trading_dt;
  order.quantity_ = quantity;
  order.order_book_id_ = std::move(order_book_id);
  order.side_ = side;
  order.position_effect_ = position_effect;
  order.message_ = "";
  order.filled_quantity_ = 0;
  order.status_ = ORDER_STATUS::PENDING_NEW;
  // The cast of a null style is null too, so an order without a style takes the market branch with
  // no check of its own.
  if (dynamic_cast<const LimitOrder*>(style) != nullptr) {
    order.frozen_price_ = *style->get_limit_price();
    order.type_ = ORDER_TYPE::LIMIT;
  } else {
    // A float here, while limit_price() answers the int 0 for the same order, so the two can
    // differ in kind when stored or printed.
    order.frozen_price_ = 0.0;
    order.type_ = ORDER_TYPE::MARKET;
  }
  order.avg_price_ = 0;
  order.transaction_cost_ = 0;
  return order;
}

// Tests the type and not the price, because set_frozen_price can give a market order a frozen
// price that must not show as a limit. An order without a type answers its frozen price.
host::Number Order::limit_price() const { return type_ == ORDER_TYPE::MARKET ? host::Number(0) : frozen_price_; }

// An empty status differs from all three members, so an order without a status counts as final and
// can be neither cancelled nor rejected.
bool Order::is_final() const {
  return status_ != ORDER_STATUS::PENDING_NEW && status_ != ORDER_STATUS::ACTIVE &&
         status_ != ORDER_STATUS::PENDING_CANCEL;
}

void Order::set_pending_cancel() {
  if (!is_final()) status_ = ORDER_STATUS::PENDING_CANCEL;
}

// Returns the new filled total without storing it, so that fill can refuse a trade before it
// changes a field. With a quantity of 100 and 60 filled, a fill of 40 gives 100 and one of 41
// throws.
host::Number Order::filled_after(host::Number fill_quantity) const {
  // The host runtime's ints have no bound: a sum past 64 bits is past any ordered
  // quantity held as an int, so it is an over-fill rather than an overflow.
  int64_t int_sum = 0;
  // The overflow test applies only to two ints; with a float on either side the plain addition
  // below does the work.
  if (filled_quantity_.is_int() && fill_quantity.is_int() &&
      __builtin_add_overflow(filled_quantity_.as_int(), fill_quantity.as_int(), &int_sum)) {
    throw host::Exception("");
  }
  host::Number filled = filled_quantity_ + fill_quantity;
  if (filled > quantity_) throw host::Exception("");
  return filled;
}

// The average is weighted by quantity: 100 at 10.0 and then 300 at 12.0 give (1000 + 3600) / 400 =
// 11.5.
void Order::fill(const ztquant::AbstractTrade& trade) {
  const host::Number quantity = trade.last_quantity();
  check_fill_quantity(quantity);
  const host::Number filled = filled_after(quantity);
  // Reached when both the earlier total and this quantity are 0. A zero fill after a real one
  // passes: it moves no quantity but still books its cost and time.
  if (filled == 0) throw host::ZeroDivisionError("float division by zero");
  // Real division, the fill quantities weighing the prices.
  const double average =
      (avg_price_.to_double() * filled_quantity_.to_double() + trade.last_price() * quantity.to_double()) /
      filled.to_double();
  // Commission and tax are added to each other first; grouping the sum differently can change the
  // last digits of a float cost.
  const host::Number cost = transaction_cost_ + (trade.commission() + trade.tax());
  // The fields change only from here on. The average above weighs the old price by the old filled
  // quantity, so these assignments must stay below it.
  trading_dt_ = trade.trading_datetime();
  avg_price_ = average;
  transaction_cost_ = cost;
  filled_quantity_ = filled;
  // Reads the filled quantity just stored, so it must come last. A partial fill leaves the status
  // as it was, PENDING_NEW included.
  if (unfilled_quantity() == 0) status_ = ORDER_STATUS::FILLED;
}

void Order::mark_rejected(const std::string& reject_reason) {
  // The first final status wins: rejecting a filled or cancelled order changes neither message nor
  // status and logs nothing.
  if (is_final()) return;
  message_ = reject_reason;
  status_ = ORDER_STATUS::REJECTED;
  ztquant::user_system_log().warn(reject_reason);
}

void Order::mark_cancelled(const std::string& cancelled_reason, bool user_warn) {
  // PENDING_CANCEL is not final, so an order waiting for its cancellation passes this test.
  if (is_final()) return;
  message_ = cancelled_reason;
  status_ = ORDER_STATUS::CANCELLED;
  if (user_warn) ztquant::user_system_log().warn(cancelled_reason);
}

void Order::set_secondary_order_id(const host::Value& secondary_order_id) {
  secondary_order_id_ = secondary_order_id.py_str();
}

host::Value Order::get_state() const {
  host::Dict state;
  state.set("order_id", order_id_);
  state.set("secondary_order_id", secondary_id_value(secondary_order_id_));
  state.set("calendar_dt", calendar_dt_);
  state.set("trading_dt", trading_dt_);
  state.set("order_book_id", order_book_id_);
  state.set("quantity", quantity_.to_value());
  state.set("side", member_name(side_));
  state.set("position_effect", member_name_or_none(position_effect_));
  state.set("message", message_);
  state.set("filled_quantity", filled_quantity_.to_value());
  state.set("status", member_name(status_));
  state.set("frozen_price", frozen_price_.to_value());
  state.set("type", member_name(type_));
  state.set("transaction_cost", transaction_cost_.to_value());
  state.set("avg_price", avg_price_.to_value());
  return state;
}

void Order::set_state(const host::Value& d) {
  // Read into a fresh order, so that a bad record changes no field.
  Order restored;
  restored.order_id_ = d.at("order_id").as_int();
  // A record without the key keeps the id this order already has, while a key holding None clears
  // it.
  restored.secondary_order_id_ = secondary_order_id_;
  if (const host::Value* secondary = d.as_dict().find("secondary_order_id")) {
    restored.secondary_order_id_ = secondary_id_of(*secondary);
  }
  restored.calendar_dt_ = d.at("calendar_dt").as_datetime();
  restored.trading_dt_ = d.at("trading_dt").as_datetime();
  restored.order_book_id_ = d.at("order_book_id").as_str();
  restored.quantity_ = host::Number::from_value(d.at("quantity"));
  restored.side_ = host::enum_from_name<SIDE>(d.at("side").as_str());
  restored.position_effect_ = member_or_none<POSITION_EFFECT>(d.at("position_effect"));
  restored.message_ = d.at("message").as_str();
  restored.filled_quantity_ = host::Number::from_value(d.at("filled_quantity"));
  restored.status_ = host::enum_from_name<ORDER_STATUS>(d.at("status").as_str());
  restored.frozen_price_ = host::Number::from_value(d.at("frozen_price"));
  restored.type_ = host::enum_from_name<ORDER_TYPE>(d.at("type").as_str());
  restored.transaction_cost_ = host::Number::from_value(d.at("transaction_cost"));
  restored.avg_price_ = host::Number::from_value(d.at("avg_price"));
  *this = std::move(restored);
}

std::string Order::repr() const {
  // Any side but SELL, an unset one included, prints as 'LONG'. This text goes under 'order_type';
  // the market or limit type goes under 'type'.
  std::string side_text = side_ == SIDE::SELL ? "'SHORT'" : "'LONG'";
  // Doubled braces print as single ones. The arguments fill the places by position, so a new key
  // needs its argument at the same place in the list.
  return fmt::format(
      "Order({{'order_id': {}, 'symbol': {}, 'created': {}, 'order_type': {}, 'limit_price': {}, 'amount': {}, "
      "'filled_amount': {}, 'type': {}, 'transaction_cost': {}, 'avg_price': {}, 'status': {}, 'datetime': {}, "
      "'offset_flag': {}}})",
      order_id_, host::py_repr_str(order_book_id_), calendar_dt_.py_repr(), side_text, limit_price().py_repr(),
      quantity_.py_repr(), filled_quantity_.py_repr(), repr_or_none(type_), transaction_cost_.py_repr(),
      avg_price_.py_repr(), repr_or_none(status_), trading_dt_.py_repr(),
      member_name_or_none(position_effect_).py_repr());
}

// Side, status and type use the _or_none form, so an order lacking them can still be shown, where
// get_state fails. Values listed under two names must be changed in both entries.
host::Dict Order::property_values() const {
  return host::Dict{
      {"order_id", order_id_},
      {"secondary_order_id", secondary_id_value(secondary_order_id_)},
      {"datetime", trading_dt_},
      {"created", calendar_dt_},
      {"amount", quantity_.to_value()},
      {"quantity", quantity_.to_value()},
      {"unfilled_quantity", unfilled_quantity().to_value()},
      {"symbol", order_book_id_},
      {"order_book_id", order_book_id_},
      {"order_type", member_name_or_none(side_)},
      {"side", member_name_or_none(side_)},
      {"offset_flag", member_name_or_none(position_effect_)},
      {"message", message_},
      {"filled_amount", filled_quantity_.to_value()},
      {"filled_quantity", filled_quantity_.to_value()},
      {"status", member_name_or_none(status_)},
      {"limit_price", limit_price().to_value()},
      {"type", member_name_or_none(type_)},
      {"avg_price", avg_price_.to_value()},
      {"transaction_cost", transaction_cost_.to_value()},
      {"frozen_price", frozen_price_.to_value()},
  };
}

}  // namespace corvanta::mod::stock

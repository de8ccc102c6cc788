#include "corvanta/mod/stock/order.hpp"

#include <fmt/format.h>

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

// Every field of a stored record, read and checked before the order takes any of them.
struct OrderFields {
  int64_t order_id;
  std::optional<std::optional<std::string>> secondary_order_id;
  host::Timestamp calendar_dt;
  host::Timestamp trading_dt;
  std::string order_book_id;
  host::Number quantity;
  SIDE side;
  std::optional<utils::POSITION_EFFECT> position_effect;
  std::string message;
  host::Number filled_quantity;
  ORDER_STATUS status;
  double frozen_price;
  ORDER_TYPE type;
  double transaction_cost;
  double avg_price;
};

std::optional<std::string> secondary_id_of(const host::Value& value) {
  if (value.is_none()) return std::nullopt;
  return value.as_str();
}

OrderFields read_record(const host::Value& d) {
  OrderFields f;
  f.order_id = d.at("order_id").as_int();
  if (const host::Value* secondary = d.as_dict().find("secondary_order_id")) {
    f.secondary_order_id = secondary_id_of(*secondary);
  }
  f.calendar_dt = d.at("calendar_dt").as_datetime();
  f.trading_dt = d.at("trading_dt").as_datetime();
  f.order_book_id = d.at("order_book_id").as_str();
  f.quantity = host::Number::from_value(d.at("quantity"));
  f.side = host::enum_from_name<SIDE>(d.at("side").as_str());
  f.position_effect = member_or_none<utils::POSITION_EFFECT>(d.at("position_effect"));
  f.message = d.at("message").as_str();
  f.filled_quantity = host::Number::from_value(d.at("filled_quantity"));
  f.status = host::enum_from_name<ORDER_STATUS>(d.at("status").as_str());
  f.frozen_price = host::Number::real_of(d.at("frozen_price"));
  f.type = host::enum_from_name<ORDER_TYPE>(d.at("type").as_str());
  f.transaction_cost = host::Number::real_of(d.at("transaction_cost"));
  f.avg_price = host::Number::real_of(d.at("avg_price"));
  return f;
}

}  // namespace

std::optional<double> OrderStyle::get_limit_price() const {
  throw host::Error(host::ErrorKind::NotImplementedError, "");
}

std::string OrderStyle::repr() const {
  return fmt::format("<corvanta.mod.stock.order.OrderStyle object at {}>", static_cast<const void*>(this));
}

std::string MarketOrder::repr() const { return ztquant::enum_repr(ORDER_TYPE::MARKET); }

LimitOrder::LimitOrder(const host::Value& limit_price) : limit_price(host::py_float(limit_price)) {}

std::string LimitOrder::repr() const { return ztquant::enum_repr(ORDER_TYPE::LIMIT); }

StylePtr cal_style(const PriceOrStyle& price, StylePtr style) {
  if (style) return style;
  if (const auto* price_style = std::get_if<StylePtr>(&price)) {
    return *price_style ? *price_style : std::make_shared<MarketOrder>();
  }
  const auto& price_value = std::get<host::Value>(price);
  if (price_value.is_none()) return std::make_shared<MarketOrder>();
  return std::make_shared<LimitOrder>(price_value);
}

int64_t Order::order_id_gen() {
  // Made on the first draw of the process; the engine's sequences never run dry.
  static ztquant::IdGen sequence = ztquant::id_gen();
  return sequence.next();
}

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
  if (dynamic_cast<const LimitOrder*>(style) != nullptr) {
    order.frozen_price_ = *style->get_limit_price();
    order.type_ = ORDER_TYPE::LIMIT;
  } else {
    order.frozen_price_ = 0.0;
    order.type_ = ORDER_TYPE::MARKET;
  }
  return order;
}

host::Number Order::limit_price() const {
  return type_ == ORDER_TYPE::MARKET ? host::Number(0) : host::Number(frozen_price_);
}

bool Order::is_final() const {
  return status_ != ORDER_STATUS::PENDING_NEW && status_ != ORDER_STATUS::ACTIVE &&
         status_ != ORDER_STATUS::PENDING_CANCEL;
}

void Order::set_pending_cancel() {
  if (!is_final()) status_ = ORDER_STATUS::PENDING_CANCEL;
}

void Order::fill(const ztquant::AbstractTrade& trade) {
  host::Number quantity = trade.last_quantity();
  host::Number filled = filled_quantity_ + quantity;
  if (filled > quantity_) throw host::Error(host::ErrorKind::Exception, "");
  if (filled == 0) throw host::Error(host::ErrorKind::ZeroDivisionError, "float division by zero");
  trading_dt_ = trade.trading_datetime();
  avg_price_ =
      (avg_price_ * filled_quantity_.to_double() + trade.last_price() * quantity.to_double()) / filled.to_double();
  transaction_cost_ += trade.commission() + trade.tax();
  filled_quantity_ = filled;
  if (unfilled_quantity() == 0) status_ = ORDER_STATUS::FILLED;
}

void Order::mark_rejected(const std::string& reject_reason) {
  if (is_final()) return;
  message_ = reject_reason;
  status_ = ORDER_STATUS::REJECTED;
  ztquant::user_system_log().warn(reject_reason);
}

void Order::mark_cancelled(const std::string& cancelled_reason, bool user_warn) {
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
  state.set("secondary_order_id", secondary_order_id_ ? host::Value(*secondary_order_id_) : host::Value(host::None));
  state.set("calendar_dt", calendar_dt_);
  state.set("trading_dt", trading_dt_);
  state.set("order_book_id", order_book_id_);
  state.set("quantity", quantity_.to_value());
  state.set("side", member_name(side_));
  state.set("position_effect", member_name_or_none(position_effect_));
  state.set("message", message_);
  state.set("filled_quantity", filled_quantity_.to_value());
  state.set("status", member_name(status_));
  state.set("frozen_price", frozen_price_);
  state.set("type", member_name(type_));
  state.set("transaction_cost", transaction_cost_);
  state.set("avg_price", avg_price_);
  return state;
}

void Order::set_state(const host::Value& d) {
  OrderFields f = read_record(d);
  order_id_ = f.order_id;
  if (f.secondary_order_id) secondary_order_id_ = *f.secondary_order_id;
  calendar_dt_ = f.calendar_dt;
  trading_dt_ = f.trading_dt;
  order_book_id_ = std::move(f.order_book_id);
  quantity_ = f.quantity;
  side_ = f.side;
  position_effect_ = f.position_effect;
  message_ = std::move(f.message);
  filled_quantity_ = f.filled_quantity;
  status_ = f.status;
  frozen_price_ = f.frozen_price;
  type_ = f.type;
  transaction_cost_ = f.transaction_cost;
  avg_price_ = f.avg_price;
}

std::string Order::repr() const {
  std::string side_text = side_ == SIDE::SELL ? "'SHORT'" : "'LONG'";
  return fmt::format(
      "Order({{'order_id': {}, 'symbol': {}, 'created': {}, 'order_type': {}, 'limit_price': {}, 'amount': {}, "
      "'filled_amount': {}, 'type': {}, 'transaction_cost': {}, 'avg_price': {}, 'status': {}, 'datetime': {}, "
      "'offset_flag': {}}})",
      order_id_, host::py_repr_str(order_book_id_), calendar_dt_.py_repr(), side_text, limit_price().py_repr(),
      quantity_.py_repr(), filled_quantity_.py_repr(), repr_or_none(type_), host::py_repr(transaction_cost_),
      host::py_repr(avg_price_), repr_or_none(status_), trading_dt_.py_repr(),
      member_name_or_none(position_effect_).py_repr());
}

host::Dict Order::property_values() const {
  host::Value secondary = secondary_order_id_ ? host::Value(*secondary_order_id_) : host::Value(host::None);
  return host::Dict{
      {"order_id", order_id_},
      {"secondary_order_id", secondary},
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
      {"avg_price", avg_price_},
      {"transaction_cost", transaction_cost_},
      {"frozen_price", frozen_price_},
  };
}

}  // namespace corvanta::mod::stock

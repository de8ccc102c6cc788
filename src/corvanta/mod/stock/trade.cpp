/*
 * Creates the record of a fill, saves and restores it, and lays it out as a result row and as a
 * property map. from_create stamps the trade with both of the environment's times, so the
 * environment must already stand at the moment of the fill. get_state and set_state mirror each
 * other key by key, and a key changed in one must change in the other. output_json works out
 * signed amounts from the unsigned quantity and then adjusts the row by the instrument's account
 * type, which takes an instrument lookup and, for futures, the broker.
 */
#include "corvanta/mod/stock/trade.hpp"

#include <cmath>

#include "corvanta/mod/stock/data/instrument_lookup.hpp"
#include "corvanta/mod/stock/model.hpp"
#include "host/enum_names.hpp"
#include "host/pyformat.hpp"
#include "ztquant/broker.hpp"
#include "ztquant/environment.hpp"
#include "ztquant/id_gen.hpp"

namespace corvanta::mod::stock {
namespace {

using ztquant::SIDE;

using ztquant::member_name;
using ztquant::member_name_or_none;
using ztquant::member_or_none;

// A row quantity: floats to two places, ints as they are.
host::Number rounded_quantity(host::Number quantity) {
  // Returned early because going through to_double would turn 300 into 300.0 in the row.
  if (quantity.is_int()) return quantity;
  return host::py_round(quantity.to_double(), 2);
}

// abs() of the host runtime: an int stays an int, and -0.0 becomes 0.0.
host::Number absolute(host::Number value) {
  // Floats go through fabs because -0.0 < 0 is false, so the comparison below would let -0.0
  // through unchanged.
  if (value.is_float()) return std::fabs(value.to_double());
  return value < 0 ? -value : value;
}

}  // namespace

int64_t Trade::trade_id_gen() { return ztquant::next_record_id<Trade>(); }

Trade Trade::from_create(int64_t order_id, host::Number price, host::Number amount, SIDE side,
                         std::optional<POSITION_EFFECT> position_effect, std::string order_book_id,
                         host::Number commission, host::Number tax, std::optional<int64_t> trade_id,
                         host::Number close_today_amount, host::Number frozen_price) {
  const ztquant::Environment& env = ztquant::Environment::get_instance();
  Trade trade;
  trade.calendar_dt_ = env.calendar_dt;
  trade.trading_dt_ = env.trading_dt;
  trade.price_ = price;
  trade.quantity_ = amount;
  trade.order_id_ = order_id;
  trade.commission_ = commission;
  trade.tax_ = tax;
  // The optional itself is tested, not its value, so a given id of 0 is kept. A given id draws
  // nothing from the sequence.
  trade.trade_id_ = trade_id ? *trade_id : trade_id_gen();
  trade.close_today_amount_ = close_today_amount;
  trade.side_ = side;
  trade.position_effect_ = position_effect;
  trade.order_book_id_ = std::move(order_book_id);
  trade.frozen_price_ = frozen_price;
  return trade;
}

host::Value Trade::get_state() const {
  host::Dict state;
  state.set("order_id", order_id_);
  state.set("calendar_dt", calendar_dt_);
  state.set("trading_dt", trading_dt_);
  state.set("order_book_id", order_book_id_);
  state.set("price", price_.to_value());
  state.set("amount", quantity_.to_value());
  // The side must name a member, whereas a missing position effect is stored as none and read back
  // as none by set_state.
  state.set("side", member_name(side_));
  state.set("position_effect", member_name_or_none(position_effect_));
  state.set("frozen_price", frozen_price_.to_value());
  state.set("commission", commission_.to_value());
  state.set("tax", tax_.to_value());
  state.set("trade_id", trade_id_);
  state.set("close_today_amount", close_today_amount_.to_value());
  return state;
}

void Trade::set_state(const host::Value& d) {
  // Read into a fresh trade, so that a bad record changes no field.
  Trade restored;
  restored.order_id_ = d.at("order_id").as_int();
  restored.calendar_dt_ = d.at("calendar_dt").as_datetime();
  restored.trading_dt_ = d.at("trading_dt").as_datetime();
  restored.order_book_id_ = d.at("order_book_id").as_str();
  restored.price_ = host::Number::from_value(d.at("price"));
  restored.quantity_ = host::Number::from_value(d.at("amount"));
  restored.side_ = host::enum_from_name<SIDE>(d.at("side").as_str());
  restored.position_effect_ = member_or_none<POSITION_EFFECT>(d.at("position_effect"));
  restored.frozen_price_ = host::Number::from_value(d.at("frozen_price"));
  restored.commission_ = host::Number::from_value(d.at("commission"));
  restored.tax_ = host::Number::from_value(d.at("tax"));
  restored.trade_id_ = d.at("trade_id").as_int();
  restored.close_today_amount_ = host::Number::from_value(d.at("close_today_amount"));
  *this = std::move(restored);
}

host::Dict Trade::output_json() const {
  const bool buying = side_ == SIDE::BUY;
  // An int sign keeps int quantities ints: selling 300 gives -300, not -300.0.
  const host::Number sign = buying ? 1 : -1;
  const host::Number signed_quantity = quantity_ * sign;
  // Left unsigned so that the option branch can apply the multiplier first and the sign once.
  // Selling 300 at 10.5 gives 3150.0 here and -3150.0 in the row.
  const host::Number value = quantity_ * price_;
  host::Dict row{
      {"symbol_ty", "CUSTOM"},
      {"dt", trading_dt_},
      {"order_id", trade_id_},
      {"asset_code", order_book_id_},
      {"trade_price", price_.to_value()},
      {"commissions", commission_.to_value()},
      {"trade_amount", rounded_quantity(signed_quantity).to_value()},
      {"trade_value", (value * sign).to_value()},
      {"operation_type", buying ? "BUY" : "SALE"},
      {"cost", buying ? host::Value(host::None) : absolute(tax_).to_value()},
  };
  // Looked up for each row, whatever the account type, so an unknown instrument fails here even
  // when nothing would be adjusted.
  model::InstrumentPtr instrument = data::require_instrument(order_book_id_);
  if (model::in_future_account(instrument->enum_type())) {
    double rate = ztquant::current_broker().get_margin_rate(order_book_id_, buying ? "long" : "short");
    // Margin rests on the frozen price, not the fill price, and on the unsigned quantity: 2 at a
    // frozen price of 4000 with a rate of 0.1 gives 800.0 for either side.
    row.set("margin", (quantity_ * frozen_price_ * rate).to_value());
  } else if (model::in_option_account(instrument->enum_type())) {
    host::Number multiplier = host::Number::from_value(instrument->attribute("contract_multiplier"));
    // Replaces the value set above: buying 2 at 0.5 with a multiplier of 100 turns 1.0 into 100.0,
    // and selling gives -100.0.
    row.set("trade_value", (value * multiplier * sign).to_value());
  }
  return row;
}

// Here "order_id" is the order's own id and the trade id stands under "exec_id", unlike the result
// row, where "order_id" holds the trade id. The cost is summed as Numbers, so two ints give an
// int, while transaction_cost() returns a double. A trade without a side can still be shown,
// though get_state refuses it.
host::Dict Trade::property_values() const {
  return host::Dict{
      {"order_book_id", order_book_id_},
      {"trading_datetime", trading_dt_},
      {"datetime", calendar_dt_},
      {"order_id", order_id_},
      {"last_price", price_.to_value()},
      {"last_quantity", quantity_.to_value()},
      {"commission", commission_.to_value()},
      {"tax", tax_.to_value()},
      {"transaction_cost", (tax_ + commission_).to_value()},
      {"side", member_name_or_none(side_)},
      {"position_effect", member_name_or_none(position_effect_)},
      {"exec_id", trade_id_},
      {"frozen_price", frozen_price_.to_value()},
      {"close_today_amount", close_today_amount_.to_value()},
  };
}

}  // namespace corvanta::mod::stock

// The trade record of one fill of one order: what the deciders, the order and the
// positions read of a fill, its stored form and its row in a run's result stream.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "corvanta/mod/stock/utils/const.hpp"
#include "host/number.hpp"
#include "host/timestamp.hpp"
#include "host/value.hpp"
#include "ztquant/abstract_trade.hpp"
#include "ztquant/const.hpp"
#include "ztquant/repr.hpp"

namespace corvanta::mod::stock {

// Strategies, the text form and the property map know the trade id as "exec_id" and the
// calendar time as "datetime"; the stored record knows the quantity as "amount". Numbers
// keep the int or float kind they were given; the engine's view reads them as floats.
class Trade : public ztquant::AbstractTrade, public ztquant::PropertySource {
 public:
  using POSITION_EFFECT = utils::POSITION_EFFECT;

  // An empty trade, to be filled by set_state.
  Trade() = default;

  // The next id of the one trade id sequence of the process.
  static int64_t trade_id_gen();
  // A fill in the current run's environment; without a trade id it draws the next one.
  // Numbers are kept as given, ints and floats alike.
  static Trade from_create(int64_t order_id, host::Number price, host::Number amount, ztquant::SIDE side,
                           std::optional<POSITION_EFFECT> position_effect, std::string order_book_id,
                           host::Number commission = 0.0, host::Number tax = 0.0,
                           std::optional<int64_t> trade_id = std::nullopt, host::Number close_today_amount = 0,
                           host::Number frozen_price = 0);

  const std::string& order_book_id() const override { return order_book_id_; }
  host::Timestamp trading_datetime() const override { return trading_dt_; }
  host::Timestamp calendar_dt() const { return calendar_dt_; }
  int64_t order_id() const { return order_id_; }
  double last_price() const override { return price_.to_double(); }
  host::Number last_quantity() const override { return quantity_; }
  double commission() const override { return commission_.to_double(); }
  double tax() const override { return tax_.to_double(); }
  double transaction_cost() const override { return tax_.to_double() + commission_.to_double(); }
  std::optional<ztquant::SIDE> side() const override { return side_; }
  std::optional<POSITION_EFFECT> position_effect() const override { return position_effect_; }
  int64_t trade_id() const { return trade_id_; }
  host::Number frozen_price() const { return frozen_price_; }
  host::Number close_today_amount() const override { return close_today_amount_; }

  // The stored record of 13 keys; enumeration members by name, numbers of the kind they
  // hold. A trade without a side has none and fails with an AttributeError.
  host::Value get_state() const;
  // Restores every field from a stored record. A missing key, a member name its
  // enumeration lacks or a value of the wrong type fails before any field changes.
  void set_state(const host::Value& d);

  host::Dict simple_object() const { return ztquant::properties(*this); }
  std::string repr() const { return ztquant::property_repr(*this); }

  // The trade's row in the result stream: "symbol_ty", "dt", "order_id" (the trade id),
  // "asset_code", "trade_price", "commissions", "trade_amount" (signed, floats rounded to
  // two places), "trade_value", "operation_type" and "cost", and for futures-account
  // instruments "margin" last. Option-account values count the contract multiplier.
  // Values are ints where every number they come from is one.
  // Fails when the run knows no instrument of the trade, or has no broker for a margin.
  host::Dict output_json() const override;

  std::string_view class_name() const override { return "Trade"; }
  host::Dict property_values() const override;

 private:
  host::Timestamp calendar_dt_;
  host::Timestamp trading_dt_;
  host::Number price_;
  host::Number quantity_;
  int64_t order_id_ = 0;
  host::Number commission_;
  host::Number tax_;
  int64_t trade_id_ = 0;
  host::Number close_today_amount_;
  std::optional<ztquant::SIDE> side_;
  std::optional<POSITION_EFFECT> position_effect_;
  std::string order_book_id_;
  host::Number frozen_price_;
};

}  // namespace corvanta::mod::stock

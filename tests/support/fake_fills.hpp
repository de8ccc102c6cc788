// A plain fill with public fields, for the readers of fills that need no trade record:
// the order, the deciders and the positions.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "host/number.hpp"
#include "host/timestamp.hpp"
#include "ztquant/abstract_trade.hpp"
#include "ztquant/const.hpp"

namespace test_support {

struct FakeTrade final : ztquant::AbstractTrade {
  std::string id = "000001.SZ";
  host::Timestamp when = host::Timestamp::of(2024, 1, 2, 9, 31);
  double price = 10.0;
  host::Number quantity = 100;
  double commission_value = 0.0;
  double tax_value = 0.0;
  std::optional<ztquant::SIDE> side_value = ztquant::SIDE::BUY;
  std::optional<ztquant::POSITION_EFFECT> effect = ztquant::POSITION_EFFECT::OPEN;
  host::Number close_today = 0;

  // Chained settings of the fields a case of fill_of leaves at their defaults.
  FakeTrade at(host::Timestamp time) && {
    when = time;
    return std::move(*this);
  }
  FakeTrade costing(double commission, double tax) && {
    commission_value = commission;
    tax_value = tax;
    return std::move(*this);
  }

  const std::string& order_book_id() const override { return id; }
  host::Timestamp trading_datetime() const override { return when; }
  double last_price() const override { return price; }
  host::Number last_quantity() const override { return quantity; }
  double commission() const override { return commission_value; }
  double tax() const override { return tax_value; }
  double transaction_cost() const override { return tax_value + commission_value; }
  std::optional<ztquant::SIDE> side() const override { return side_value; }
  std::optional<ztquant::POSITION_EFFECT> position_effect() const override { return effect; }
  host::Number close_today_amount() const override { return close_today; }
};

// A fill of `quantity` of `order_book_id` at `price`, by default a buy to open.
inline FakeTrade fill_of(std::string order_book_id, double price, host::Number quantity,
                         ztquant::SIDE side = ztquant::SIDE::BUY,
                         ztquant::POSITION_EFFECT effect = ztquant::POSITION_EFFECT::OPEN,
                         host::Number close_today = 0) {
  FakeTrade trade;
  trade.id = std::move(order_book_id);
  trade.price = price;
  trade.quantity = quantity;
  trade.side_value = side;
  trade.effect = effect;
  trade.close_today = close_today;
  return trade;
}

}  // namespace test_support

// The trading model of the runs' matcher: the system's order and trade records
// and the deciders of stocks (commission with a minimum of 5, stamp tax on sales, both
// settable for a run) and of futures (fees from the instrument record), as the engine's
// matcher asks for them.
#pragma once

#include <cmath>
#include <memory>
#include <optional>
#include <string>

#include "corvanta/mod/stock/decider/commission.hpp"
#include "corvanta/mod/stock/decider/tax.hpp"
#include "corvanta/mod/stock/order.hpp"
#include "corvanta/mod/stock/trade.hpp"
#include "ztquant/trading_model.hpp"

namespace corvanta::run {

// What a run's stock fills cost: the commission decider's multiplier of its rate
// (0.00025 of the turnover) and its minimum a fill, and the multiplier of the stamp
// tax's rate (0.001 of a sale's turnover). The defaults are the deciders' own.
struct StockCosts {
  double commission_multiplier = 1.0;
  double min_commission = 5.0;
  double tax_multiplier = 1.0;
};

// Orders, trades and the deciders of stocks (commission with a minimum of 5, stamp tax on
// sales) and of futures (fees from the instrument record).
class SystemTradingModel final : public ztquant::TradingModel {
 public:
  ztquant::OrderPtr create_order(const std::string& order_book_id, host::Number quantity, ztquant::SIDE side,
                                 const ztquant::PriceStyle& style,
                                 std::optional<ztquant::POSITION_EFFECT> position_effect,
                                 double market_price) override {
    using corvanta::mod::stock::Order;
    if (style.limit_price) {
      const corvanta::mod::stock::LimitOrder limit{host::Value(*style.limit_price)};
      return std::make_shared<Order>(Order::from_create(order_book_id, quantity, side, &limit, position_effect));
    }
    // No style is a market order, and spares the fill path a test of the style's class.
    auto order = std::make_shared<Order>(Order::from_create(order_book_id, quantity, side, nullptr, position_effect));
    order->set_frozen_price(std::isfinite(market_price) ? market_price : 0.0);
    return order;
  }

  ztquant::Fees fees(ztquant::DEFAULT_ACCOUNT_TYPE account_type, const ztquant::EngineOrder& order, double price,
                     host::Number quantity, host::Number close_today_amount) override {
    // Priced on a trade that draws no id, so that a refused fill leaves no gap.
    const corvanta::mod::stock::Trade priced = make_trade(order, price, quantity, close_today_amount, {}, 0);
    if (account_type == ztquant::DEFAULT_ACCOUNT_TYPE::STOCK) {
      return {stock_commission.get_commission(priced), stock_tax.get_tax(priced).to_double()};
    }
    return {future_commission.get_commission(priced), future_tax.get_tax(priced).to_double()};
  }

  ztquant::OrderPtr restore_order(const host::Value& state) override {
    auto order = std::make_shared<corvanta::mod::stock::Order>();
    order->set_state(state);
    return order;
  }

  ztquant::TradePtr create_trade(const ztquant::EngineOrder& order, double price, host::Number quantity,
                                 host::Number close_today_amount, const ztquant::Fees& fees) override {
    return std::make_shared<corvanta::mod::stock::Trade>(
        make_trade(order, price, quantity, close_today_amount, fees, std::nullopt));
  }

  // Replaces the stock deciders by ones of `costs`; called before the run's first order.
  void set_stock_costs(const StockCosts& costs) {
    using corvanta::mod::stock::decider::StockTax;
    stock_commission =
        corvanta::mod::stock::decider::StockCommission(costs.commission_multiplier, costs.min_commission);
    stock_tax = StockTax(StockTax().rate * costs.tax_multiplier);
  }

  corvanta::mod::stock::decider::StockCommission stock_commission{1.0, 5.0};
  corvanta::mod::stock::decider::StockTax stock_tax;
  corvanta::mod::stock::decider::FutureCommission future_commission{1.0};
  corvanta::mod::stock::decider::FutureTax future_tax;

 private:
  static corvanta::mod::stock::Trade make_trade(const ztquant::EngineOrder& order, double price, host::Number quantity,
                                                host::Number close_today_amount, const ztquant::Fees& fees,
                                                std::optional<int64_t> trade_id) {
    return corvanta::mod::stock::Trade::from_create(
        order.order_id(), price, quantity, order.side().value_or(ztquant::SIDE::BUY), order.offset_flag(),
        order.order_book_id(), fees.commission, fees.tax, trade_id, close_today_amount, order.frozen_price());
  }
};

}  // namespace corvanta::run

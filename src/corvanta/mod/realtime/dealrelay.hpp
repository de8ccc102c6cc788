// The order relay of real-time runs: OrderPolicy, the plain policy by which a trading
// account that takes orders decides the quantity and price it really sends.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace corvanta::mod::realtime {

// The quantity and price one order is sent with; the plain policy keeps the order's own.
struct OrderPolicy {
  OrderPolicy(std::string symbol_in, double amount_in, std::optional<double> price_in)
      : symbol(std::move(symbol_in)), amount(amount_in), price(price_in) {}

  double get_vary_amount() const { return amount; }
  std::optional<double> get_vary_price() const { return price; }

  std::string symbol;
  // Signed, as the account was given it: a negative quantity sells.
  double amount;
  // None when the order gives no price.
  std::optional<double> price;
};

// What an account calls before each order with its symbol, quantity and price; an answer
// replaces the quantity and price, none leaves the order as it is.
using OrderPolicyFn =
    std::function<std::optional<OrderPolicy>(const std::string& symbol, double amount, std::optional<double> price)>;

// The class itself used as a policy: a new policy per order that answers the order's own
// quantity and price.
inline std::optional<OrderPolicy> plain_order_policy(const std::string& symbol, double amount,
                                                     std::optional<double> price) {
  return OrderPolicy(symbol, amount, price);
}

}  // namespace corvanta::mod::realtime

// The order relay of real-time runs: OrderPolicy, the plain policy by which a trading
// account that takes orders decides the quantity and price it really sends; DealRelay,
// which passes a run's orders on to one bound trading account or to each of a list, reads
// the bound account's funds and positions, and copies a real stock account's cash and
// positions into the strategy's portfolio.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "corvanta/mod/stock/account_model/stock_account.hpp"
#include "corvanta/mod/tradeapi/sdk/trade_account.hpp"
#include "host/error.hpp"
#include "host/value.hpp"
#include "ztquant/interfaces.hpp"
#include "ztquant/order_relay.hpp"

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

using tradeapi::sdk::NameDict;
using tradeapi::sdk::OrderRequest;
using tradeapi::sdk::PositionMap;
using tradeapi::sdk::TradeAccount;
using AccountPtr = std::shared_ptr<TradeAccount>;
using AccountList = std::vector<AccountPtr>;

// What a run binds: nothing, one account, or a list of them. It travels to the relay in
// the engine's slot beside the run's configuration (ztquant::TradeApiSlot).
using TradeBinding = std::variant<std::monostate, AccountPtr, AccountList>;

// An order that an account of a list failed: it names that account and keeps the results
// of the accounts before it, which did take the order (the later ones were not called).
// Its kind is the failure's own.
class RelayOrderError : public host::Error {
 public:
  RelayOrderError(host::ErrorKind kind, const std::string& message, size_t failed_at, host::List taken)
      : host::Error(kind, message), failed_at_(failed_at), taken_(std::move(taken)) {}

  // The failing account's place in the list, from 0.
  size_t failed_at() const { return failed_at_; }
  // The results of the accounts before it, in list order.
  const host::List& taken() const { return taken_; }

 private:
  size_t failed_at_;
  host::List taken_;
};

class DealRelay final : public ztquant::OrderRelay {
 public:
  // An empty list is refused with an IndexError. A null account in the binding is a
  // ValueError: a list's accounts are all called.
  explicit DealRelay(TradeBinding trade_api, bool signal_mode = true);

  // The bound account, the first of a list; null when nothing is bound.
  TradeAccount* trade_api() const { return trade_api_; }
  // The list that was bound; null when one account or nothing was.
  const AccountList* trade_apis() const { return std::get_if<AccountList>(&binding_); }
  bool signal_mode() const override { return signal_mode_; }

  // The bound account's result, or the list of each account's results in list order
  // (also for a list of one); each account gets its own copy of the request. Nothing is
  // caught, but the failure of an account of a list is a RelayOrderError that names it and
  // carries the earlier results, which a user-log line lists too.
  host::Value order(OrderRequest request);
  // The funds and positions of the bound account, or of the account one level inside it
  // when it has one; read afresh at each call.
  NameDict portfolio();
  PositionMap positions();
  // Overwrites the cash and stock positions of the portfolio's stock account with the
  // real account's and gives the same portfolio back. Only an account that holds stock
  // positions is taken, before anything is queried. The funds and positions are each read
  // once and every record is checked (finite numbers, `amount` >= `frozen_amount` >= 0,
  // `symbol` equal to its key) before anything is written: a failure changes nothing.
  ztquant::AbstractPortfolio& sync_to_portfolio(ztquant::AbstractPortfolio& portfolio_obj) override;

  // The engine's side.
  bool has_trade_api() const override { return trade_api_ != nullptr; }
  bool takes_orders() const override;
  host::Value relay_order(const ztquant::RelayedOrder& order) override;

 private:
  // The account funds and positions are read from; an AttributeError when none is bound.
  TradeAccount& reading_account(const char* attribute) const;

  TradeBinding binding_;
  TradeAccount* trade_api_ = nullptr;
  bool signal_mode_;
};

// The synchronisation's writes, on records the relay has checked.
// `_async_account`: `_frozen_cash` := the real `frozen_cash`, `_total_cash` := the real
// `available_cash` plus `frozen_cash`.
void async_account(stock::account_model::StockAccount& account, const NameDict& real_account);
// `_clean_positions`: removes from the account's positions (`_positions`) every one whose
// code is not a key of the real ones, collected first in the container's order, compared
// exactly. It takes the account, which keeps an index by the positions' places.
void clean_positions(stock::account_model::StockAccount& account, const PositionMap& real_positions);
// `_async_position`: `_quantity` := `amount`, `_avg_price` := `cost_basis`, `_non_closable`
// := 0, `_frozen` := `frozen_amount`, `_transaction_cost` := 0.
void async_position(stock::account_model::StockPosition& position, const NameDict& real_position);

}  // namespace corvanta::mod::realtime

#include "corvanta/mod/realtime/dealrelay.hpp"

#include <fmt/format.h>

#include <cmath>
#include <string_view>

#include "host/number.hpp"
#include "ztquant/logger.hpp"

namespace corvanta::mod::realtime {
namespace {

using stock::account_model::StockAccount;

// A number a record may carry: an integer or a finite float, never a truth value.
double checked_number(const NameDict& record, std::string_view field, const std::string& where) {
  const host::Value& value = record[field];
  if (!value.is_int() && !value.is_float()) {
    throw host::TypeError("{}: {} is not a number but {}", where, field, value.py_repr());
  }
  const double number = value.to_double();
  if (!std::isfinite(number))
    throw host::ValueError("{}: {} is {}, not a finite number", where, field, value.py_repr());
  return number;
}

void check_funds(const NameDict& funds) {
  checked_number(funds, "available_cash", "the real account's funds");
  checked_number(funds, "frozen_cash", "the real account's funds");
}

void check_position(const std::string& key, const NameDict& record) {
  const std::string where = fmt::format("the real position {}", host::py_repr_str(key));
  const host::Value& symbol = record["symbol"];
  if (!symbol.is_str() || symbol.as_str() != key) {
    throw host::ValueError("{}: its symbol {} is not its key", where, symbol.py_repr());
  }
  const double amount = checked_number(record, "amount", where);
  const double frozen = checked_number(record, "frozen_amount", where);
  checked_number(record, "cost_basis", where);
  if (!(frozen >= 0) || !(amount >= frozen)) {
    throw host::ValueError("{}: amount {} and frozen_amount {} are not amount >= frozen_amount >= 0", where,
                           record["amount"].py_repr(), record["frozen_amount"].py_repr());
  }
}

// The portfolio's `stock_account`; none is an AttributeError, as a write on None is.
StockAccount& stock_account_of(ztquant::AbstractPortfolio& portfolio) {
  const ztquant::AccountMap& accounts = portfolio.accounts();
  auto found = accounts.find("STOCK");
  auto* account = found == accounts.end() ? nullptr : dynamic_cast<StockAccount*>(found->second.get());
  if (account == nullptr) throw host::no_attribute("NoneType", "_frozen_cash");
  return *account;
}

// The order a callee of a list failed, as the strategy sees it.
[[noreturn]] void fail_in_list(size_t failed_at, size_t count, host::List taken) {
  try {
    throw;
  } catch (const host::Error& error) {
    const std::string listed = host::Value(taken).py_repr();
    ztquant::user_log().error(
        fmt::format("委托失败: 第{}个交易接口(共{}个)失败, 之前的接口已下单: {}", failed_at + 1, count, listed));
    throw RelayOrderError(error.kind(),
                          fmt::format("the trading account {} of {} failed the order: {}; the accounts before it took "
                                      "it: {}",
                                      failed_at + 1, count, error.what(), listed),
                          failed_at, std::move(taken));
  }
}

}  // namespace

DealRelay::DealRelay(TradeBinding trade_api, bool signal_mode)
    : binding_(std::move(trade_api)), signal_mode_(signal_mode) {
  if (const AccountPtr* one = std::get_if<AccountPtr>(&binding_)) {
    if (*one == nullptr) throw host::ValueError("a bound trading account must not be null");
    trade_api_ = one->get();
  } else if (const AccountList* list = std::get_if<AccountList>(&binding_)) {
    if (list->empty()) throw host::IndexError("list index out of range");
    for (const AccountPtr& account : *list) {
      if (account == nullptr) throw host::ValueError("a bound trading account must not be null");
    }
    trade_api_ = list->front().get();
  }
}

host::Value DealRelay::order(OrderRequest request) {
  const AccountList* list = trade_apis();
  if (list == nullptr) {
    if (trade_api_ == nullptr) throw host::no_attribute("NoneType", "order");
    return trade_api_->order(std::move(request));
  }
  host::List results;
  for (size_t at = 0; at < list->size(); ++at) {
    try {
      results.push_back((*list)[at]->order(request));
    } catch (const host::Error&) {
      fail_in_list(at, list->size(), std::move(results));
    }
  }
  return results;
}

TradeAccount& DealRelay::reading_account(const char* attribute) const {
  if (trade_api_ == nullptr) throw host::no_attribute("NoneType", attribute);
  TradeAccount* inner = trade_api_->inner_account();
  return inner != nullptr ? *inner : *trade_api_;
}

NameDict DealRelay::portfolio() { return reading_account("portfolio").portfolio(); }

PositionMap DealRelay::positions() { return reading_account("positions").positions(); }

ztquant::AbstractPortfolio& DealRelay::sync_to_portfolio(ztquant::AbstractPortfolio& portfolio_obj) {
  TradeAccount& account = reading_account("portfolio");
  if (!account.holds_stock_positions()) {
    throw host::TypeError(
        "the bound trading account holds no stock positions: a strategy's stock account is synchronised with a stock "
        "or margin account only");
  }
  StockAccount& stock = stock_account_of(portfolio_obj);
  const NameDict funds = account.portfolio();
  const PositionMap real_positions = account.positions();
  check_funds(funds);
  for (const auto& [key, record] : real_positions) check_position(key, record);
  async_account(stock, funds);
  clean_positions(stock, real_positions);
  for (const auto& [key, record] : real_positions) {
    async_position(stock.stock_positions().typed().get_or_create(key), record);
  }
  return portfolio_obj;
}

bool DealRelay::takes_orders() const {
  if (const AccountList* list = trade_apis()) {
    for (const AccountPtr& account : *list) {
      if (!account->takes_orders()) return false;
    }
    return true;
  }
  return trade_api_ != nullptr && trade_api_->takes_orders();
}

host::Value DealRelay::relay_order(const ztquant::RelayedOrder& order) {
  OrderRequest request;
  request.symbol = order.order_book_id;
  request.amount = order.quantity;
  request.price = order.price;
  if (order.comb_offset_flag) request.fields.set("comb_offset_flag", *order.comb_offset_flag);
  return this->order(std::move(request));
}

void async_account(StockAccount& account, const NameDict& real_account) {
  const double frozen = real_account["frozen_cash"].to_double();
  account.sync_cash(real_account["available_cash"].to_double() + frozen, frozen);
}

void clean_positions(StockAccount& account, const PositionMap& real_positions) {
  std::vector<std::string> gone;
  for (const std::string& key : account.stock_positions().keys()) {
    if (!real_positions.contains(key)) gone.push_back(key);
  }
  for (const std::string& key : gone) account.drop_position(key);
}

void async_position(stock::account_model::StockPosition& position, const NameDict& real_position) {
  position.sync_fields({host::Number::from_value(real_position["amount"]), real_position["cost_basis"].to_double(), 0,
                        host::Number::from_value(real_position["frozen_amount"]), 0.0});
}

}  // namespace corvanta::mod::realtime

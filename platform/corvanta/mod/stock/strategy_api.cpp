/*
 * Gives strategies plain functions that find their target in the current environment at each call.
 * Orders, positions and cash all go through stock_account(), and so share its checks for a
 * portfolio and a stock entry; history goes to the data proxy instead and needs no account.
 */
#include "corvanta/mod/stock/strategy_api.hpp"

#include "corvanta/mod/stock/data/history_loader.hpp"
#include "host/error.hpp"
#include "host/kept_cast.hpp"
#include "ztquant/environment.hpp"
#include "ztquant/interfaces.hpp"

namespace corvanta::mod::stock {

account_model::StockAccount& stock_account() {
  ztquant::Environment& env = ztquant::Environment::get_instance();
  if (!env.portfolio) throw host::RuntimeError("the strategy trades in the run's portfolio, which the run has not");
  auto& accounts = env.portfolio->accounts();
  const auto stock = accounts.find("STOCK");
  // The cast object lives on between calls, one per thread, so threads share no state through it.
  thread_local host::KeptCast<account_model::StockAccount, ztquant::AbstractAccount> cast;
  // A missing entry becomes null here, so it meets the same error as a failed cast.
  auto* account = stock == accounts.end() ? nullptr : cast(stock->second);
  if (account == nullptr) {
    throw host::RuntimeError("the strategy trades in the stock account: base.accounts needs a stock entry");
  }
  return *account;
}

std::vector<std::shared_ptr<ztquant::AbstractOrder>> order(const std::string& order_book_id, double amount,
                                                           std::optional<double> price) {
  return stock_account().order(order_book_id, amount, ztquant::PriceStyle{price}, false);
}

HistoryView history_bars(const std::string& order_book_id, int64_t bar_count, std::string_view frequency,
                         std::string_view field, std::string_view adjust_type) {
  // Parsed before the environment is consulted, so an unknown adjustment text is reported first.
  const ztquant::Adjustment adjustment = data::parse_adjustment(adjust_type);
  const ztquant::Environment& env = ztquant::Environment::get_instance();
  if (!env.data_proxy) throw host::RuntimeError("history_bars reads the run's data proxy, which the run has not");
  // Passing the run's current time is what ends the window at the present bar.
  return env.data_proxy->history_bars(order_book_id, bar_count, frequency, field, env.calendar_dt, adjustment);
}

const ztquant::Positions<account_model::StockPosition>& positions() {
  return stock_account().stock_positions().typed();
}

double cash() { return stock_account().cash(); }

}  // namespace corvanta::mod::stock

#include "corvanta/mod/stock/strategy_api.hpp"

#include "corvanta/mod/stock/data/history_loader.hpp"
#include "host/error.hpp"
#include "ztquant/environment.hpp"
#include "ztquant/interfaces.hpp"

namespace corvanta::mod::stock {

account_model::StockAccount& stock_account() {
  ztquant::Environment& env = ztquant::Environment::get_instance();
  if (!env.portfolio) throw host::RuntimeError("the strategy trades in the run's portfolio, which the run has not");
  auto& accounts = env.portfolio->accounts();
  const auto stock = accounts.find("STOCK");
  auto* account = stock == accounts.end() ? nullptr : dynamic_cast<account_model::StockAccount*>(stock->second.get());
  if (account == nullptr) {
    throw host::RuntimeError("the strategy trades in the stock account: base.accounts needs a stock entry");
  }
  return *account;
}

std::vector<std::shared_ptr<ztquant::AbstractOrder>> order(const std::string& order_book_id, double amount,
                                                           std::optional<double> price) {
  return stock_account().order(order_book_id, amount, ztquant::PriceStyle{price}, false);
}

namespace {

// The text of `text` as the data proxy takes it, kept in `kept`: a strategy names the
// same frequency and field call after call, mostly as literals, whose texts are then
// compared rather than made anew at every call.
const std::string& kept_text(std::string& kept, std::string_view text) {
  if (std::string_view(kept) != text) kept.assign(text);
  return kept;
}

}  // namespace

HistoryView history_bars(const std::string& order_book_id, int64_t bar_count, std::string_view frequency,
                         std::string_view field, std::string_view adjust_type) {
  const ztquant::Adjustment adjustment = data::parse_adjustment(adjust_type);
  const ztquant::Environment& env = ztquant::Environment::get_instance();
  if (!env.data_proxy) throw host::RuntimeError("history_bars reads the run's data proxy, which the run has not");
  thread_local std::string kept_frequency;
  thread_local std::string kept_field;
  return env.data_proxy->history_bars(order_book_id, bar_count, kept_text(kept_frequency, frequency),
                                      kept_text(kept_field, field), env.calendar_dt, adjustment);
}

const ztquant::Positions<account_model::StockPosition>& positions() {
  return stock_account().stock_positions().typed();
}

double cash() { return stock_account().cash(); }

}  // namespace corvanta::mod::stock

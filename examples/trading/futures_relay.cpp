/*
 * Takes a futures account from login to a served strategy and a printable summary. The account
 * made by the login is shared: the service's settings receive it as their trade binding, while the
 * caller keeps its own pointer and can read funds and positions afterwards. The login therefore
 * has to come first.
 */
#include "examples/trading/futures_relay.hpp"

#include <utility>

#include "corvanta/mod/stock/data/trading_dates_store.hpp"
#include "corvanta/mod/zentro/research/studybench.hpp"
#include "corvanta/mod/zentro/setting.hpp"
#include "host/error.hpp"
#include "host/terminal.hpp"

namespace corvanta::examples {

using mod::tradeapi::api::DealForward;

std::shared_ptr<DealForward> log_in(const std::string& broker, const std::string& account,
                                    bool ignore_order_exception) {
  mod::tradeapi::api::ForwardOptions options;
  options.ignore_order_exception = ignore_order_exception;
  std::string password = host::read_hidden_line("trading password: ");
  // An empty line ends here, before any DealForward is built.
  if (password.empty()) throw host::ValueError("no trading password on standard input");
  return std::make_shared<DealForward>(broker, account, password, std::move(options));
}

std::unique_ptr<mod::realtime::RealtimeService> run_bound(const std::shared_ptr<DealForward>& account,
                                                          const std::string& name, const std::string& strategy,
                                                          std::vector<std::string> contracts,
                                                          mod::realtime::RecoverDt recover) {
  // The trading days come from the store, as `corvanta realtime run` takes them: the
  // service asks the research calendar whether today trades.
  const std::string root = mod::zentro::setting().INFO_PATH + "/stock";
  // The calendar's callback holds this store by reference, so the store is declared first and
  // destroyed last. Both are locals and last until realtime_trade has returned.
  const mod::stock::data::TradingDatesStore dates(root + "/trading_dates.bcolz", "stock");
  const mod::zentro::research::TradeDaysSourceOverride calendar([&dates] { return dates.get_trading_calendar(); });
  mod::realtime::TradeOptions options;
  options.stock_market = "FUTURES";
  options.recover = recover;
  mod::realtime::ServiceSettings settings;
  settings.name = name;
  settings.source_code = strategy;
  settings.universe = std::move(contracts);
  // Shares ownership with the caller's pointer, so the account stays valid for the caller after
  // the settings are moved away.
  settings.trade_api = mod::realtime::TradeBinding(mod::realtime::AccountPtr(account));
  return mod::realtime::realtime_trade(options, std::move(settings));
}

std::string account_summary(DealForward& account) {
  std::string out;
  // Funds come before positions; with neither, the text is empty.
  for (const auto& [key, value] : account.portfolio()) out += key + "\t" + value.py_str() + "\n";
  for (const auto& [symbol, position] : account.positions()) {
    out += symbol + "\t" + host::Value(position.fields()).py_repr() + "\n";
  }
  return out;
}

}  // namespace corvanta::examples

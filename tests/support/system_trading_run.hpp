// The run's trading model made of the system's own records and deciders, and the engine
// pieces of a backtest wired over them: account and position models, the simulation
// broker, the bar map and the price board. Shared by the trading-loop and run-hooks tests
// and the fill benchmark; it includes only the platform, the system and the run layer's
// trading model (run/trading_model.hpp), no other test support.
#pragma once

#include <cmath>
#include <memory>
#include <optional>
#include <string>

#include "corvanta/mod/stock/account_model/account_type.hpp"
#include "corvanta/mod/stock/account_model/stock_account.hpp"
#include "corvanta/mod/stock/bar.hpp"
#include "corvanta/mod/stock/data/data_proxy.hpp"
#include "corvanta/mod/stock/data/tickerwall.hpp"
#include "corvanta/mod/stock/decider/commission.hpp"
#include "corvanta/mod/stock/decider/tax.hpp"
#include "corvanta/mod/stock/order.hpp"
#include "corvanta/mod/stock/position_model/hedgeledger.hpp"
#include "corvanta/mod/stock/position_model/sharebook.hpp"
#include "corvanta/mod/stock/trade.hpp"
#include "run/trading_model.hpp"
#include "ztquant/environment.hpp"
#include "ztquant/futures_account.hpp"
#include "ztquant/simulation_broker.hpp"
#include "ztquant/trading_model.hpp"

namespace test_support {

using corvanta::run::SystemTradingModel;

// Fills the current environment's models, broker, bar map and price board. The run's data
// proxy must be set; the broker subscribes here, ahead of any account.
inline std::shared_ptr<ztquant::SimulationBroker> install_trading_run(
    const std::string& frequency = "1d",
    ztquant::SimulationBroker::Matching matching = ztquant::SimulationBroker::Matching::CURRENT_BAR_CLOSE) {
  using corvanta::mod::stock::account_model::StockAccount;
  ztquant::Environment& env = ztquant::Environment::get_instance();
  env.models.set_account_type_lookup(corvanta::mod::stock::account_model::account_type_of);
  env.models.set_models(ztquant::DEFAULT_ACCOUNT_TYPE::STOCK, StockAccount::model(),
                        corvanta::mod::stock::account_model::stock_position_model<
                            corvanta::mod::stock::position_model::ShareBook>());
  env.models.set_models(ztquant::DEFAULT_ACCOUNT_TYPE::FUTURE, ztquant::FuturesAccount::model(),
                        ztquant::futures_position_model<corvanta::mod::stock::position_model::HedgeLedger>());
  env.bar_dict = std::make_shared<corvanta::mod::stock::BarMap>(
      corvanta::mod::stock::data::data_proxy_of(env), frequency);
  env.price_board = std::make_shared<corvanta::mod::stock::data::TickerWall>();
  auto broker = std::make_shared<ztquant::SimulationBroker>(std::make_shared<SystemTradingModel>(), matching);
  env.broker = broker;
  broker->register_event();
  return broker;
}

// Moves both clocks and the bar map to `at` and publishes one event carrying the bar map,
// as the event source of a run does.
inline void publish_at(ztquant::Environment& env, ztquant::EVENT type, host::Timestamp at) {
  env.calendar_dt = at;
  env.trading_dt = at;
  env.bar_dict->update_dt(ztquant::BarTime(at));
  ztquant::Event event(type, at, at);
  event.with<ztquant::BarMap>("bar_dict", env.bar_dict.get());
  env.event_bus.publish_event(event);
}

}  // namespace test_support

/*
 * Fills the run's environment in three start-up steps, each building on what the one before left
 * there. The data step sets the source, the proxy and the universe; the simulation step adds the
 * account and position models, the bar map, the price board and the broker; the portfolio step
 * opens an account for each configured cash amount through those models. The environment is the
 * only state the steps share, so they have to start in that order.
 */
#include "system_mods.hpp"

#include "corvanta/mod/stock/account_model/account_type.hpp"
#include "corvanta/mod/stock/account_model/stock_account.hpp"
#include "corvanta/mod/stock/bar.hpp"
#include "corvanta/mod/stock/data/swiftfeed.hpp"
#include "corvanta/mod/stock/data/tickerwall.hpp"
#include "corvanta/mod/stock/portfolio.hpp"
#include "corvanta/mod/stock/position_model/hedgeledger.hpp"
#include "corvanta/mod/stock/position_model/sharebook.hpp"
#include "feed_proxy.hpp"
#include "host/error.hpp"
#include "trading_model.hpp"
#include "ztquant/futures_account.hpp"
#include "ztquant/mod_handler.hpp"
#include "ztquant/simulation_broker.hpp"

namespace corvanta::app {
namespace {

using mod::stock::model::INSTRUMENT_TYPE;

// The universe: base.universe when given, else every stock of the instrument file.
std::set<std::string> universe_of(const host::Value& base, const mod::stock::data::SwiftFeed& feed) {
  std::set<std::string> universe;
  const host::Value* given = base.as_dict().find("universe");
  // An absent or none entry falls through to all stocks, but an empty list is taken as given and
  // yields an empty universe. Codes named twice collapse in the set.
  if (given != nullptr && !given->is_none()) {
    for (const host::Value& code : given->as_list()) {
      if (!feed.find_instrument(code.as_str()))
        throw host::ValueError("base.universe names unknown instrument {}", code.as_str());
      universe.insert(code.as_str());
    }
    return universe;
  }
  for (const auto& instrument : feed.get_all_instruments()) {
    if (instrument->enum_type() == INSTRUMENT_TYPE::CS) universe.insert(instrument->order_book_id());
  }
  return universe;
}

class DataMod final : public ztquant::Mod {
 public:
  void start_up(ztquant::Environment& env, const host::Value& /*mod_config*/) override {
    auto feed = mod::stock::data::SwiftFeed::instance();
    env.data_source = feed;
    // The proxy wraps the same feed that serves as data source, so both read one store.
    env.data_proxy = std::make_shared<FeedProxy>(feed);
    env.update_universe(universe_of(env.config().at("base"), *feed));
  }
};

class SimulationMod final : public ztquant::Mod {
 public:
  void start_up(ztquant::Environment& env, const host::Value& /*mod_config*/) override {
    using mod::stock::account_model::StockAccount;
    env.models.set_account_type_lookup(mod::stock::account_model::account_type_of);
    env.models.set_models(ztquant::DEFAULT_ACCOUNT_TYPE::STOCK, StockAccount::model(),
                          mod::stock::account_model::stock_position_model<mod::stock::position_model::ShareBook>());
    env.models.set_models(ztquant::DEFAULT_ACCOUNT_TYPE::FUTURE, ztquant::FuturesAccount::model(),
                          ztquant::futures_position_model<mod::stock::position_model::HedgeLedger>());
    // Reads the data proxy back out of the environment, so the data step must have run before this
    // line.
    env.bar_dict = std::make_shared<mod::stock::BarMap>(mod::stock::data::data_proxy_of(env), env.frequency());
    env.price_board = std::make_shared<mod::stock::data::TickerWall>();
    auto broker = std::make_shared<ztquant::SimulationBroker>(std::make_shared<SystemTradingModel>(),
                                                              ztquant::SimulationBroker::matching_of(env.config()));
    env.broker = broker;
    // Subscribed ahead of any account, so the day's open orders go before settlement.
    broker->register_event();
  }
};

class PortfolioMod final : public ztquant::Mod {
 public:
  void start_up(ztquant::Environment& env, const host::Value& /*mod_config*/) override {
    const host::Value& base = env.config().at("base");
    auto accounts = std::make_shared<ztquant::AccountMap>();
    // Sums the starting cash of the accounts: 600000 for stock and 400000 for future give 1000000
    // units, which at the 1.0 passed beside them equal the cash put in.
    double units = 0;
    for (const auto& [name, cash] : base.at("accounts").as_dict()) {
      // Only the two lower-case names are translated; another name goes to the model lookup
      // unchanged.
      std::string type = name == "stock" ? "STOCK" : name == "future" ? "FUTURE" : name;
      // The type test comes first, so as_float is reached only for numbers; zero and negative
      // amounts are refused.
      if (!cash.is_number() || cash.as_float() <= 0) {
        throw host::ValueError("base.accounts.{} must be a positive amount of cash", name);
      }
      (*accounts)[type] = env.get_account_model(type)(cash.as_float(), env.get_position_model(type)());
      units += cash.as_float();
    }
    if (accounts->empty()) throw host::ValueError("base.accounts holds no account: give e.g. stock: 1000000");
    env.portfolio = std::make_shared<mod::stock::Portfolio>(
        host::Timestamp::strptime(base.at("start_date").as_str(), "%Y-%m-%d"), 1.0, units, accounts);
  }
};

}  // namespace

void register_system_mods() {
  // The numbers rise in the order in which the start-ups depend on each other. Each factory call
  // makes a new mod object.
  ztquant::register_mod({"sys_data", 100, [] { return std::make_unique<DataMod>(); }});
  ztquant::register_mod({"simulation", 200, [] { return std::make_unique<SimulationMod>(); }});
  ztquant::register_mod({"sys_portfolio", 300, [] { return std::make_unique<PortfolioMod>(); }});
}

}  // namespace corvanta::app

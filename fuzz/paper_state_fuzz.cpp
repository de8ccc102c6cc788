// fuzz-links: corvanta_run
// The broker's persisted state as a paper run reads it back from its folder: no input
// crashes, and a state that restores saves as a state that restores to the same text.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "corvanta/mod/stock/account_model/stock_account.hpp"
#include "corvanta/mod/stock/data/data_proxy.hpp"
#include "corvanta/mod/stock/portfolio.hpp"
#include "corvanta/mod/stock/position_model/sharebook.hpp"
#include "host/error.hpp"
#include "run/trading_model.hpp"
#include "ztquant/config.hpp"
#include "ztquant/environment.hpp"
#include "ztquant/simulation_broker.hpp"

namespace {

// One run's environment with a stock account in its portfolio, made once.
ztquant::Environment& environment() {
  static ztquant::Environment& env = [] () -> ztquant::Environment& {
    using corvanta::mod::stock::account_model::StockAccount;
    ztquant::Environment& made = ztquant::Environment::create(ztquant::parse_config(host::Dict{}));
    corvanta::mod::stock::data::install_data_proxy(made, std::make_shared<corvanta::mod::stock::data::DataProxy>());
    made.models.set_models(
        ztquant::DEFAULT_ACCOUNT_TYPE::STOCK, StockAccount::model(),
        corvanta::mod::stock::account_model::stock_position_model<corvanta::mod::stock::position_model::ShareBook>());
    auto accounts = std::make_shared<ztquant::AccountMap>();
    (*accounts)["STOCK"] = made.get_account_model("STOCK")(1000000.0, made.get_position_model("STOCK")());
    made.portfolio = std::make_shared<corvanta::mod::stock::Portfolio>(host::Timestamp::of(2024, 1, 2), 1.0,
                                                                       1000000.0, accounts, false);
    return made;
  }();
  return env;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  environment();
  const std::string state(reinterpret_cast<const char*>(data), size);
  ztquant::SimulationBroker broker(std::make_shared<corvanta::run::SystemTradingModel>());
  try {
    broker.set_state_conf(state);
  } catch (const host::Error&) {
    return 0;
  }
  const std::string saved = broker.get_state_conf();
  ztquant::SimulationBroker again(std::make_shared<corvanta::run::SystemTradingModel>());
  again.set_state_conf(saved);
  if (again.get_state_conf() != saved) __builtin_trap();
  return 0;
}

/*
 * Answers a paper account's totals and positions from a portfolio restored out of saved state.
 * Every such reading goes through portfolio(), which on first use runs rebuild(): it derives a
 * configuration, makes an environment, starts the mods in it and then lays the stored portfolio
 * and broker state over what they made. Later readings share that one portfolio, and its
 * environment and mods are held until the view is destroyed.
 */
#include "corvanta/mod/zentro/modules/vlcelery_utils/vlpaper.hpp"

#include <map>
#include <utility>

#include "corvanta/mod/zentro/simulate.hpp"
#include "host/clock.hpp"
#include "host/error.hpp"
#include "host/text.hpp"
#include "ztquant/base_position.hpp"
#include "ztquant/mod_handler.hpp"
#include "ztquant/model/bar.hpp"

namespace corvanta::mod::zentro::modules::vlcelery_utils {

VlPaper::VlPaper(std::string stock_market, std::string frequency, std::string paper_id, host::Value capital_base,
                 const std::string& path)
    : stock_market_(std::move(stock_market)),
      frequency_(std::move(frequency)),
      paper_id_(std::move(paper_id)),
      capital_base_(std::move(capital_base)),
      cluster_conn_(path) {}

// The mods are torn down before their environment is given up, since they were started on it;
// mods_ is null when no build has succeeded.
VlPaper::~VlPaper() {
  if (mods_) {
    try {
      mods_->tear_down();
    } catch (...) {
      // A view going away has no one to tell.
    }
  }
  ztquant::Environment::del_instance_if(env_.get());
}

std::shared_ptr<const ztquant::AbstractPortfolio> VlPaper::rebuild() {
  // Checked before anything is made, because create() below installs a new current environment in
  // place of the one a run is using.
  if (const ztquant::Environment* current = ztquant::Environment::instance(); current != nullptr && current->in_run) {
    throw host::RuntimeError("a paper account view cannot be built while an engine run is under way");
  }
  const SimulateService service(std::nullopt, std::nullopt, host::None, host::None);
  const host::Value* engine_frequency = service.map_frequncy().find(frequency_);
  if (engine_frequency == nullptr) throw host::KeyError("{}", host::Value(frequency_).py_repr());
  host::Value base_config = host::Dict{{"base", host::Dict{{"frequency", *engine_frequency}}}};
  host::Value config = service.gen_mod_config(base_config, host::ascii_lower(stock_market_), capital_base_);

  ztquant::Environment::create(std::move(config));
  std::shared_ptr<ztquant::Environment> env = ztquant::Environment::shared_instance();
  auto mods = std::make_unique<ztquant::ModHandler>();
  try {
    mods->set_env(*env);
    mods->start_up();
    // One reading of the clock serves both the bars and the calendar, so the two cannot disagree.
    const host::Timestamp now = host::clock().now();
    auto bars = std::make_shared<ztquant::model::BarMap>(env->data_proxy, env->frequency());
    bars->update_dt(now);
    env->bar_dict = bars;
    env->calendar_dt = now;
    std::shared_ptr<ztquant::AbstractPortfolio> portfolio = env->portfolio;
    if (!portfolio) throw host::RuntimeError("the paper account's mods made no portfolio");
    // Saved state goes on only after start_up, which has to supply the portfolio; with nothing
    // stored, the portfolio stays as the mods made it.
    if (std::optional<std::string> state = cluster_conn_.load("portfolio")) portfolio->set_state(*state);
    if (env->broker && env->broker->has_state_conf()) {
      env->portfolio = portfolio;
      if (std::optional<std::string> state = cluster_conn_.load("broker")) env->broker->set_state_conf(*state);
    }
    // The mods stay started while the view lives: the positions read the board and bars
    // they installed.
    env_ = std::move(env);
    // Both members are filled only after the last step that can throw, so the catch block still
    // finds env and mods in place and a failed build leaves these members unchanged.
    mods_ = std::move(mods);
    return portfolio;
  } catch (...) {
    try {
      mods->tear_down();
    } catch (...) {
      // The rebuild's own error is the one to tell.
    }
    ztquant::Environment::del_instance_if(env.get());
    throw;
  }
}

const ztquant::AbstractPortfolio& VlPaper::portfolio() {
  return *portfolio_.get([this] { return rebuild(); });
}

double VlPaper::total_asset_value() { return portfolio().portfolio_value(); }

double VlPaper::ending_cash() { return portfolio().cash(); }

double VlPaper::market_value() {
  double total = 0;
  for (const auto& [name, account] : portfolio().accounts()) total += account->market_value();
  return total;
}

double VlPaper::profit_and_loss() { return portfolio().pnl(); }

host::List VlPaper::positions() {
  const std::string position_date = host::clock().now().strftime("%Y-%m-%dT%H:%M:%S");
  // The accounts' positions merged, a later account's winning a code held twice, in code
  // order, as the portfolio's merged view gives them.
  std::map<std::string, const ztquant::BasePosition*> merged;
  // The map borrows pointers into the kept portfolio. Positions in one code are replaced, not
  // added: if two accounts hold "X" with 100 and 200, only the later 200 is reported, while
  // market_value() counts both accounts.
  for (const auto& [name, account] : portfolio().accounts()) {
    for (const auto& [code, position] : account->positions().items()) merged[code] = position;
  }
  host::List records;
  for (const auto& [code, position] : merged) {
    for (const host::Value& row : position->result_rows()) {
      host::Value record = row;
      record["position_date"] = position_date;
      records.push_back(std::move(record));
    }
  }
  return records;
}

}  // namespace corvanta::mod::zentro::modules::vlcelery_utils

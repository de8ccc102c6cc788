// The environment of one run: its configuration, clocks, services and event bus. One
// environment at a time is current in a process.
#pragma once

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "host/error.hpp"
#include "host/timestamp.hpp"
#include "host/value.hpp"
#include "ztquant/events.hpp"
#include "ztquant/interfaces.hpp"
#include "ztquant/model_registry.hpp"
#include "ztquant/strategy.hpp"

namespace ztquant {

class AbstractEventSource;
class BarMap;
class InstrumentPort;
class OrderRelay;

class Environment {
 public:
  // Makes the process's current environment over a parsed configuration, in place of
  // any earlier one, which lives on while something else still holds it.
  static Environment& create(host::Value config);
  // The current environment, held: a view keeps the environment its portfolio reads
  // for as long as it needs it. Null while no run exists.
  static std::shared_ptr<Environment> shared_instance();
  // The current environment; fails with a RuntimeError when no run exists.
  static Environment& get_instance();
  // The current environment, or null while no run exists.
  static Environment* instance();
  // Drops the current environment (tests and the end of a run).
  static void del_instance();
  // Drops the current environment only while it is `env`: one that a run or another view
  // has made current since stays.
  static void del_instance_if(const Environment* env);

  host::Value& config() { return config_; }
  const host::Value& config() const { return config_; }
  // The run's bar frequency, config.base.frequency: "1d", "1m" or "tick".
  const std::string& frequency() const { return config_.at("base").at("frequency").as_str(); }

  host::Timestamp calendar_dt;
  host::Timestamp trading_dt;
  EventBus event_bus;
  // Set while ztquant::run runs in this environment: a view that rebuilds an account in an
  // environment of its own must not take the current one from under a run.
  bool in_run = false;

  std::shared_ptr<AbstractDataProxy> data_proxy;
  std::shared_ptr<AbstractDataSource> data_source;
  // The instruments as the engine asks of them; the package installs its data proxy here.
  std::shared_ptr<InstrumentPort> instruments;
  // Where the run's events come from: the data mod installs the backtest's.
  std::shared_ptr<AbstractEventSource> event_source;
  // Where the accounts' orders go: the matcher, or a broker of another kind of run.
  std::shared_ptr<AbstractBroker> broker;
  std::shared_ptr<AbstractPriceBoard> price_board;
  std::shared_ptr<AbstractPortfolio> portfolio;
  // The bar map handed to strategy callbacks as bar_dict.
  std::shared_ptr<BarMap> bar_dict;
  // The values the strategy recorded since the result stream last wrote them; empty
  // (false) before the first record.
  host::Dict record_dict;
  // The line profiler whose statistics the result stream shows; null while none runs.
  std::shared_ptr<LineProfiler> profile_deco;
  // The strategy the engine runs; null until it is loaded.
  std::shared_ptr<UserStrategy> user_strategy;
  // `_dealrelay`: the order relay of a real-time run, set by the real-time mod; null in
  // any other run.
  std::shared_ptr<OrderRelay> dealrelay;

  // The run's account and position models and the account type of an instrument.
  ModelRegistry models;
  std::string_view get_account_type(const std::string& order_book_id) const {
    return models.get_account_type(order_book_id);
  }
  const AccountModel& get_account_model(std::string_view name) const { return models.get_account_model(name); }
  const PositionModel& get_position_model(std::string_view name) const { return models.get_position_model(name); }

  // The run's universe, in code order without repeats. Held as one array rather than a
  // tree: strategies walk it for every bar.
  const std::vector<std::string>& get_universe() const { return universe_; }
  void update_universe(const std::set<std::string>& universe) { universe_.assign(universe.begin(), universe.end()); }
  bool in_universe(const std::string& order_book_id) const {
    return std::binary_search(universe_.begin(), universe_.end(), order_book_id);
  }

 private:
  explicit Environment(host::Value config) : config_(std::move(config)) {}

  host::Value config_;
  std::vector<std::string> universe_;
};

}  // namespace ztquant

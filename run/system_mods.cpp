#include "run/system_mods.hpp"

#include <algorithm>
#include <any>
#include <cmath>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "corvanta/mod/realtime/dealrelay.hpp"
#include "corvanta/mod/realtime/equitycalls.hpp"
#include "corvanta/mod/stock/account_model/account_type.hpp"
#include "corvanta/mod/stock/account_model/refbook.hpp"
#include "corvanta/mod/stock/account_model/stock_account.hpp"
#include "corvanta/mod/stock/bar.hpp"
#include "corvanta/mod/stock/data/swiftfeed.hpp"
#include "corvanta/mod/stock/data/tickerwall.hpp"
#include "corvanta/mod/stock/portfolio.hpp"
#include "corvanta/mod/stock/position_model/hedgeledger.hpp"
#include "corvanta/mod/stock/position_model/sharebook.hpp"
#include "corvanta/mod/stock_paper/papertape.hpp"
#include "corvanta/mod/zentro/api/callshared.hpp"
#include "corvanta/mod/zentro/hookreg.hpp"
#include "corvanta/mod/zentro/kafkasink.hpp"
#include "host/clock.hpp"
#include "host/enum_names.hpp"
#include "host/error.hpp"
#include "run/feed_bars.hpp"
#include "run/live_bars.hpp"
#include "run/run_outcome.hpp"
#include "run/trading_model.hpp"
#include "ztquant/config.hpp"
#include "ztquant/event_source.hpp"
#include "ztquant/futures_account.hpp"
#include "ztquant/mod_handler.hpp"
#include "ztquant/realtime_mod.hpp"
#include "ztquant/simulation_broker.hpp"

namespace corvanta::run {
namespace {

using mod::stock::model::INSTRUMENT_TYPE;

// The universe: base.universe when given, else every stock of the instrument file.
std::set<std::string> universe_of(const host::Value& base, const mod::stock::data::SwiftFeed& feed) {
  std::set<std::string> universe;
  const host::Value* given = base.as_dict().find("universe");
  if (given != nullptr && !given->is_none()) {
    const bool codes = given->is_list() && std::all_of(given->as_list().begin(), given->as_list().end(),
                                                       [](const host::Value& code) { return code.is_str(); });
    if (!codes) throw host::ValueError("base.universe must be a list of instrument codes, not {}", given->py_repr());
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

// The feed's dividend store read on another thread, or on this one at get() when no
// thread can be started.
std::future<void> read_dividends(const std::shared_ptr<mod::stock::data::SwiftFeed>& feed) {
  auto read = [feed] { feed->dividends(); };
  try {
    return std::async(std::launch::async, read);
  } catch (const std::system_error&) {
    return std::async(std::launch::deferred, read);
  }
}

// Whether the configuration makes the run a paper run (mod.stock_paper.enabled).
bool paper_run(const host::Value& config) {
  const host::Value* mods = config.as_dict().find("mod");
  const host::Value* paper = mods != nullptr && mods->is_dict() ? mods->as_dict().find("stock_paper") : nullptr;
  const host::Value* enabled = paper != nullptr && paper->is_dict() ? paper->as_dict().find("enabled") : nullptr;
  return enabled != nullptr && enabled->truthy();
}

class DataMod final : public ztquant::Mod {
 public:
  void start_up(ztquant::Environment& env, const host::Value& /*mod_config*/) override {
    auto feed = mod::stock::data::SwiftFeed::instance();
    env.data_source = feed;
    mod::stock::data::install_data_proxy(env, feed_proxy(feed));
    env.event_source = ztquant::backtest_event_source(env, feed);
    env.update_universe(universe_of(env.config().at("base"), *feed));
    // A paper run keeps the tables it read for the process's next run; the paper account
    // view's, which has no period, reads none ahead: it prices only what it holds.
    paper_ = paper_run(env.config());
    if (paper_ && env.config().at("base").at("start_date").is_none()) return;
    if (paper_ && live_bars_on()) live_stores_ = start_live_bars(env, feed);
    // A run reads every bar of its universe and its benchmark: read them all up front.
    std::vector<mod::stock::model::InstrumentPtr> wanted;
    for (const std::string& code : env.get_universe()) wanted.push_back(feed->find_instrument(code));
    const host::Value& benchmark = env.config().at("base").at("benchmark");
    if (benchmark.is_str()) {
      if (auto index = feed->find_instrument(benchmark.as_str())) wanted.push_back(index);
    }
    // The dividend file is read on a thread of its own meanwhile; a file that fails to
    // read stops the run here, as a store that fails to open does.
    std::future<void> dividends = read_dividends(feed);
    read_bars_ahead(env, *feed, wanted);
    dividends.get();
    if (!paper_) feed_ = feed;
  }
  // The run's tables go with the run: what reads the store afterwards reads it again. A
  // paper run's stay (feed_ is held by a backtest only).
  void tear_down(const std::optional<std::string>& /*error*/) override {
    if (feed_) feed_->release_bars();
    feed_.reset();
    // The next run asks for its own live bars.
    stop_live_bars(live_stores_);
    live_stores_.clear();
  }

 private:
  std::shared_ptr<mod::stock::data::SwiftFeed> feed_;
  std::vector<const mod::stock::data::StockColVault*> live_stores_;
  bool paper_ = false;
};

// mod.simulation.stock_t1: whether shares bought today are sellable only from the next
// trading day on; true unless given.
bool stock_t1_of(const host::Dict& section) {
  const host::Value* given = section.find("stock_t1");
  if (given == nullptr) return true;
  if (!given->is_bool())
    throw host::ValueError("mod.simulation.stock_t1 must be true or false, not {}", given->py_repr());
  return given->as_bool();
}

// The stock positions: the system's ShareBook, each with the run's T+1 rule.
ztquant::PositionModel share_book_model(bool stock_t1) {
  using mod::stock::account_model::StockPosition;
  using mod::stock::account_model::StockPositionOf;
  return [stock_t1] {
    return std::make_unique<mod::stock::account_model::StockPositions>(
        [stock_t1](const std::string& order_book_id) -> std::unique_ptr<StockPosition> {
          auto position = std::make_unique<StockPositionOf<mod::stock::position_model::ShareBook>>(order_book_id);
          position->set_stock_t1(stock_t1);
          return position;
        });
  };
}

class SimulationMod final : public ztquant::Mod {
 public:
  // The keys of its section: matching_type, which SimulationBroker::matching_of reads,
  // and stock_t1.
  static inline const std::vector<std::string> kKeys{"matching_type", "stock_t1"};

  void start_up(ztquant::Environment& env, const host::Value& mod_config) override {
    using mod::stock::account_model::StockAccount;
    env.models.set_account_type_lookup(mod::stock::account_model::account_type_of);
    env.models.set_models(ztquant::DEFAULT_ACCOUNT_TYPE::STOCK, StockAccount::model(),
                          share_book_model(stock_t1_of(mod_config.as_dict())));
    env.models.set_models(ztquant::DEFAULT_ACCOUNT_TYPE::FUTURE, ztquant::FuturesAccount::model(),
                          ztquant::futures_position_model<mod::stock::position_model::HedgeLedger>());
    env.bar_dict = std::make_shared<mod::stock::BarMap>(mod::stock::data::data_proxy_of(env), env.frequency());
    env.price_board = std::make_shared<mod::stock::data::TickerWall>();
    auto broker = std::make_shared<ztquant::SimulationBroker>(std::make_shared<SystemTradingModel>(),
                                                              ztquant::SimulationBroker::matching_of(env.config()));
    env.broker = broker;
    // Subscribed ahead of any account, so the day's open orders go before settlement.
    broker->register_event();
  }
};

// A setting of mod.sys_transaction_cost: `fallback` when absent, else a finite number of
// 0 or more.
double cost_setting(const host::Dict& section, const char* key, double fallback) {
  const host::Value* given = section.find(key);
  if (given == nullptr) return fallback;
  const bool number = given->is_number() && !given->is_bool() && std::isfinite(given->to_double());
  if (!number || given->to_double() < 0) {
    throw host::ValueError("mod.sys_transaction_cost.{} must be a finite number of 0 or more, not {}", key,
                           given->py_repr());
  }
  return given->to_double();
}

// `sys_transaction_cost`: the stock fills' costs of the run, set on the simulation's
// trading model. A run without the simulation's matcher has no fills of its pricing, and
// its settings are only checked.
class TransactionCostMod final : public ztquant::Mod {
 public:
  // The keys of its section, read by start_up.
  static inline const std::vector<std::string> kKeys{"commission_multiplier", "min_commission", "tax_multiplier"};

  void start_up(ztquant::Environment& env, const host::Value& mod_config) override {
    const host::Dict& section = mod_config.as_dict();
    StockCosts costs;
    costs.commission_multiplier = cost_setting(section, "commission_multiplier", costs.commission_multiplier);
    costs.min_commission = cost_setting(section, "min_commission", costs.min_commission);
    costs.tax_multiplier = cost_setting(section, "tax_multiplier", costs.tax_multiplier);
    auto* broker = dynamic_cast<ztquant::SimulationBroker*>(env.broker.get());
    auto* model = broker == nullptr ? nullptr : dynamic_cast<SystemTradingModel*>(&broker->trading_model());
    if (model != nullptr) model->set_stock_costs(costs);
  }
};

// The account type "stock" of base.accounts stands for: the stock account, or the futures
// account where that is the only one the run's instruments trade in and base.accounts
// names no futures account. The simulation service configures the futures markets'
// capital under "stock"; a run of futures alone could not trade in a stock account.
std::string stock_entry_type(const ztquant::Environment& env, const host::Dict& given) {
  const std::vector<std::string>& universe = env.get_universe();
  const bool futures_only =
      !universe.empty() && std::all_of(universe.begin(), universe.end(), [&env](const std::string& code) {
        return env.get_account_type(code) == "FUTURE";
      });
  return futures_only && given.find("future") == nullptr && given.find("FUTURE") == nullptr ? "FUTURE" : "STOCK";
}

class PortfolioMod final : public ztquant::Mod {
 public:
  void start_up(ztquant::Environment& env, const host::Value& /*mod_config*/) override {
    const host::Value& base = env.config().at("base");
    auto accounts = std::make_shared<ztquant::AccountMap>();
    double units = 0;
    // The key that named each account type: a second account of a type would replace the
    // first, whose listeners on the bus would then call an account that is gone.
    std::map<std::string, std::string> named_by;
    const std::string stock_type = stock_entry_type(env, base.at("accounts").as_dict());
    for (const auto& [name, cash] : base.at("accounts").as_dict()) {
      std::string type = name == "stock" ? stock_type : name == "future" ? "FUTURE" : name;
      if (auto [first, fresh] = named_by.emplace(type, name); !fresh) {
        throw host::ValueError("base.accounts.{} and base.accounts.{} both name the {} account", first->second, name,
                               type);
      }
      // A whole number is an amount as well; true, NaN and infinity are none.
      const bool amount = cash.is_number() && !cash.is_bool() && std::isfinite(cash.to_double());
      if (!amount || cash.to_double() <= 0) {
        throw host::ValueError("base.accounts.{} must be a positive amount of cash, not {}", name, cash.py_repr());
      }
      if (!host::find_enum<ztquant::DEFAULT_ACCOUNT_TYPE>(type)) {
        throw host::ValueError("base.accounts.{} names no account type: give stock or future", name);
      }
      (*accounts)[type] = env.get_account_model(type)(cash.to_double(), env.get_position_model(type)());
      units += cash.to_double();
    }
    if (accounts->empty()) throw host::ValueError("base.accounts holds no account: give e.g. stock: 1000000");
    // A view of a paper account rebuilds it without a period: the state it restores
    // gives the start date.
    const host::Timestamp start = base.at("start_date").is_none()
                                      ? host::clock().now().floor_day()
                                      : ztquant::config_time(base, "start_date").floor_day();
    env.portfolio = std::make_shared<mod::stock::Portfolio>(start, 1.0, units, accounts);
  }
};

class BenchmarkMod final : public ztquant::Mod {
 public:
  // `outcome`, when given, is handed what the benchmark account followed.
  explicit BenchmarkMod(RunOutcome* outcome) : outcome_(outcome) {}

  void start_up(ztquant::Environment& env, const host::Value& /*mod_config*/) override {
    // Made once the strategy's init has run, in which set_benchmark may name the benchmark.
    env.event_bus.add_listener(ztquant::EVENT::POST_USER_INIT, [this, &env](ztquant::Event&) { make_benchmark(env); });
  }
  // Whether the run ended well or not: a caller whose run failed drops the outcome.
  void tear_down(const std::optional<std::string>& /*error*/) override {
    if (outcome_ != nullptr) outcome_->benchmark = std::move(followed_);
  }

 private:
  void make_benchmark(ztquant::Environment& env) {
    const host::Value& code = env.config().at("base").at("benchmark");
    if (!code.is_str()) return;
    if (!mod::stock::data::data_proxy_of(env).instruments(code.as_str()))
      throw host::ValueError("base.benchmark names unknown instrument {}", code.as_str());
    const auto* run = dynamic_cast<const mod::stock::Portfolio*>(env.portfolio.get());
    if (run == nullptr) throw host::ValueError("the benchmark account needs the run's portfolio (mod sys_portfolio)");
    auto accounts = std::make_shared<ztquant::AccountMap>();
    (*accounts)["STOCK"] = mod::stock::account_model::RefBook::model()(run->units(), env.get_position_model("STOCK")());
    benchmark_ = std::make_shared<mod::stock::Portfolio>(run->start_date(), 1.0, run->units(), std::move(accounts));
    followed_ = FollowedBenchmark{code.as_str(), {}};
    // Added after the account's own settlement handler, which it puts in front.
    env.event_bus.add_listener(ztquant::EVENT::SETTLEMENT, [this](ztquant::Event&) {
      followed_->unit_values.push_back(benchmark_->unit_net_value());
      // A position of no units (a cash too small for one) holds nothing of the benchmark.
      followed_->held = followed_->held || benchmark_->accounts().at("STOCK").market_value() > 0;
    });
  }

  RunOutcome* outcome_;
  std::shared_ptr<mod::stock::Portfolio> benchmark_;
  // None while the run follows no benchmark.
  std::optional<FollowedBenchmark> followed_;
};

// The stream's switch: see system_mods.
bool stream_asked(const host::Dict& section) {
  if (const host::Value* asked = section.find("enable_kafkasink")) return asked->truthy();
  const host::Value* enabled = section.find("enabled");
  return enabled != nullptr && enabled->truthy();
}

ztquant::EVENT daily_last_event(const host::Dict& section) {
  const host::Value* given = section.find("daily_last_event");
  if (given == nullptr) return ztquant::EVENT::AFTER_TRADING;
  std::optional<ztquant::EVENT> event =
      given->is_str() ? host::find_enum<ztquant::EVENT>(given->as_str()) : std::nullopt;
  if (!event) throw host::ValueError("mod.zentro.daily_last_event names no event: {}", given->py_repr());
  return *event;
}

// `zentro`: the run hooks. The event binding costs one listener until the strategy turns
// out to define its callbacks; the stream, when off, is never made.
class RunHooksMod final : public ztquant::Mod {
 public:
  // The keys of its section, read by stream_asked, daily_last_event and start_up.
  static inline const std::vector<std::string> kKeys{"enable_kafkasink", "daily_collect_trade", "daily_last_event"};

  void start_up(ztquant::Environment& env, const host::Value& mod_config) override {
    hooks_ = std::make_unique<mod::zentro::HookReg>(env);
    hooks_->register_event();
    const host::Dict& section = mod_config.as_dict();
    if (!stream_asked(section)) return;
    const host::Value* collect = section.find("daily_collect_trade");
    sink_ = std::make_unique<mod::zentro::KafkaSink>(env, daily_last_event(section),
                                                     collect == nullptr || collect->truthy());
    sink_->register_event();
  }

 private:
  std::unique_ptr<mod::zentro::HookReg> hooks_;
  std::unique_ptr<mod::zentro::KafkaSink> sink_;
};

// `stock_paper`: the paper runs' event source in place of the backtest's, installed only
// where the configuration switches the mod on, as the simulation service's does.
class StockPaperMod final : public ztquant::Mod {
 public:
  void start_up(ztquant::Environment& env, const host::Value& mod_config) override {
    const host::Value* enabled = mod_config.as_dict().find("enabled");
    if (enabled == nullptr || !enabled->truthy()) return;
    env.event_source = std::make_shared<mod::stock_paper::SimulateEventSource>(env);
  }
};

std::vector<ztquant::ModEntry> mods_table(RunOutcome* outcome) {
  return {
      {"sys_data", 100, [] { return std::make_unique<DataMod>(); }},
      ztquant::realtime_mod_entry(),
      {"stock_paper", 150, [] { return std::make_unique<StockPaperMod>(); }},
      {"simulation", 200, [] { return std::make_unique<SimulationMod>(); }, SimulationMod::kKeys},
      {"sys_transaction_cost", 250, [] { return std::make_unique<TransactionCostMod>(); }, TransactionCostMod::kKeys},
      {"sys_portfolio", 300, [] { return std::make_unique<PortfolioMod>(); }},
      {"sys_benchmark", 400, [outcome] { return std::make_unique<BenchmarkMod>(outcome); }},
      {"zentro", 500, [] { return std::make_unique<RunHooksMod>(); }, RunHooksMod::kKeys}};
}

// The real-time mod's relay: a DealRelay over the run's binding, which the program puts
// into the slot as a TradeBinding; an empty slot binds nothing.
std::shared_ptr<ztquant::OrderRelay> make_order_relay(const ztquant::TradeApiSlot& trade_api, bool signal_mode) {
  if (!trade_api.has_value())
    return std::make_shared<mod::realtime::DealRelay>(mod::realtime::TradeBinding{}, signal_mode);
  const auto* binding = std::any_cast<mod::realtime::TradeBinding>(&trade_api);
  if (binding == nullptr) throw host::TypeError("the bound trading API is not a trading-account binding");
  return std::make_shared<mod::realtime::DealRelay>(*binding, signal_mode);
}

}  // namespace

void export_system_api() {
  mod::zentro::api::export_api();
  mod::realtime::export_equity_api();
}

std::vector<ztquant::ModEntry> system_mods(RunOutcome& outcome) { return mods_table(&outcome); }

void register_system_mods() {
  const std::vector<ztquant::ModEntry>& known = ztquant::registered_mods();
  const bool registered =
      std::any_of(known.begin(), known.end(), [](const ztquant::ModEntry& entry) { return entry.name == "sys_data"; });
  if (registered) return;
  for (ztquant::ModEntry& entry : mods_table(nullptr)) ztquant::register_mod(std::move(entry));
  ztquant::set_order_relay_factory(make_order_relay);
}

}  // namespace corvanta::run

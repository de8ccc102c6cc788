#include "ztquant/main.hpp"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <exception>
#include <memory>
#include <numeric>
#include <optional>
#include <string>
#include <typeinfo>
#include <vector>

#include "host/demangle.hpp"
#include "host/error.hpp"
#include "host/json.hpp"
#include "host/timestamp.hpp"
#include "host/workers.hpp"
#include "ztquant/abstract_trade.hpp"
#include "ztquant/config.hpp"
#include "ztquant/environment.hpp"
#include "ztquant/event_source.hpp"
#include "ztquant/execution_context.hpp"
#include "ztquant/mod_handler.hpp"
#include "ztquant/strategy_loader.hpp"
#include "ztquant/trading_model.hpp"

namespace ztquant {
namespace {

// A date written unquoted in a YAML file arrives as a date-time: it stands for the text
// of its date, which is what the run and its mods read.
void dates_as_text(host::Value& base) {
  for (const char* key : {"start_date", "end_date"}) {
    host::Value& value = base[key];
    if (value.is_datetime()) value = host::Value(value.as_datetime().strftime("%Y-%m-%d"));
  }
}

double portfolio_value(const Environment& env) {
  double total = 0;
  for (const auto& [name, account] : env.portfolio->accounts()) total += account->total_value();
  return total;
}

double portfolio_cash(const Environment& env) {
  double cash = 0;
  for (const auto& [name, account] : env.portfolio->accounts()) cash += account->cash();
  return cash;
}

// The fills and daily values of the run, noted as the events pass. Kept as plain rows
// and made into the result's lists only once the run has let go of its data; a fill's
// time is written out then too, on the workers that make the records.
struct TradeRow {
  host::Timestamp datetime;
  std::string order_book_id;
  std::string side;
  double last_price;
  double last_quantity;
  double commission;
  double tax;
};

struct DayRow {
  std::string date;
  double total_value;
  double cash;
};

// An order the run refused, at the time it was refused, with the reason it was given.
struct RejectionRow {
  host::Timestamp datetime;
  std::string order_book_id;
  std::string side;
  double quantity;
  std::string reason;
};

struct Journal {
  // In blocks rather than one growing array: a run's fills run to tens of thousands, and
  // each doubling of an array would write every row again into memory newly taken.
  std::deque<TradeRow> trades;
  std::vector<DayRow> portfolio;
  std::vector<RejectionRow> rejections;

  // Made once, as the run ends: the rows' texts move into the lists, and each record is
  // made from its items in one go, its keys being known to differ. A run's fills run to
  // tens of thousands, and a minute run's refusals to hundreds of thousands, each record
  // its own: they are made a slice to a worker.
  template <typename Rows, typename Record>
  static host::List take_list(Rows& rows, Record record) {
    host::List list(rows.size());
    constexpr size_t kSlice = 2048;
    host::for_each_on_workers_rethrowing((rows.size() + kSlice - 1) / kSlice, 4, [&](size_t slice) {
      for (size_t i = slice * kSlice; i < std::min(rows.size(), (slice + 1) * kSlice); ++i) {
        list[i] = host::Value(record(std::move(rows[i])));
      }
    });
    rows.clear();
    return list;
  }
  host::List take_trade_list() { return take_list(trades, trade_record); }
  static host::Dict trade_record(TradeRow trade) {
    std::vector<host::Dict::Item> items;
    items.reserve(7);
    items.emplace_back("datetime", trade.datetime.py_str());
    items.emplace_back("order_book_id", std::move(trade.order_book_id));
    items.emplace_back("side", std::move(trade.side));
    items.emplace_back("last_price", trade.last_price);
    items.emplace_back("last_quantity", trade.last_quantity);
    items.emplace_back("commission", trade.commission);
    items.emplace_back("tax", trade.tax);
    return host::Dict(std::move(items));
  }
  host::List take_day_list() {
    host::List list;
    list.reserve(portfolio.size());
    for (DayRow& day : portfolio) {
      std::vector<host::Dict::Item> items;
      items.reserve(3);
      items.emplace_back("date", std::move(day.date));
      items.emplace_back("total_value", day.total_value);
      items.emplace_back("cash", day.cash);
      list.emplace_back(host::Dict(std::move(items)));
    }
    portfolio.clear();
    return list;
  }
  host::List take_rejection_list() { return take_list(rejections, rejection_record); }
  static host::Dict rejection_record(RejectionRow rejection) {
    std::vector<host::Dict::Item> items;
    items.reserve(5);
    items.emplace_back("datetime", rejection.datetime.py_str());
    items.emplace_back("order_book_id", std::move(rejection.order_book_id));
    items.emplace_back("side", std::move(rejection.side));
    items.emplace_back("quantity", rejection.quantity);
    items.emplace_back("reason", std::move(rejection.reason));
    return host::Dict(std::move(items));
  }
};

// An order is refused as it is placed (ORDER_CREATION_REJECT) or while it waits or fills
// (an ORDER_UNSOLICITED_UPDATE that leaves it rejected).
void note_rejections(Environment& env, Journal& journal) {
  auto note = [&env, &journal](Event& event) {
    const EngineOrder* order = event.get<EngineOrder>("order");
    if (order == nullptr || order->status() != ORDER_STATUS::REJECTED) return false;
    std::optional<SIDE> side = order->side();
    journal.rejections.push_back({event.calendar_dt.value_or(env.calendar_dt), order->order_book_id(),
                                  side ? std::string(host::name_of(*side)) : std::string(),
                                  order->quantity().to_double(), order->message()});
    return false;
  };
  env.event_bus.add_listener(EVENT::ORDER_CREATION_REJECT, note);
  env.event_bus.add_listener(EVENT::ORDER_UNSOLICITED_UPDATE, note);
}

void note_events(Environment& env, Journal& journal) {
  env.event_bus.add_listener(EVENT::TRADE, [&journal](Event& event) {
    const AbstractTrade* trade = event.get<const AbstractTrade>("trade");
    if (trade == nullptr) return false;
    std::optional<SIDE> side = trade->side();
    journal.trades.push_back({trade->trading_datetime(), trade->order_book_id(),
                              side ? std::string(host::name_of(*side)) : std::string(), trade->last_price(),
                              trade->last_quantity().to_double(), trade->commission(), trade->tax()});
    return false;
  });
  // Subscribed after the mods, so the accounts have settled when it runs.
  env.event_bus.add_listener(EVENT::SETTLEMENT, [&env, &journal](Event& event) {
    if (!env.portfolio) return false;
    journal.portfolio.push_back({event.trading_dt->strftime("%Y-%m-%d"), portfolio_value(env), portfolio_cash(env)});
    return false;
  });
  note_rejections(env, journal);
}

// An error raised in a strategy's callback: its kind, with a message that names the error,
// the callback it was raised in, the run's time and what the error said.
class StrategyFailure : public host::Error {
 public:
  using host::Error::Error;
};

// The type of the exception being handled, as its source names it.
std::string current_exception_type() {
  const std::type_info* type = abi::__cxa_current_exception_type();
  if (type == nullptr) return "unknown";
  return host::demangled(type->name()).value_or(type->name());
}

// Calls the strategy's `callback`. Whatever it raises, an exception of any type, ends the
// run as a StrategyFailure naming the callback, and the run's time when the run has begun
// (`dated`); one that an inner call_strategy made passes as it is. The strategy's on_order
// and on_trade, called by the run's events without this, tell their errors unchanged.
template <class Call>
void call_strategy(const char* callback, Call&& call, bool dated = true) {
  auto says = [callback, dated](std::string_view raised, std::string_view message) {
    std::string when;
    if (const Environment* env = Environment::instance(); env != nullptr && dated) {
      when = " on " + env->trading_dt.strftime(env->frequency() == "1d" ? "%Y-%m-%d" : "%Y-%m-%d %H:%M");
    }
    // "in": the error may come from a callback of the strategy's that this one's order
    // set off, its on_order or on_trade, which reach it unwrapped.
    return message.empty() ? fmt::format("{} in the strategy's {}{}", raised, callback, when)
                           : fmt::format("{} in the strategy's {}{}: {}", raised, callback, when, message);
  };
  try {
    call();
  } catch (const StrategyFailure&) {
    throw;
  } catch (const host::Error& error) {
    throw StrategyFailure(error.kind(), says(host::kind_name(error.kind()), error.what()));
  } catch (const std::exception& error) {
    throw StrategyFailure(host::ErrorKind::RuntimeError, says(current_exception_type(), error.what()));
  } catch (...) {
    throw StrategyFailure(host::ErrorKind::RuntimeError,
                          says(fmt::format("an exception of type {}", current_exception_type()), ""));
  }
}

// Each callback runs in its phase, which the strategy functions that are allowed only in
// some phases check, and gets the run's context as it is at the call: the run's hooks
// may replace it.
void bind_strategy(Environment& env, StrategyProgram& strategy) {
  std::shared_ptr<UserStrategy> hooks = env.user_strategy;
  env.event_bus.add_listener(EVENT::BEFORE_TRADING, [&strategy, hooks](Event&) {
    ExecutionContext phase(EXECUTION_PHASE::BEFORE_TRADING);
    call_strategy("before_trading", [&] { strategy.before_trading(*hooks->user_context); });
    return false;
  });
  env.event_bus.add_listener(EVENT::BAR, [&strategy, hooks](Event& event) {
    BarMap* bars = event.get<BarMap>("bar_dict");
    if (bars == nullptr) return false;
    ExecutionContext phase(EXECUTION_PHASE::ON_BAR);
    call_strategy("handle_bar", [&] { strategy.handle_bar(*hooks->user_context, *bars); });
    return false;
  });
  env.event_bus.add_listener(EVENT::AFTER_TRADING, [&strategy, hooks](Event&) {
    ExecutionContext phase(EXECUTION_PHASE::AFTER_TRADING);
    call_strategy("after_trading", [&] { strategy.after_trading(*hooks->user_context); });
    return false;
  });
}

// The strategy as the run's hooks see it: the names it defines and the context its
// callbacks receive.
std::shared_ptr<UserStrategy> loaded_strategy(StrategyProgram& program, std::shared_ptr<UserContext> context) {
  auto strategy = std::make_shared<UserStrategy>();
  call_strategy(
      "define_scope", [&] { program.define_scope(strategy->scope); }, false);
  strategy->user_context = std::move(context);
  return strategy;
}

// base.trading_calendar: the run's trading dates, whose count the result stream's
// progress divides by. Returns that count.
size_t note_trading_calendar(Environment& env, const std::vector<host::Timestamp>& dates) {
  host::List calendar;
  calendar.reserve(dates.size());
  for (host::Timestamp date : dates) calendar.emplace_back(date);
  env.config()["base"]["trading_calendar"] = host::Value(std::move(calendar));
  return dates.size();
}

// The run's persisted state: what a resumed run loads before its first event and a
// persisting run stores at its normal end (see run in main.hpp).
constexpr const char* kPortfolioKey = "portfolio";
constexpr const char* kBrokerKey = "broker";
constexpr const char* kContextKey = "context";

struct PersistPlan {
  const DiskPersistProvider* provider = nullptr;
  bool resume = false;
  bool store = false;
};

PersistPlan persist_plan(const host::Value& parsed, const DiskPersistProvider* provider) {
  const host::Value& base = parsed.at("base");
  PersistPlan plan{provider, base.at("resume_mode").truthy(), base.at("persist").truthy()};
  const host::Value& mode = base.at("persist_mode");
  if (plan.store && !(mode.is_str() && mode.as_str() == "on_normal_exit")) {
    throw host::ValueError("base.persist_mode {} is not one this engine keeps: use on_normal_exit", mode.py_repr());
  }
  if ((plan.resume || plan.store) && provider == nullptr) {
    throw host::ValueError("base.resume_mode and base.persist need a state folder for the run");
  }
  return plan;
}

// Restores what the last run stored; true when anything was.
bool resume_state(Environment& env, const DiskPersistProvider& provider, UserContext& context) {
  bool loaded = false;
  if (std::optional<std::string> state = provider.load(kPortfolioKey)) {
    if (!env.portfolio) throw host::RuntimeError("the run has no portfolio to restore its state into");
    env.portfolio->set_state(*state);
    loaded = true;
  }
  if (env.broker && env.broker->has_state_conf()) {
    if (std::optional<std::string> state = provider.load(kBrokerKey)) {
      env.broker->set_state_conf(*state);
      loaded = true;
    }
  }
  if (std::optional<std::string> state = provider.load(kContextKey)) {
    host::Value fields = host::json_loads(*state);
    if (!fields.is_dict()) throw host::ValueError("the strategy's persisted fields must be a JSON object");
    context.persisted = std::move(fields.as_dict());
    loaded = true;
  }
  return loaded;
}

// Every state is made before the first is written, so that a failure leaves the folder
// as the last good run left it.
void store_state(const Environment& env, const DiskPersistProvider& provider, const UserContext& context) {
  std::vector<std::pair<const char*, std::string>> states;
  if (env.portfolio) states.emplace_back(kPortfolioKey, env.portfolio->get_state());
  if (env.broker && env.broker->has_state_conf()) states.emplace_back(kBrokerKey, env.broker->get_state_conf());
  states.emplace_back(kContextKey, host::json_dumps(host::Value(context.persisted)));
  for (const auto& [key, bytes] : states) provider.store(key, bytes);
}

// An event at the run's current time: the clocks stay, and the bar map keeps the bars it
// has loaded.
void publish_now(Environment& env, EVENT type) {
  Event event(type, env.calendar_dt, env.trading_dt);
  if (env.bar_dict) event.with<BarMap>("bar_dict", env.bar_dict.get());
  env.event_bus.publish_event(event);
}

void publish(Environment& env, EVENT type, host::Timestamp calendar_dt, host::Timestamp trading_dt,
             const std::optional<std::string>& bar_name = std::nullopt) {
  env.calendar_dt = calendar_dt;
  env.trading_dt = trading_dt;
  if (env.bar_dict) env.bar_dict->update_dt(bar_name ? BarTime::named(calendar_dt, bar_name) : BarTime(calendar_dt));
  publish_now(env, type);
}

// A minute backtest takes its minutes from the benchmark: a run without any ran no bar at
// all, and a day without any passed untraded and unvalued, its positions at the prices of
// the day before.
void refuse_bare_days(const Environment& env, size_t bars, const std::vector<host::Timestamp>& bare_days,
                      host::Timestamp start, host::Timestamp end) {
  const std::string& benchmark = env.config().at("base").at("benchmark").as_str();
  if (bars == 0) {
    throw host::ValueError(
        "base.benchmark {} has no minute bars from {} to {}: a minute backtest takes its "
        "trading minutes from it",
        benchmark, start.strftime("%Y-%m-%d"), end.strftime("%Y-%m-%d"));
  }
  if (bare_days.empty()) return;
  constexpr size_t kNamed = 5;
  std::string dates;
  for (size_t i = 0; i < std::min(bare_days.size(), kNamed); ++i) {
    dates += (i > 0 ? ", " : "") + bare_days[i].strftime("%Y-%m-%d");
  }
  if (bare_days.size() > kNamed) dates += " and " + std::to_string(bare_days.size() - kNamed) + " more";
  throw host::ValueError(
      "base.benchmark {} has no minute bars on trading days {}: a minute backtest takes its "
      "trading minutes from it, so those days would pass without a bar; choose a benchmark "
      "that trades on every day of the period",
      benchmark, dates);
}

// The keys of "base" that the run reads, checked up front so that a key of the wrong type
// is named in the error rather than met deep inside a mod.
void check_base(const host::Value& base) {
  auto expect = [&](const char* key, bool ok, const char* what) {
    if (!ok) throw host::ValueError("base.{} must be {}, not {}", key, what, base.at(key).py_repr());
  };
  expect("frequency", base.at("frequency").is_str(), "a frequency text such as 1d");
  expect("benchmark", base.at("benchmark").is_none() || base.at("benchmark").is_str(), "an instrument code");
  expect("accounts", base.at("accounts").is_dict(), "a map of account type to starting cash");
}

}  // namespace

host::Value run(const host::Value& config, const std::string& source_code, const RunProgress& progress,
                const std::vector<ModEntry>& mods_of_run, const DiskPersistProvider* persist) {
  host::Value parsed = parse_config(config, source_code);
  // A misspelt key would otherwise leave its setting at the default without a word.
  check_config_keys(parsed, mod_keys(mods_of_run));
  dates_as_text(parsed["base"]);
  const host::Value& base = parsed.at("base");
  check_base(base);
  host::Timestamp start = config_time(base, "start_date");
  host::Timestamp end = config_time(base, "end_date");
  const PersistPlan plan = persist_plan(parsed, persist);
  if (end < start)
    throw host::ValueError("base.end_date {} is before base.start_date {}", end.strftime("%Y-%m-%d"),
                           start.strftime("%Y-%m-%d"));
  std::unique_ptr<StrategyProgram> strategy = StrategyRegistry::instance().locate(source_code);

  Environment& env = Environment::create(parsed);
  env.in_run = true;
  ModHandler mods(mods_of_run);
  Journal journal;
  try {
    mods.start_up(env);
    // Held for the run, whatever a strategy or mod does to the environment's.
    const std::shared_ptr<const AbstractEventSource> source = env.event_source;
    std::unique_ptr<EventStream> events = event_source_of(env).events(start, end, env.frequency());
    std::shared_ptr<UserContext> context;
    call_strategy(
        "make_context", [&] { context = strategy->make_context(); }, false);
    if (!context) throw host::ValueError("the strategy's make_context gave no context");
    env.user_strategy = loaded_strategy(*strategy, context);
    const size_t days = note_trading_calendar(env, source->trading_dates(start, end));
    note_events(env, journal);
    bind_strategy(env, *strategy);
    const bool resumed = plan.resume && resume_state(env, *plan.provider, *context);
    publish(env, EVENT::POST_SYSTEM_INIT, start, start);
    if (!resumed || env.config().at("extra").at("force_run_init_when_pt_resume").truthy()) {
      ExecutionContext phase(EXECUTION_PHASE::ON_INIT);
      call_strategy("init", [&] { strategy->init(*context); });
    }
    publish(env, EVENT::POST_USER_INIT, start, start);
    publish_now(env, EVENT::PRE_STRATEGY_RUN);
    double starting_value = env.portfolio ? portfolio_value(env) : 0.0;
    size_t done = 0;
    size_t bars = 0;
    // The trading dates whose day passed without a bar, and the bars of the day so far.
    std::vector<host::Timestamp> bare_days;
    size_t day_bars = 0;
    EVENT last = EVENT::PRE_STRATEGY_RUN;
    while (std::optional<ScheduledEvent> event = events->next()) {
      if (event->type == EVENT::BAR) {
        ++bars;
        ++day_bars;
      }
      const bool bare_start = event->type == EVENT::BEFORE_TRADING && last != EVENT::PRE_BEFORE_TRADING;
      if (bare_start) publish(env, EVENT::PRE_BEFORE_TRADING, event->calendar_dt, event->trading_dt);
      publish(env, event->type, event->calendar_dt, event->trading_dt, event->bar_name);
      if (bare_start) publish_now(env, EVENT::POST_BEFORE_TRADING);
      last = event->type;
      if (event->type != EVENT::SETTLEMENT) continue;
      if (day_bars == 0) bare_days.push_back(event->trading_dt);
      day_bars = 0;
      publish_now(env, EVENT::POST_SETTLEMENT);
      if (progress) progress(++done, days);
    }
    // What still waits, a market order for an open after the last day, ends cancelled,
    // unless the run keeps it for the next.
    if (env.broker && !plan.store) env.broker->end_run();
    // Only a backtest's days are checked: a paper run hands out one event, seldom a bar.
    const bool backtest = dynamic_cast<const BacktestEventSource*>(source.get()) != nullptr;
    if (backtest && days > 0 && env.frequency() == "1m") refuse_bare_days(env, bars, bare_days, start, end);
    double final_value = env.portfolio ? portfolio_value(env) : 0.0;
    host::Dict summary{{"start_date", host::Value(start.strftime("%Y-%m-%d"))},
                       {"end_date", host::Value(end.strftime("%Y-%m-%d"))},
                       {"starting_value", host::Value(starting_value)},
                       {"final_value", host::Value(final_value)},
                       {"trades", host::Value(static_cast<int64_t>(journal.trades.size()))}};
    if (plan.store) store_state(env, *plan.provider, *context);
    mods.tear_down();
    Environment::del_instance();
    // Set one by one: an initialiser list would copy the whole of both lists.
    host::Dict result;
    result.set("summary", host::Value(std::move(summary)));
    result.set("portfolio", host::Value(journal.take_day_list()));
    result.set("trades", host::Value(journal.take_trade_list()));
    result.set("rejections", host::Value(journal.take_rejection_list()));
    return result;
  } catch (...) {
    // The run's own error reaches the caller, and its environment goes, whatever the
    // mods' tear-down meets.
    std::string what = "an exception of type " + current_exception_type();
    try {
      throw;
    } catch (const std::exception& error) {
      what = error.what();
    } catch (...) {
    }
    try {
      mods.tear_down(what);
    } catch (...) {
    }
    Environment::del_instance();
    throw;
  }
}

}  // namespace ztquant

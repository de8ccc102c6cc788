#include "ztquant/simulation_broker.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <iterator>
#include <utility>

#include "host/enum_names.hpp"
#include "host/error.hpp"
#include "host/json.hpp"
#include "host/pyformat.hpp"
#include "ztquant/bar.hpp"
#include "ztquant/data_source.hpp"
#include "ztquant/environment.hpp"
#include "ztquant/instrument_port.hpp"
#include "ztquant/utils.hpp"

namespace ztquant {
namespace {

// The account type the run books the instrument in; none where it names none (a kind no
// account holds, a code it does not know).
std::optional<std::string_view> account_type_of(const std::string& order_book_id) {
  try {
    return Environment::get_instance().get_account_type(order_book_id);
  } catch (const host::Error&) {
    return std::nullopt;
  }
}

AbstractPriceBoard& board_of(const Environment& env) {
  if (!env.price_board) throw host::RuntimeError("the run has no price board");
  return *env.price_board;
}

// A daily bar's field as a number, none where it holds none.
std::optional<double> number_at(const host::Dict& bar, std::string_view field) {
  const host::Value* value = bar.find(field);
  if (value == nullptr || !value->is_number()) return std::nullopt;
  return value->to_double();
}

// Whether `date`, as the stores write a day's date (the nanoseconds of its midnight, in a
// float), is `day`.
bool is_day(std::optional<double> date, host::Timestamp day) {
  constexpr double kNanosecondsBound = 9e18;
  if (!date || !(std::abs(*date) < kNanosecondsBound)) return false;
  return host::Timestamp::from_ns(static_cast<int64_t>(*date)).floor_day() == day;
}

// Whether the instrument's daily bar of the run's day shows it trading: a minute run's
// minute without a bar of its own is then no suspension. False where the data source
// holds no such bar or cannot tell.
bool trades_today(const Environment& env, const std::string& order_book_id) {
  const host::Timestamp day = env.calendar_dt.floor_day();
  try {
    const host::Dict bar = data_source_of(env).get_offset_bars(order_book_id, day.ns(), "1d");
    return is_day(number_at(bar, "trade_date"), day) && number_at(bar, "volume").value_or(0) > 0 &&
           number_at(bar, "is_paused").value_or(0) <= 0;
  } catch (const host::Error&) {
    return false;
  }
}

// Why a market order finds no price to deal at (`priced`: its bar has one, but no volume):
// the instrument is suspended, or, in a minute run, it trades that day but has no bar at
// this minute.
std::string no_price_reason(const Environment& env, const std::string& order_book_id, bool priced) {
  if (!priced && env.frequency() == "1m" && trades_today(env, order_book_id)) {
    return fmt::format("Order Rejected: {} has no minute bar at {}, there is no price to trade at.", order_book_id,
                       env.calendar_dt.strftime("%H:%M"));
  }
  return fmt::format("Order Rejected: {} is suspended, there is no price to trade at.", order_book_id);
}

}  // namespace

SimulationBroker::SimulationBroker(std::shared_ptr<TradingModel> trading_model, Matching matching)
    : trading_model_(std::move(trading_model)), matching_(matching) {}

SimulationBroker::Matching SimulationBroker::matching_of(const host::Value& config) {
  if (!config.contains("mod") || !config.at("mod").contains("simulation")) return Matching::CURRENT_BAR_CLOSE;
  const host::Value& section = config.at("mod").at("simulation");
  if (!section.contains("matching_type")) return Matching::CURRENT_BAR_CLOSE;
  const host::Value& matching = section.at("matching_type");
  if (matching == host::Value("current_bar")) return Matching::CURRENT_BAR_CLOSE;
  if (matching == host::Value("next_bar")) return Matching::NEXT_BAR_OPEN;
  throw host::ValueError("mod.simulation.matching_type must be current_bar or next_bar, not {}", matching.py_repr());
}

void SimulationBroker::register_event() {
  Environment& env = Environment::get_instance();
  const host::Value& config = env.config();
  if (config.contains("base") && config.at("base").contains("margin_multiplier")) {
    const host::Value& multiplier = config.at("base").at("margin_multiplier");
    // A margin of no money, of negative money or of no number at all is none a fill can hold.
    if (!multiplier.is_number() || multiplier.is_bool() || !std::isfinite(multiplier.to_double()) ||
        multiplier.to_double() <= 0) {
      throw host::ValueError("base.margin_multiplier must be a positive number, not {}", multiplier.py_repr());
    }
    margin_multiplier_ = host::Number::real_of(multiplier);
  }
  EventBus& bus = env.event_bus;
  bus.add_listener(EVENT::BAR, [this, &env](Event&) {
    bar_at_ = env.calendar_dt;
    match_open_orders();
  });
  bus.add_listener(EVENT::SETTLEMENT, [this](Event&) { cancel_open_orders(); });
  // The trading date the before-trading belongs to: its calendar day, which for a night
  // session's is the trading date's.
  bus.add_listener(EVENT::BEFORE_TRADING, [this, &env](Event& event) {
    before_trading_date_ = event.calendar_dt.value_or(env.calendar_dt).floor_day();
  });
}

namespace {

// An order's record in plain JSON: its date-times as nanosecond counts, their keys listed
// beside it under "datetimes", so that they read back as date-times.
host::Dict plain_order(const host::Value& record) {
  host::Dict order = record.as_dict();
  host::List datetimes;
  for (auto& [key, value] : order) {
    if (!value.is_datetime()) continue;
    value = host::Value(value.as_datetime().ns());
    datetimes.emplace_back(key);
  }
  return host::Dict{{"order", host::Value(std::move(order))}, {"datetimes", host::Value(std::move(datetimes))}};
}

host::Value order_record(const host::Value& entry) {
  const host::Value* record = entry.as_dict().find("order");
  const host::Value* datetimes = entry.as_dict().find("datetimes");
  if (record == nullptr || !record->is_dict() || (datetimes != nullptr && !datetimes->is_list())) {
    throw host::ValueError("a waiting order of the broker's state needs its order record");
  }
  host::Value order = *record;
  if (datetimes == nullptr) return order;
  for (const host::Value& key : datetimes->as_list()) {
    if (!key.is_str() || !order.contains(key.as_str()) || !order.at(key.as_str()).is_int()) {
      throw host::ValueError("the broker's state names a date-time {} its order record does not hold", key.py_repr());
    }
    host::Value& value = order[key.as_str()];
    value = host::Value(host::Timestamp::from_ns(value.as_int()));
  }
  return order;
}

}  // namespace

std::string SimulationBroker::get_state_conf() const {
  host::List orders;
  for (const OpenOrder& open : open_orders_) {
    host::Dict entry = plain_order(open.order->get_state());
    entry.set("account", host::Value(std::string(host::name_of(open.account->account_type()))));
    entry.set("met_bar", host::Value(open.met_bar));
    orders.emplace_back(std::move(entry));
  }
  host::Value date = host::None;
  if (before_trading_date_) date = host::Value(before_trading_date_->strftime("%Y-%m-%d"));
  return host::json_dumps(host::Dict{{"open_orders", host::Value(std::move(orders))}, {"before_trading_date", date}});
}

void SimulationBroker::set_state_conf(const std::string& state) {
  const host::Value record = host::json_loads(state);
  if (!record.is_dict() || !record.contains("open_orders") || !record.at("open_orders").is_list()) {
    throw host::ValueError("the broker's state must be a JSON object with a list under open_orders");
  }
  const Environment& env = Environment::get_instance();
  if (!env.portfolio) throw host::RuntimeError("the broker's orders need the run's portfolio to restore onto");
  std::vector<OpenOrder> restored;
  for (const host::Value& item : record.at("open_orders").as_list()) {
    if (!item.is_dict() || !item.contains("account") || !item.at("account").is_str()) {
      throw host::ValueError("a waiting order of the broker's state needs its account and its order record");
    }
    auto* account = dynamic_cast<Account*>(&env.portfolio->accounts().at(item.at("account").as_str()));
    if (account == nullptr) throw host::ValueError("the account {} takes no orders", item.at("account").as_str());
    const host::Value* met = item.as_dict().find("met_bar");
    restored.push_back({trading_model_->restore_order(order_record(item)), account, met != nullptr && met->truthy()});
  }
  std::optional<host::Timestamp> before;
  const host::Value* date = record.as_dict().find("before_trading_date");
  if (date != nullptr && date->is_str()) before = host::Timestamp::strptime(date->as_str(), "%Y-%m-%d");
  open_orders_ = std::move(restored);
  before_trading_date_ = before;
  restored_ = true;
}

std::optional<bool> SimulationBroker::is_running_before() const {
  if (!restored_) return std::nullopt;
  const host::Value& calendar = Environment::get_instance().config().at("base").at("trading_calendar");
  if (!calendar.is_list() || calendar.as_list().empty()) return false;
  const host::Value& last = calendar.as_list().back();
  return before_trading_date_ && last.is_datetime() && *before_trading_date_ == last.as_datetime().floor_day();
}

OrderPtr SimulationBroker::submit_order(Account& account, const std::string& order_book_id, host::Number quantity,
                                        SIDE side, const PriceStyle& style,
                                        std::optional<POSITION_EFFECT> position_effect) {
  // A market order is frozen at the current close: its deal price where it fills now,
  // an estimate where it waits for the next open.
  const double market_price = board_of(Environment::get_instance()).get_close_price(order_book_id);
  OrderPtr order = trading_model_->create_order(order_book_id, quantity, side, style, position_effect, market_price);
  std::optional<std::string> refusal = refuse_terms(*order, account);
  if (!refusal) refusal = account.refuse_order(*order, fills_next_day());
  if (refusal) {
    order->mark_rejected(*refusal);
    publish(EVENT::ORDER_CREATION_REJECT, *order, account);
    return order;
  }
  account.on_order_pending_new(*order);
  bool met_bar = false;
  try {
    publish(EVENT::ORDER_PENDING_NEW, *order, account);
    order->active();
    publish(EVENT::ORDER_CREATION_PASS, *order, account);
    const bool after_bar = bar_at_ && *bar_at_ == Environment::get_instance().calendar_dt;
    if (after_bar && match(order, account, false, market_price, true)) return order;
    // Matching at the close, an order placed after the bar has just been matched on it.
    met_bar = after_bar && matching_ == Matching::CURRENT_BAR_CLOSE;
  } catch (...) {
    // A listener's error as much as the order's own: what the order froze is not left
    // behind without it.
    reject_failed(order, account);
    throw;
  }
  if (std::optional<std::string> overdrawn = account.refuse_to_wait(*order)) {
    reject_open_order(order, account, *overdrawn);
    return order;
  }
  open_orders_.push_back({order, &account, met_bar});
  return order;
}

bool SimulationBroker::fills_next_day() const {
  if (matching_ != Matching::NEXT_BAR_OPEN) return false;
  const host::Value& config = Environment::get_instance().config();
  return config.contains("base") && config.at("base").contains("frequency") &&
         config.at("base").at("frequency") == host::Value("1d");
}

std::optional<std::string> SimulationBroker::refuse_terms(const EngineOrder& order, const Account& account) const {
  if (run_ended_)
    return fmt::format("Order Rejected: the run has ended; no order of {} is taken.", order.order_book_id());
  // An account books only its own kind of instrument: a contract in the stock account
  // would be shares paid in full, with a stock's fees and no margin. A kind that names no
  // account is the asked account's to judge.
  if (const std::optional<std::string_view> kind = account_type_of(order.order_book_id())) {
    if (const std::string_view own = host::name_of(account.account_type()); *kind != own) {
      return fmt::format("Order Rejected: {} is traded in the {} account, not the {} account.", order.order_book_id(),
                         *kind, own);
    }
  }
  const host::Number quantity = order.quantity();
  if (!(quantity > 0)) {
    return fmt::format("Order Rejected: the quantity of an order of {} must be above 0, not {}.", order.order_book_id(),
                       quantity.py_repr());
  }
  if (!std::isfinite(quantity.to_double())) {
    return fmt::format("Order Rejected: the quantity of an order of {} must be a finite number, not {}.",
                       order.order_book_id(), quantity.py_repr());
  }
  // A limit is what a purchase freezes for each share and what a fill is priced at: one
  // that is no price at all would freeze NaN or lend the account cash.
  const double limit = order.frozen_price().to_double();
  if (order.type() == ORDER_TYPE::LIMIT && !(std::isfinite(limit) && limit > 0)) {
    return fmt::format("Order Rejected: the limit price of an order of {} must be a number above 0, not {}.",
                       order.order_book_id(), host::py_repr(limit));
  }
  return std::nullopt;
}

SimulationBroker::Deal SimulationBroker::deal_of(const EngineOrder& order, bool at_open,
                                                 std::optional<double> close_now, bool placed_now) const {
  const Environment& env = Environment::get_instance();
  const bool is_market = order.type() == ORDER_TYPE::MARKET;
  // Matching at the next open, every order waits for the bar after the one it was placed on.
  if (matching_ == Matching::NEXT_BAR_OPEN && !at_open) return {};
  const std::string& order_book_id = order.order_book_id();
  const AbstractPriceBoard& board = board_of(env);
  double price = 0;
  if (at_open) {
    price = board.get_open_price(order_book_id);
  } else {
    price = close_now ? *close_now : board.get_close_price(order_book_id);
  }
  if (!env.bar_dict) throw host::RuntimeError("the run has no bar map");
  // The bar itself for its trading state, range and limits: one lookup, not one a field.
  const BarRef bar = env.bar_dict->borrow(order_book_id);
  const bool buying = order.side() == SIDE::BUY;
  if (!is_valid_price(price) || !bar->is_trading()) {
    if (!is_market) return {};
    return {std::nullopt, no_price_reason(env, order_book_id, is_valid_price(price))};
  }
  if (buying && price >= bar->high_limit().value_or(NAN)) {
    if (!is_market) return {};
    return {std::nullopt, fmt::format("Order Rejected: {} stands at its upper price limit {}, no buying.",
                                      order_book_id, host::py_repr(price))};
  }
  if (!buying && price <= bar->low_limit().value_or(NAN)) {
    if (!is_market) return {};
    return {std::nullopt, fmt::format("Order Rejected: {} stands at its lower price limit {}, no selling.",
                                      order_book_id, host::py_repr(price))};
  }
  if (is_market) return {price, std::nullopt};
  const double limit = order.frozen_price().to_double();
  // An order placed now comes after the bar's range has traded: it deals at the price
  // only, where that reaches its limit.
  if (placed_now) {
    if (buying ? price <= limit : price >= limit) return {price, std::nullopt};
    return {};
  }
  // A waiting limit order deals once the bar reaches its limit, at the limit or better.
  if (buying) {
    if (!(bar->low().value_or(NAN) <= limit)) return {};
    return {std::min(limit, price), std::nullopt};
  }
  if (!(bar->high().value_or(NAN) >= limit)) return {};
  return {std::max(limit, price), std::nullopt};
}

bool SimulationBroker::match(const OrderPtr& order, Account& account, bool at_open, std::optional<double> close_now,
                             bool placed_now) {
  try {
    const Deal deal = deal_of(*order, at_open, close_now, placed_now);
    if (deal.refusal) {
      reject_open_order(order, account, *deal.refusal);
      return true;
    }
    if (!deal.price) return false;
    fill(order, account, *deal.price);
    return true;
  } catch (...) {
    reject_failed(order, account);
    throw;
  }
}

void SimulationBroker::reject_failed(const OrderPtr& order, Account& account) {
  // An order that could not be priced or filled (a decider that cannot price it, say) is
  // not left open with what it froze: rejected, it frees it. One already closed, filled
  // before a listener failed, has nothing left to free.
  if (order->is_final()) return;
  std::string error = "an error that is not an exception";
  try {
    throw;
  } catch (const std::exception& thrown) {
    error = thrown.what();
  } catch (...) {
  }
  reject_open_order(order, account,
                    fmt::format("Order Rejected: the order of {} failed: {}", order->order_book_id(), error));
}

void SimulationBroker::fill(const OrderPtr& order, Account& account, double price) {
  const host::Number quantity = order->unfilled_quantity();
  const host::Number close_today = account.close_today_amount(*order, quantity);
  const Fees fees = trading_model_->fees(account.account_type(), *order, price, quantity, close_today);
  if (std::optional<std::string> refusal = account.refuse_fill(*order, price, quantity, fees)) {
    reject_open_order(order, account, *refusal);
    return;
  }
  TradePtr trade = trading_model_->create_trade(*order, price, quantity, close_today, fees);
  order->fill(*trade);
  account.on_trade(*trade, *order);
  publish(EVENT::TRADE, *order, account, trade.get());
}

void SimulationBroker::reject_open_order(const OrderPtr& order, Account& account, const std::string& reason) {
  order->mark_rejected(reason);
  account.on_order_closed(*order);
  publish(EVENT::ORDER_UNSOLICITED_UPDATE, *order, account);
}

void SimulationBroker::publish(EVENT type, EngineOrder& order, Account& account, const AbstractTrade* trade) {
  Environment& env = Environment::get_instance();
  if (env.event_bus.listener_count(type) == 0) return;
  if (depth_ == events_.size()) events_.push_back(std::make_unique<Event>(type));
  Event& event = *events_[depth_];
  event.event_type = type;
  event.calendar_dt = env.calendar_dt;
  event.trading_dt = env.trading_dt;
  event.with<EngineOrder>("order", &order)
      .with<AbstractAccount>("account", &account)
      .with<const AbstractTrade>("trade", trade);
  ++depth_;
  try {
    env.event_bus.publish_event(event);
  } catch (...) {
    --depth_;
    throw;
  }
  --depth_;
}

template <class Step>
void SimulationBroker::pass_waiting(Step&& step) {
  std::vector<OpenOrder> waiting = std::move(open_orders_);
  open_orders_.clear();
  // A listener of an order's step may ask for the open orders, or withdraw them.
  struct Passing {
    SimulationBroker& broker;
    std::vector<OpenOrder>* outer;
    size_t outer_from;
    ~Passing() {
      broker.passing_ = outer;
      broker.passing_from_ = outer_from;
    }
  } passing{*this, passing_, passing_from_};
  passing_ = &waiting;
  for (size_t at = 0; at < waiting.size(); ++at) {
    passing_from_ = at;
    if (waiting[at].order->is_final()) continue;
    bool waits = false;
    try {
      waits = step(waiting[at]);
    } catch (...) {
      // No order is lost with what it froze: those not reached yet wait on, and so does
      // the one that failed while it is still open; those withdrawn meanwhile have ended.
      std::copy_if(waiting.begin() + static_cast<ptrdiff_t>(at), waiting.end(), std::back_inserter(open_orders_),
                   [](const OpenOrder& open) { return !open.order->is_final(); });
      throw;
    }
    if (waits) open_orders_.push_back(waiting[at]);
  }
}

template <class Visit>
void SimulationBroker::for_each_passing(Visit&& visit) const {
  if (passing_ == nullptr) return;
  for (size_t at = passing_from_; at < passing_->size(); ++at) {
    const OpenOrder& open = (*passing_)[at];
    if (!open.order->is_final()) visit(open);
  }
}

void SimulationBroker::match_open_orders() {
  const bool at_open = matching_ == Matching::NEXT_BAR_OPEN;
  pass_waiting([&](OpenOrder& open) {
    open.met_bar = true;
    return !match(open.order, *open.account, at_open);
  });
}

void SimulationBroker::close_cancelled(const OpenOrder& open, const std::string& reason) {
  open.order->mark_cancelled(reason);
  open.account->on_order_closed(*open.order);
}

void SimulationBroker::cancel(const OpenOrder& open, const std::string& reason) {
  close_cancelled(open, reason);
  publish(EVENT::ORDER_CANCELLATION_PASS, *open.order, *open.account);
}

void SimulationBroker::cancel_open_orders() {
  pass_waiting([&](const OpenOrder& open) {
    // A market order waits overnight for the next open, and so does a limit order that
    // has had no bar to meet yet.
    if (open.order->type() == ORDER_TYPE::MARKET || !open.met_bar) return true;
    cancel(open, fmt::format("Order Cancelled: the trading day ended before the order of {} filled.",
                             open.order->order_book_id()));
    return false;
  });
}

void SimulationBroker::end_run() {
  run_ended_ = true;
  pass_waiting([&](const OpenOrder& open) {
    cancel(open,
           fmt::format("Order Cancelled: the run ended before the order of {} filled.", open.order->order_book_id()));
    return false;
  });
}

std::vector<OrderPtr> SimulationBroker::withdraw_open_orders(Account& account, const std::string& order_book_id,
                                                             SIDE side, const std::string& reason) {
  std::vector<OrderPtr> withdrawn;
  // Whether `open` is one of those named, which is then cancelled.
  auto withdraw = [&](const OpenOrder& open) {
    if (open.account != &account || open.order->side() != side || open.order->order_book_id() != order_book_id) {
      return false;
    }
    close_cancelled(open, reason);
    withdrawn.push_back(open.order);
    return true;
  };
  std::erase_if(open_orders_, withdraw);
  // Those a pass holds end here, and the pass passes over them.
  for_each_passing(withdraw);
  return withdrawn;
}

void SimulationBroker::publish_cancelled(Account& account, const std::vector<OrderPtr>& orders) {
  // Every cancellation is told, a listener's error or not: the first error goes on after.
  std::exception_ptr first_error;
  for (const OrderPtr& order : orders) {
    try {
      publish(EVENT::ORDER_CANCELLATION_PASS, *order, account);
    } catch (...) {
      if (!first_error) first_error = std::current_exception();
    }
  }
  if (first_error) std::rethrow_exception(first_error);
}

double SimulationBroker::get_margin_rate(const std::string& order_book_id, std::string_view /*direction*/) const {
  const double rate = host::Number::real_of(current_instruments().attribute(order_book_id, "margin_rate"));
  return rate * margin_multiplier_;
}

OpenOrderList SimulationBroker::get_open_orders(const std::string& order_book_id) const {
  OpenOrderList listed;
  auto list = [&](const OpenOrder& open) {
    if (open.order->order_book_id() == order_book_id) listed.push_back(open.order);
  };
  for (const OpenOrder& open : open_orders_) list(open);
  for_each_passing(list);
  return listed;
}

}  // namespace ztquant

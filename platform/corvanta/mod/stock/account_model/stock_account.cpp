#include "corvanta/mod/stock/account_model/stock_account.hpp"

#include <cmath>
#include <utility>

#include "corvanta/mod/stock/data/data_proxy.hpp"
#include "corvanta/mod/stock/model.hpp"
#include "host/error.hpp"
#include "host/pyformat.hpp"
#include "ztquant/broker.hpp"
#include "ztquant/environment.hpp"
#include "ztquant/instrument_port.hpp"
#include "ztquant/logger.hpp"

namespace corvanta::mod::stock::account_model {

using ztquant::SIDE;

namespace {

// Where the corporate actions come from: the run's data proxy. A run without one has no
// market data, and no corporate actions either.
const data::DataProxy* action_source() {
  const ztquant::Environment& env = ztquant::Environment::get_instance();
  return env.data_proxy ? &data::data_proxy_of(env) : nullptr;
}

host::Timestamp today() { return ztquant::Environment::get_instance().calendar_dt.floor_day(); }

// The round lot that purchases of the instrument are made in: its record's "round_lot", or
// single shares where the run has no record of it or the record names no lot, since no
// fraction of a share is traded either.
double round_lot_of(const std::string& order_book_id) {
  const ztquant::Environment& env = ztquant::Environment::get_instance();
  if (!env.data_proxy) return 1;
  const model::InstrumentPtr instrument = data::data_proxy_of(env).instruments(order_book_id);
  if (!instrument || !instrument->has("round_lot")) return 1;
  const host::Value& lot = instrument->attribute("round_lot");
  const double shares = host::Number::real_of(lot);
  if (!(std::isfinite(shares) && shares > 0)) {
    throw host::ValueError("the round lot of {} must be a number above 0, not {}", host::py_repr_str(order_book_id),
                           lot.py_repr());
  }
  return shares;
}

// A purchase brought down to whole round lots: 150 shares in lots of 100 buy 100. One of
// less than a lot stays as asked, for the account to refuse with the reason.
double whole_lots(double amount, double lot) {
  const double whole = amount - std::fmod(amount, lot);
  return whole > 0 ? whole : amount;
}

// Purchases are of whole round lots only: an odd lot is taken only in a sale, where it
// ends a holding that splits or bonus shares left odd.
std::optional<std::string> refuse_odd_lot(const ztquant::EngineOrder& order, double lot) {
  const double quantity = order.quantity().to_double();
  if (std::fmod(quantity, lot) == 0) return std::nullopt;
  return fmt::format("Order Rejected: a purchase of {} is made in whole round lots of {}: {} shares are {}.",
                     order.order_book_id(), host::Number::count_of(lot).py_repr(), order.quantity().py_repr(),
                     quantity < lot ? "less than one lot" : "no whole number of lots");
}

}  // namespace

StockAccount::StockAccount(double total_cash, std::unique_ptr<StockPositions> positions,
                           std::set<int64_t> backward_trade_set, std::optional<double> dividend_receivable)
    : Account(total_cash),
      positions_(std::move(positions)),
      backward_trade_set_(std::move(backward_trade_set)),
      dividend_receivable_(dividend_receivable) {}

ztquant::AccountModel StockAccount::model() {
  return [](double total_cash, std::unique_ptr<ztquant::AccountPositions> positions) {
    auto account =
        std::make_shared<StockAccount>(total_cash, ztquant::typed_positions<StockPosition>(std::move(positions)));
    account->register_event();
    return std::shared_ptr<ztquant::AbstractAccount>(std::move(account));
  };
}

double StockAccount::market_value() const {
  double value = 0.0;
  for (const auto& item : positions_->typed().items()) value += item.position->position_market_value();
  return value;
}

double StockAccount::transaction_cost() const {
  double cost = 0.0;
  for (const auto& item : positions_->typed().items()) cost += item.position->position_transaction_cost();
  return cost;
}

const StockPosition* StockAccount::find(const std::string& order_book_id) const {
  return positions_->typed().find(order_book_id);
}

double StockAccount::total_value() const { return total_cash_ + market_value() + dividend_receivable_.value_or(0.0); }

std::vector<std::shared_ptr<ztquant::AbstractOrder>> StockAccount::order(const std::string& order_book_id,
                                                                         double quantity,
                                                                         const ztquant::PriceStyle& style,
                                                                         bool target) {
  double delta = quantity;
  if (target) {
    if (const StockPosition* held = find(order_book_id)) delta -= held->held_quantity().to_double();
  }
  if (delta == 0) return {};
  const SIDE side = delta > 0 ? SIDE::BUY : SIDE::SELL;
  const double amount = side == SIDE::BUY ? whole_lots(delta, round_lot(order_book_id)) : -delta;
  // Whole share counts stay ints, as strategies write them, where an int holds them.
  auto placed = ztquant::current_broker().submit_order(*this, order_book_id, host::Number::count_of(amount), side,
                                                       style, std::nullopt);
  return {std::move(placed)};
}

double StockAccount::round_lot(const std::string& order_book_id) const {
  const ztquant::Environment& env = ztquant::Environment::get_instance();
  std::shared_ptr<const void> stamp = env.instruments ? env.instruments->records_stamp() : nullptr;
  if (!stamp) return round_lot_of(order_book_id);
  if (stamp != round_lots_stamp_) {
    round_lots_.clear();
    round_lots_stamp_ = std::move(stamp);
  }
  if (const double* known = round_lots_.find(order_book_id)) return *known;
  return round_lots_.insert(order_book_id, round_lot_of(order_book_id));
}

std::optional<std::string> StockAccount::refuse_order(const ztquant::EngineOrder& order, bool fills_next_day) const {
  if (order.side() == SIDE::BUY) return refuse_odd_lot(order, round_lot(order.order_book_id()));
  if (order.side() != SIDE::SELL) return std::nullopt;
  const StockPosition* held = find(order.order_book_id());
  // An order that fills on the next trading day may sell today's purchases, which are
  // sellable by then; its fill is checked again.
  host::Number sellable = 0;
  if (held) sellable = fills_next_day ? held->sellable_next_day() : held->sellable_quantity();
  if (order.quantity() <= sellable) return std::nullopt;
  return fmt::format("Order Rejected: not enough sellable shares of {} to sell {}, {} sellable.", order.order_book_id(),
                     order.quantity().py_repr(), sellable.py_repr());
}

std::optional<std::string> StockAccount::refuse_to_wait(const ztquant::EngineOrder& order) const {
  // A purchase holds its price, the limit or the current close, for each share while it
  // waits: never more than the cash the account has.
  if (order.side() != SIDE::BUY || cash() >= 0) return std::nullopt;
  const double frozen = order.frozen_price().to_double() * order.quantity().to_double();
  return fmt::format("Order Rejected: not enough cash to buy {} {}: {}.", order.quantity().py_repr(),
                     order.order_book_id(), ztquant::cash_shortfall(frozen, free_for(order)));
}

std::optional<std::string> StockAccount::refuse_fill(const ztquant::EngineOrder& order, double price,
                                                     host::Number quantity, const ztquant::Fees& fees) const {
  if (order.side() == SIDE::SELL) {
    // What is sellable now, with the shares the order itself holds back for the sale.
    const StockPosition* held = find(order.order_book_id());
    const host::Number sellable = held ? held->sellable_quantity() + order.unfilled_quantity() : host::Number(0);
    if (quantity <= sellable) return std::nullopt;
    return fmt::format("Order Rejected: not enough sellable shares of {} to sell {}, {} sellable.",
                       order.order_book_id(), quantity.py_repr(), sellable.py_repr());
  }
  if (order.side() != SIDE::BUY) return std::nullopt;
  // The shares bought are added to those held, in the same arithmetic the position books
  // them with: a count past what it holds is refused here, before anything is booked.
  const StockPosition* held = find(order.order_book_id());
  const host::Number holding = held ? held->held_quantity() : host::Number(0);
  try {
    (void)(holding + quantity);
  } catch (const host::Error& error) {
    if (!error.is(host::ErrorKind::ValueError)) throw;
    return fmt::format("Order Rejected: buying {} {} would hold more shares than a position counts, {} held.",
                       quantity.py_repr(), order.order_book_id(), holding.py_repr());
  }
  const double needed = price * quantity.to_double() + fees.total();
  // The order's own frozen cash is there for it.
  const double available = free_for(order);
  if (needed <= available) return std::nullopt;
  return fmt::format("Order Rejected: not enough cash to buy {} {}: {}.", quantity.py_repr(), order.order_book_id(),
                     ztquant::cash_shortfall(needed, available));
}

void StockAccount::hold(const ztquant::EngineOrder& order, double amount) {
  held_by_order_[order.order_id()] = {amount, order.order_book_id()};
  frozen_cash_ += amount;
  if (frozen_cash_ > summed_peak_) summed_peak_ = frozen_cash_;
}

void StockAccount::release(const ztquant::EngineOrder& order, double amount) {
  auto held = held_by_order_.find(order.order_id());
  double gone = amount;
  if (held == held_by_order_.end()) {
    held_before_ -= amount;
  } else {
    const double left =
        order.is_final() ? 0.0 : order.frozen_price().to_double() * order.unfilled_quantity().to_double();
    gone = held->second.amount - left;
    if (order.is_final()) {
      held_by_order_.erase(held);
    } else {
      held->second.amount = left;
    }
  }
  frozen_cash_ -= gone;
  // A sum that held an amount larger than the rest of it has lost the rest's low digits
  // to it (or all of them, to an endless one): the rest is summed afresh, which is seldom,
  // as amounts of one size leave in turn. So has a sum that was more than twice what it
  // is now, though no one amount that left outweighed the rest: a purchase filled in
  // parts leaves it a little at a time.
  if (held_by_order_.empty() || !(gone <= frozen_cash_) || !(frozen_cash_ >= summed_peak_ / 2)) sum_held();
}

double StockAccount::free_for(const ztquant::EngineOrder& order) const {
  auto own = held_by_order_.find(order.order_id());
  if (own == held_by_order_.end()) {
    return cash() + order.frozen_price().to_double() * order.unfilled_quantity().to_double();
  }
  // What the other orders hold; summed without this one where it outweighs them, as the
  // difference would lose their low digits to it.
  double held_by_others = frozen_cash_ - own->second.amount;
  if (!(own->second.amount <= held_by_others)) {
    held_by_others = held_before_;
    for (const auto& [id, held] : held_by_order_) {
      if (id != order.order_id()) held_by_others += held.amount;
    }
  }
  return total_cash_ - held_by_others;
}

void StockAccount::sum_held() {
  double frozen = held_before_;
  for (const auto& [id, held] : held_by_order_) frozen += held.amount;
  frozen_cash_ = frozen;
  summed_peak_ = frozen;
}

void StockAccount::on_order_pending_new(const ztquant::EngineOrder& order) {
  if (order.side() == SIDE::BUY) {
    hold(order, order.frozen_price().to_double() * order.quantity().to_double());
  } else {
    positions_->typed().get_or_create(order.order_book_id()).order_pending_new(order);
  }
}

void StockAccount::on_order_closed(const ztquant::EngineOrder& order) {
  if (order.side() == SIDE::BUY) {
    release(order, order.frozen_price().to_double() * order.unfilled_quantity().to_double());
  } else {
    positions_->typed().get_or_create(order.order_book_id()).order_closed(order);
  }
}

void StockAccount::on_trade(const ztquant::AbstractTrade& trade, const ztquant::EngineOrder& order) {
  const double quantity = trade.last_quantity().to_double();
  const double turnover = trade.last_price() * quantity;
  positions_->typed().get_or_create(trade.order_book_id()).book_trade(trade);
  if (trade.side() == SIDE::BUY) {
    release(order, order.frozen_price().to_double() * quantity);
    total_cash_ -= turnover + trade.transaction_cost();
  } else {
    total_cash_ += turnover - trade.transaction_cost();
  }
}

void StockAccount::register_event() {
  Account::register_event();
  ztquant::EventBus& bus = ztquant::Environment::get_instance().event_bus;
  bus.add_listener(ztquant::EVENT::POST_BEFORE_TRADING, [this](ztquant::Event& event) { update_last_prices(event); });
  if (follows_bars())
    bus.add_listener(ztquant::EVENT::BAR, [this](ztquant::Event& event) { update_last_prices(event); });
}

bool StockAccount::follows_bars() { return ztquant::Environment::get_instance().frequency() != "1d"; }

void StockAccount::update_last_prices(ztquant::Event& event) {
  for (const auto& item : positions_->typed().items()) item.position->update_last_price(event);
}

void StockAccount::on_settlement(ztquant::Event& event) {
  for (const auto& item : positions_->typed().items()) item.position->settle(event);
  book_dividends(today());
  return_delisted_cash(today());
}

void StockAccount::return_delisted_cash(host::Timestamp day) {
  const auto& items = positions_->typed().items();
  // A new instrument list may name new dates; a port that names no list is read anew.
  const ztquant::Environment& env = ztquant::Environment::get_instance();
  std::shared_ptr<const void> stamp = env.instruments ? env.instruments->records_stamp() : nullptr;
  if (!stamp || stamp != de_listing_stamp_) {
    de_listing_.clear();
    de_listing_stamp_ = std::move(stamp);
  }
  while (de_listing_.size() < items.size()) {
    de_listing_.push_back(ztquant::de_listing_date(items[de_listing_.size()].order_book_id));
  }
  std::vector<std::string> de_listed;
  for (size_t at = 0; at < items.size(); ++at) {
    if (!de_listing_[at] || *de_listing_[at] > day) continue;
    const StockPosition& position = *items[at].position;
    if (position.held_quantity() == 0 || !position.cash_return_by_stock_delisted()) continue;
    if (!std::isnan(position.position_market_value())) de_listed.push_back(items[at].order_book_id);
  }
  if (de_listed.empty()) return;
  // The dropped positions' places are taken by the ones after them.
  de_listing_.clear();
  retire_instruments(de_listed, [this](const std::string& order_book_id) {
    const StockPosition& position = positions_->typed().at(order_book_id);
    const double cash = position.position_market_value();
    ztquant::user_system_log().info(
        fmt::format("{} is de-listed: its {} shares are turned into {} of cash at its last "
                    "price",
                    order_book_id, position.held_quantity().py_repr(), host::py_repr(cash)));
    total_cash_ += cash;
    positions_->typed().erase(order_book_id);
  });
}

// The receivable is paid on the ex-date, the trading day after the book-closure date, as
// is usual on these exchanges.
void StockAccount::before_trading(ztquant::Event& /*event*/) {
  if (dividend_receivable_) total_cash_ += *dividend_receivable_;
  dividend_receivable_.reset();
  book_splits(today());
}

// A cash dividend (before tax: none is withheld) belongs to the shares held at the close
// of its book-closure date. From then on the shares are valued without it and it is
// receivable, so that the day's total value stays what it was.
void StockAccount::book_dividends(host::Timestamp book_date) {
  const data::DataProxy* proxy = action_source();
  // Most days book no dividend of any instrument.
  if (proxy == nullptr || !proxy->may_book_dividends_on(book_date)) return;
  for (const auto& item : positions_->typed().items()) {
    const double held = item.position->held_quantity().to_double();
    if (held <= 0) continue;
    const std::optional<double> cash = proxy->get_dividend_by_book_date(item.order_book_id, book_date);
    if (!cash) continue;
    dividend_receivable_ = dividend_receivable_.value_or(0.0) + held * *cash;
    item.position->dividend(*cash);
  }
}

void StockAccount::book_splits(host::Timestamp ex_date) {
  const data::DataProxy* proxy = action_source();
  if (proxy == nullptr || !proxy->may_split_on(ex_date)) return;
  // Orders waiting for the next open are of shares before the split: a sale would give
  // back only the shares it holds now, of the many the split makes of them, and a
  // purchase would fill its count at the price after it. They are cancelled before it.
  // Listeners hear of it once every position has split, so that none runs while the
  // positions are walked, and what they see, and any order they place, is of the shares
  // after the split.
  withdrawing([&](const Withdraw& withdraw) {
    auto before_split = [&](const std::string& order_book_id, SIDE side) {
      withdraw(order_book_id, side,
               fmt::format("Order Cancelled: {} splits its shares before the order filled.", order_book_id));
    };
    for (const std::string& order_book_id : waiting_purchases()) {
      if (proxy->get_split_by_ex_date(order_book_id, ex_date)) before_split(order_book_id, SIDE::BUY);
    }
    for (const auto& item : positions_->typed().items()) {
      if (!(item.position->held_quantity() > 0)) continue;
      const std::optional<double> shares = proxy->get_split_by_ex_date(item.order_book_id, ex_date);
      if (!shares) continue;
      before_split(item.order_book_id, SIDE::SELL);
      item.position->split(*shares);
    }
  });
}

std::set<std::string> StockAccount::waiting_purchases() const {
  std::set<std::string> ids;
  for (const auto& [id, held] : held_by_order_) ids.insert(held.order_book_id);
  return ids;
}

host::Value StockAccount::get_state() const {
  host::List backward_trades(backward_trade_set_.begin(), backward_trade_set_.end());
  host::Dict state{{"positions", ztquant::position_records(positions_->typed())}};
  for (auto& member : cash_state()) state.set(member.first, member.second);
  state.set("dividend_receivable", dividend_receivable_ ? host::Value(*dividend_receivable_) : host::Value(host::None));
  state.set("backward_trade_set", std::move(backward_trades));
  return state;
}

void StockAccount::sync_cash(double total_cash, double frozen_cash) {
  total_cash_ = total_cash;
  frozen_cash_ = frozen_cash;
  held_by_order_.clear();
  held_before_ = frozen_cash;
  summed_peak_ = frozen_cash;
}

void StockAccount::drop_position(const std::string& order_book_id) {
  positions_->typed().erase(order_book_id);
  // The later positions' places moved.
  de_listing_.clear();
}

void StockAccount::set_state(const host::Value& state) {
  ztquant::restore_positions(positions_->typed(), state.at("positions"), [&] {
    // Read whole before anything changes.
    const host::Value& dividend = state.at("dividend_receivable");
    const std::optional<double> receivable =
        dividend.is_none() ? std::nullopt : std::optional<double>(host::Number::real_of(dividend));
    std::set<int64_t> backward_trades;
    for (const host::Value& id : state.at("backward_trade_set").as_list()) backward_trades.insert(id.as_int());
    set_cash_state(state);
    held_by_order_.clear();
    held_before_ = frozen_cash_;
    summed_peak_ = frozen_cash_;
    dividend_receivable_ = receivable;
    backward_trade_set_ = std::move(backward_trades);
  });
}

}  // namespace corvanta::mod::stock::account_model

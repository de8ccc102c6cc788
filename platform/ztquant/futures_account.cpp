/*
 * Books futures trading into cash and positions. order() splits a request into a closing and an
 * opening order for the broker; the refuse methods give a reason for rejecting an order or a fill,
 * or none to let it pass; on_trade() then moves the cash. The margin is kept out of total_cash_,
 * so total_value() adds it back with the holding profit. At the day end on_settlement() rolls the
 * positions and then drops expired contracts, and before_trading() ends the settled state.
 */
#include "ztquant/futures_account.hpp"

#include <fmt/format.h>

#include <cmath>
#include <utility>
#include <vector>

#include "host/pyformat.hpp"
#include "ztquant/broker.hpp"
#include "ztquant/environment.hpp"
#include "ztquant/instrument_port.hpp"
#include "ztquant/logger.hpp"

namespace ztquant {

FuturesAccount::FuturesAccount(double total_cash, std::unique_ptr<FuturesPositions> positions)
    : Account(total_cash), positions_(std::move(positions)) {}

AccountModel FuturesAccount::model() {
  return [](double total_cash, std::unique_ptr<AccountPositions> positions) {
    // The position book must hold FuturesPosition entries, as the account works on their typed
    // interface. Its events are registered once a shared_ptr owns the account.
    auto account = std::make_shared<FuturesAccount>(total_cash, typed_positions<FuturesPosition>(std::move(positions)));
    account->register_event();
    return std::shared_ptr<AbstractAccount>(std::move(account));
  };
}

double FuturesAccount::margin() const {
  double margin = 0.0;
  for (const auto& item : positions_->typed().items()) margin += item.position->position_margin();
  return margin;
}

namespace {

// A position of no contracts has no value to add, whatever its price (NaN on a day its
// contract has no bar, as after a roll to the next one).
bool holds_contracts(const FuturesPosition& position) {
  return position.long_quantity() != 0 || position.short_quantity() != 0;
}

}  // namespace

double FuturesAccount::holding_pnl() const {
  double pnl = 0.0;
  for (const auto& item : positions_->typed().items()) {
    if (!holds_contracts(*item.position)) continue;
    // A held contract without a price today stays at its holdings' prices: no profit.
    const double figure = item.position->position_holding_pnl();
    if (!std::isnan(figure)) pnl += figure;
  }
  return pnl;
}

double FuturesAccount::market_value() const {
  double value = 0.0;
  for (const auto& item : positions_->typed().items()) {
    if (holds_contracts(*item.position)) value += item.position->position_market_value();
  }
  return value;
}

double FuturesAccount::transaction_cost() const {
  double cost = 0.0;
  for (const auto& item : positions_->typed().items()) cost += item.position->position_transaction_cost();
  return cost;
}

// With 900 in cash, 100 of margin and a holding profit of 20 the account is worth 1020.
double FuturesAccount::total_value() const { return total_cash_ + margin() + holding_pnl(); }

const FuturesPosition* FuturesAccount::find(const std::string& order_book_id) const {
  return positions_->typed().find(order_book_id);
}

std::vector<std::shared_ptr<AbstractOrder>> FuturesAccount::order(const std::string& order_book_id, double quantity,
                                                                  const PriceStyle& style, bool target) {
  const FuturesPosition* held = find(order_book_id);
  // The net holding is signed: 2 long and 5 short contracts give -3, and a target of 1 then buys
  // 4.
  const double net = held ? static_cast<double>(held->long_quantity() - held->short_quantity()) : 0.0;
  const double delta = target ? quantity - net : quantity;
  if (delta == 0) return {};
  // NaN passes the zero test above and is caught here. Infinity equals its own truncation, so it
  // needs the finite test.
  if (!std::isfinite(delta) || delta != std::trunc(delta))
    throw host::ValueError("futures orders take whole contracts, not {}", host::py_repr(delta));
  // The count is an int from here on.
  const std::optional<int64_t> whole = host::exact_int64(std::fabs(delta));
  if (!whole) throw host::ValueError("futures orders take at most 2**63 - 1 contracts, not {}", host::py_repr(delta));
  const SIDE side = delta > 0 ? SIDE::BUY : SIDE::SELL;
  const int64_t contracts = *whole;
  // A buy closes short holdings, a sell long ones.
  int64_t closable = 0;
  if (held)
    closable = static_cast<int64_t>((side == SIDE::BUY ? held->closable_sell() : held->closable_buy()).to_double());
  // Selling 5 with 3 long contracts closable closes 3 and opens 2 short. The lower bound of 0
  // keeps a negative closable count from enlarging the opening order.
  const int64_t closing = std::max<int64_t>(0, std::min(contracts, closable));
  std::vector<std::shared_ptr<AbstractOrder>> placed;
  Broker& broker = current_broker();
  if (closing > 0) {
    placed.push_back(broker.submit_order(*this, order_book_id, closing, side, style, POSITION_EFFECT::CLOSE));
  }
  if (contracts > closing) {
    placed.push_back(
        broker.submit_order(*this, order_book_id, contracts - closing, side, style, POSITION_EFFECT::OPEN));
  }
  return placed;
}

namespace {

// Futures trade whole contracts: a float holding a whole number is that number.
std::optional<int64_t> whole_contracts(host::Number quantity) {
  return quantity.is_int() ? std::optional<int64_t>(quantity.as_int()) : host::exact_int64(quantity.to_double());
}

std::string not_closable(const EngineOrder& order, host::Number quantity, host::Number closable) {
  return fmt::format("Order Rejected: not enough closable contracts of {} to close {}, {} closable.",
                     order.order_book_id(), quantity.py_repr(), closable.py_repr());
}

}  // namespace

std::optional<std::string> FuturesAccount::refuse_order(const EngineOrder& order, bool /*fills_next_day*/) const {
  // This comes before the effect is looked at, so a fractional quantity is refused for opening and
  // closing orders alike.
  if (!whole_contracts(order.quantity())) {
    return fmt::format("Order Rejected: futures orders of {} take whole contracts, not {}.", order.order_book_id(),
                       order.quantity().py_repr());
  }
  const std::optional<POSITION_EFFECT> effect = order.offset_flag();
  // An opening order is not checked against cash here; refuse_fill() does that at the fill, when
  // price and fees are known.
  if (!effect || *effect == POSITION_EFFECT::OPEN) return std::nullopt;
  const SIDE side = order.side().value_or(SIDE::BUY);
  const FuturesPosition* held = find(order.order_book_id());
  host::Number closable = 0;
  if (held) {
    // With 5 closable short contracts, 2 of them from today, a buy of 3 passes as a plain close
    // but is refused as CLOSE_ONLY_TODAY. Without a position the count stays 0.
    closable = *effect == POSITION_EFFECT::CLOSE_ONLY_TODAY
                   ? host::Number(held->today_closable(side))
                   : (side == SIDE::BUY ? held->closable_sell() : held->closable_buy());
  }
  if (order.quantity() <= closable) return std::nullopt;
  return not_closable(order, order.quantity(), closable);
}

std::optional<std::string> FuturesAccount::refuse_close_fill(const EngineOrder& order, host::Number quantity) const {
  const SIDE side = order.side().value_or(SIDE::BUY);
  const FuturesPosition* held = find(order.order_book_id());
  // What the side holds now: an order that waited may find its contracts closed by
  // another one meanwhile, which the check at its creation could not see.
  int64_t holding = 0;
  if (held) {
    if (order.offset_flag() == POSITION_EFFECT::CLOSE_ONLY_TODAY) {
      holding = held->today_closable(side);
    } else {
      // A plain close is measured against the whole holding of the side, not the closable count
      // that refuse_order() uses.
      holding = side == SIDE::BUY ? held->short_quantity() : held->long_quantity();
    }
  }
  if (quantity <= host::Number(holding)) return std::nullopt;
  return not_closable(order, quantity, host::Number(holding));
}

std::optional<std::string> FuturesAccount::refuse_fill(const EngineOrder& order, double price, host::Number quantity,
                                                       const Fees& fees) const {
  if (order.offset_flag() != POSITION_EFFECT::OPEN) return refuse_close_fill(order, quantity);
  const SIDE side = order.side().value_or(SIDE::BUY);
  // The position counts its contracts of both sides together as a 64-bit int: an opening
  // that would pass it is refused before anything is booked.
  const FuturesPosition* held = find(order.order_book_id());
  const int64_t holding = held ? held->long_quantity() + held->short_quantity() : 0;
  int64_t after = 0;
  // The builtin reports overflow instead of wrapping: a holding of 2**63 - 1 and a fill of 1 are
  // refused. The sum itself is not used further.
  if (const std::optional<int64_t> count = whole_contracts(quantity);
      count && __builtin_add_overflow(holding, *count, &after)) {
    return fmt::format("Order Rejected: opening {} {} would hold more contracts than a position counts, {} held.",
                       quantity.py_repr(), order.order_book_id(), holding);
  }
  // Long and short margin rates are asked for separately, so the side decides which one applies.
  const double rate = current_broker().get_margin_rate(order.order_book_id(), side == SIDE::BUY ? "long" : "short");
  const double multiplier =
      host::Number::real_of(current_instruments().attribute(order.order_book_id(), "contract_multiplier"));
  // At a price of 4000, 2 contracts with multiplier 300 and rate 0.1 need 240000 of margin; with
  // fees of 50 that is 240050. Cash of exactly that amount is enough.
  const double needed = price * quantity.to_double() * multiplier * rate + fees.total();
  if (needed <= cash()) return std::nullopt;
  return fmt::format("Order Rejected: not enough cash to open {} {}: needs {}, {} available.", quantity.py_repr(),
                     order.order_book_id(), host::py_repr(needed), host::py_repr(cash()));
}

host::Number FuturesAccount::close_today_amount(const EngineOrder& order, host::Number quantity) const {
  const std::optional<POSITION_EFFECT> effect = order.offset_flag();
  if (!effect || *effect == POSITION_EFFECT::OPEN) return 0;
  if (*effect == POSITION_EFFECT::CLOSE_ONLY_TODAY) return quantity;
  const FuturesPosition* held = find(order.order_book_id());
  if (!held) return 0;
  // A quantity that is not a whole number counts as 0 contracts of today.
  return held->close_today_part(whole_contracts(quantity).value_or(0), order.side().value_or(SIDE::BUY));
}

void FuturesAccount::on_trade(const AbstractTrade& trade, const EngineOrder& /*order*/) {
  // The first fill of a contract creates its position. The cash change leaves the fees out, so
  // they are taken off below.
  const double cash_change = positions_->typed().get_or_create(trade.order_book_id()).book_trade(trade);
  total_cash_ += cash_change - trade.transaction_cost();
}

void FuturesAccount::on_settlement(Event& /*event*/) {
  // With a margin of 100, a profit of 20 and a new margin of 102, cash rises by 18. The total
  // stays the same: 100 + 20 before, 18 + 102 after.
  for (const auto& item : positions_->typed().items()) total_cash_ += item.position->settle_and_roll();
  // Must follow the roll, since it pays back the margin as re-priced at the settle price.
  close_expired();
}

void FuturesAccount::close_expired() {
  const host::Timestamp today = Environment::get_instance().calendar_dt;
  // The codes are gathered first, because erasing positions while walking the items would disturb
  // the loop.
  std::vector<std::string> expired;
  for (const auto& item : positions_->typed().items()) {
    if (de_listing_dates_.de_listed_by(item.order_book_id, today)) expired.push_back(item.order_book_id);
  }
  retire_instruments(expired, [this](const std::string& order_book_id) {
    const FuturesPosition& position = positions_->typed().at(order_book_id);
    // At the settle price the rolled holdings show no profit, unless a restored state
    // carried them otherwise; a figure of no value counts as none, as in holding_pnl().
    const double pnl = position.position_holding_pnl();
    // This is what the position adds to total_value() beyond cash, so moving it into cash keeps
    // the total unchanged.
    const double freed = position.position_margin() + (std::isnan(pnl) ? 0.0 : pnl);
    // An empty position is dropped without a message.
    if (holds_contracts(position)) {
      user_system_log().info(fmt::format(
          "{} is de-listed: its {} long and {} short contracts are closed at its last settle price, {} back in cash",
          order_book_id, position.long_quantity(), position.short_quantity(), host::py_repr(freed)));
    }
    total_cash_ += freed;
    // Erasing ends the life of `position`, so its figures must be read and logged before this.
    positions_->typed().erase(order_book_id);
  });
}

void FuturesAccount::before_trading(Event& /*event*/) {
  for (const auto& item : positions_->typed().items()) item.position->start_trading_day();
}

host::Value FuturesAccount::get_state() const {
  host::Dict state{{"positions", position_records(positions_->typed())}};
  // The cash members sit beside "positions" at the top level, which is why set_state() passes the
  // whole state to set_cash_state().
  for (auto& member : cash_state()) state.set(member.first, member.second);
  return state;
}

void FuturesAccount::set_state(const host::Value& state) {
  // The cash restore is handed over as a callback, so restore_positions() decides when it runs
  // relative to the positions.
  restore_positions(positions_->typed(), state.at("positions"), [&] { set_cash_state(state); });
}

}  // namespace ztquant

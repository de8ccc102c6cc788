/*
 * Values a strategy's book in units: the accounts supply the money, and units_ and
 * static_unit_net_value_ turn their summed total into profit and returns. Sums are taken from the
 * accounts at each call, so no total is stored here. pre_before_trading fixes the base that
 * daily_pnl and daily_returns measure against until the next such event. Orders and position
 * lookups both choose the account by the instrument's account type, but without such an account
 * order throws and the lookup gives null. The merged view shares the account map, so set_state
 * adds accounts to that map in place.
 */
#include "corvanta/mod/stock/portfolio.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>

#include "host/enum_names.hpp"
#include "host/error.hpp"
#include "host/json.hpp"
#include "host/number.hpp"
#include "host/pyformat.hpp"
#include "host/value.hpp"
#include "ztquant/const.hpp"
#include "ztquant/environment.hpp"

namespace corvanta::mod::stock {
namespace {

using ztquant::DEFAULT_ACCOUNT_TYPE;

// Shared by get_state and set_state, so that a written date reads back; records in another form
// fail to parse.
constexpr std::string_view kDateForm = "%Y-%m-%d";

// A float division of the host runtime, which refuses a zero divisor.
double divide(double dividend, double divisor) {
  // A plain double division would give inf or NaN here and carry it on into the returns. -0.0
  // equals 0 and is refused as well.
  if (divisor == 0) throw host::ZeroDivisionError("float division by zero");
  return dividend / divisor;
}

std::string codes_repr(const std::vector<std::string>& codes) {
  std::string text = "[";
  for (size_t i = 0; i < codes.size(); ++i) {
    if (i > 0) text += ", ";
    text += host::py_repr_str(codes[i]);
  }
  return text + "]";
}

std::string date_repr(host::Timestamp date) {
  return fmt::format("datetime.date({}, {}, {})", date.year(), date.month(), date.day());
}

}  // namespace

const ztquant::BasePosition* MixedPositions::operator[](const std::string& order_book_id) const {
  const std::string_view type = ztquant::Environment::get_instance().get_account_type(order_book_id);
  auto found = accounts_->find(type);
  if (found == accounts_->end()) return nullptr;
  // The view owns no position: the pointer leads to the object the account answered with, and
  // callers must not delete it.
  return &found->second->positions().at(order_book_id);
}

bool MixedPositions::contains(std::string_view order_book_id) const {
  return std::any_of(accounts_->begin(), accounts_->end(),
                     [&](const auto& entry) { return entry.second->positions().contains(order_book_id); });
}

size_t MixedPositions::size() const {
  size_t count = 0;
  // A code held in two accounts counts twice here and appears twice in keys(), but only once in
  // items().
  for (const auto& entry : *accounts_) count += entry.second->positions().size();
  return count;
}

std::vector<std::string> MixedPositions::keys() const {
  std::vector<std::string> codes;
  for (const auto& entry : *accounts_) {
    std::vector<std::string> held = entry.second->positions().keys();
    codes.insert(codes.end(), held.begin(), held.end());
  }
  // The codes arrive account by account, so the joined list has to be sorted as a whole.
  std::sort(codes.begin(), codes.end());
  return codes;
}

std::vector<MixedPositions::Item> MixedPositions::items() const {
  // merge_dicts of the accounts' pairs, in the accounts' order: a later account wins.
  std::map<std::string, const ztquant::BasePosition*> merged;
  for (const auto& entry : *accounts_) {
    // Assignment overwrites an earlier account's entry, where insert would keep it. The map also
    // keeps the codes sorted, so no sort follows.
    for (auto& [code, position] : entry.second->positions().items()) merged[code] = position;
  }
  return {merged.begin(), merged.end()};
}

std::string MixedPositions::repr() const { return codes_repr(keys()); }

Portfolio::Portfolio(host::Timestamp start_date, double static_unit_net_value, double units, AccountsPtr accounts,
                     bool register_event)
    : start_date_(start_date),
      static_unit_net_value_(static_unit_net_value),
      units_(units),
      accounts_(std::move(accounts)) {
  if (register_event) this->register_event();
}

// Shares the accounts rather than cloning them: afterwards a trade booked through one portfolio
// shows in the other. Event listeners are not carried over.
void Portfolio::copy(const Portfolio& target) {
  start_date_ = target.start_date_;
  static_unit_net_value_ = target.static_unit_net_value_;
  units_ = target.units_;
  accounts_ = target.accounts_;
  // Has to change together with accounts_, since a view made earlier here still reads the old map.
  // If the target has no view yet, the null makes positions() build one over the new map.
  mixed_positions_ = target.mixed_positions_;
}

void Portfolio::register_event() {
  // The listener captures the bare this pointer, so the portfolio must stay at its address and
  // outlive any publishing of this event.
  ztquant::Environment::get_instance().event_bus.prepend_listener(
      ztquant::EVENT::PRE_BEFORE_TRADING, [this](const ztquant::Event& event) { pre_before_trading(event); });
}

std::vector<std::shared_ptr<ztquant::AbstractOrder>> Portfolio::order(const std::string& order_book_id,
                                                                      double quantity,
                                                                      const ztquant::PriceStyle& style, bool target) {
  const std::string_view type = ztquant::Environment::get_instance().get_account_type(order_book_id);
  return accounts_->at(type).order(order_book_id, quantity, style, target);
}

std::string Portfolio::get_state() const {
  host::Dict accounts;
  for (const auto& [name, account] : *accounts_) accounts.set(name, account->get_state());
  const host::Dict record{{"start_date", start_date_.strftime(kDateForm)},
                          {"static_unit_net_value", static_unit_net_value_},
                          {"units", units_},
                          {"accounts", std::move(accounts)}};
  // The writer escapes every non-ASCII character, so the text is UTF-8 as it stands.
  return host::json_dumps(record);
}

void Portfolio::set_state(std::string_view state) {
  const host::Value record = host::json_loads(state);
  if (!record.is_dict()) throw host::TypeError("the portfolio state is not a JSON object");
  const host::Value& start_date = record.at("start_date");
  if (!start_date.is_str()) throw host::TypeError("the portfolio's start date is not a date text");
  start_date_ = host::Timestamp::strptime(start_date.as_str(), kDateForm);
  // The start date is already stored at this point, so a figure that fails to read leaves the new
  // date in place.
  static_unit_net_value_ = host::Number::real_of(record.at("static_unit_net_value"));
  units_ = host::Number::real_of(record.at("units"));
  for (const auto& [name, account_state] : record.at("accounts").as_dict()) {
    auto found = accounts_->find(name);
    // A name whose entry holds a null account is treated like a missing name and gets a new
    // account.
    ztquant::AbstractAccount* account = found == accounts_->end() ? nullptr : found->second.get();
    if (account == nullptr) {
      const ztquant::Environment& env = ztquant::Environment::get_instance();
      // The model lookup returns something callable, and the second pair of parentheses makes the
      // positions. The new account's cash of 0.0 is only a start, as its own record is applied
      // below.
      auto positions = env.get_position_model(name)();
      std::shared_ptr<ztquant::AbstractAccount> built = env.get_account_model(name)(0.0, std::move(positions));
      // Taken before the move, which leaves built null; the account itself lives on in the map.
      account = built.get();
      (*accounts_)[name] = std::move(built);
    }
    // An account already present is restored in place, so pointers to it held elsewhere stay
    // valid.
    account->set_state(account_state);
  }
}

void Portfolio::pre_before_trading(const ztquant::Event& /*event*/) { static_unit_net_value_ = unit_net_value(); }

std::string Portfolio::repr() const {
  std::string entries;
  auto add = [&entries](std::string_view key, const std::string& value) {
    if (!entries.empty()) entries += ", ";
    entries += fmt::format("'{}': {}", key, value);
  };
  add("available_cash", host::py_repr(available_cash()));
  add("frozen_cash", host::py_repr(frozen_cash()));
  // Divides by the units, so the whole text form fails with a ZeroDivisionError while units is 0.
  add("returns", host::py_repr(total_returns()));
  add("market_value", host::py_repr(market_value()));
  add("portfolio_value", host::py_repr(total_value()));
  add("starting_value", host::py_repr(starting_value()));
  add("pnl", host::py_repr(pnl()));
  add("start_date", date_repr(start_date_));
  add("positions", positions().repr());
  add("datetime", datetime().py_repr());
  // The outer doubled braces print as one brace each, and the inner pair takes the joined entries.
  return fmt::format("Portfolio({{{}}})", entries);
}

// Starts from 0, so a portfolio without accounts answers 0. Each entry must hold an account,
// because it is dereferenced unchecked.
template <class Read>
double Portfolio::sum(Read read) const {
  double total = 0;
  for (const auto& entry : *accounts_) total += read(*entry.second);
  return total;
}

double Portfolio::total_value() const {
  return sum([](const ztquant::AbstractAccount& account) { return account.total_value(); });
}
double Portfolio::cash() const {
  return sum([](const ztquant::AbstractAccount& account) { return account.cash(); });
}
double Portfolio::frozen_cash() const {
  return sum([](const ztquant::AbstractAccount& account) { return account.frozen_cash(); });
}
double Portfolio::market_value() const {
  return sum([](const ztquant::AbstractAccount& account) { return account.market_value(); });
}
double Portfolio::transaction_cost() const {
  return sum([](const ztquant::AbstractAccount& account) { return account.transaction_cost(); });
}
double Portfolio::dividend_receivable() const {
  return sum([](const ztquant::AbstractAccount& account) { return account.dividend_receivable().value_or(0.0); });
}

double Portfolio::unit_net_value() const { return divide(total_value(), units_); }
// With 1,000,000 units, a static value of 1.05 and a total value of 1,080,000, the day's profit is
// 30,000. Nothing is divided, so units of 0 do not fail here.
double Portfolio::daily_pnl() const { return total_value() - static_unit_net_value_ * units_; }

double Portfolio::daily_returns() const {
  // Tested before unit_net_value is called, so a portfolio with both figures at 0 answers 0
  // instead of throwing.
  if (static_unit_net_value_ == 0) return 0.0;
  return unit_net_value() / static_unit_net_value_ - 1;
}

// Measured from a starting unit value of 1, not from the static value, which moves each day.
double Portfolio::total_returns() const { return unit_net_value() - 1; }
// The profit over starting_value(): a unit net value of 1.1 on 1,000,000 units gives 100,000.
// Unlike daily_pnl it fails while units is 0.
double Portfolio::pnl() const { return (unit_net_value() - 1) * units_; }

double Portfolio::annualized_returns() const {
  // Both times are cut to the start of their day, so the hour of the clock cannot change the day
  // count.
  const host::Timestamp today = ztquant::Environment::get_instance().trading_dt.floor_day();
  const auto days = std::chrono::duration_cast<std::chrono::days>(today - start_date_.floor_day()).count();
  // The added 1 counts the start date itself, so the first day divides by 1 and not by 0. A
  // trading date one day before the start makes the divisor 0 and throws.
  const double exponent = divide(ztquant::DAYS_CNT::DAYS_A_YEAR, static_cast<double>(days + 1));
  return std::pow(unit_net_value(), exponent) - 1;
}

// Finds accounts by the enumeration member's name, so the map's keys must be spelled the same way.
ztquant::AbstractAccount* Portfolio::account_of(DEFAULT_ACCOUNT_TYPE type) const {
  auto found = accounts_->find(host::name_of(type));
  return found == accounts_->end() ? nullptr : found->second.get();
}

ztquant::AbstractAccount* Portfolio::stock_account() const { return account_of(DEFAULT_ACCOUNT_TYPE::STOCK); }
ztquant::AbstractAccount* Portfolio::future_account() const { return account_of(DEFAULT_ACCOUNT_TYPE::FUTURE); }
ztquant::AbstractAccount* Portfolio::option_account() const { return account_of(DEFAULT_ACCOUNT_TYPE::OPTION); }

host::Timestamp Portfolio::datetime() const { return ztquant::Environment::get_instance().calendar_dt; }

const MixedPositions& Portfolio::positions() const {
  // Built around the shared map pointer, so accounts added later by set_state show without a
  // rebuild. copy() replaces the view, so a reference to it should not be kept across that call.
  if (!mixed_positions_) mixed_positions_ = std::make_shared<MixedPositions>(accounts_);
  return *mixed_positions_;
}

}  // namespace corvanta::mod::stock

/*
 * Keeps one futures position as two books, long and short, each with a carried holding list and a
 * list of the day's own holdings. A fill enters through apply_trade, is checked by read_fill, and
 * goes either to open_holding or to close_holdings, which change a book and return the cash
 * change. Values, margins and profits are not stored but worked out on request from the books, the
 * settle price and what the engine reports. At the end of a day apply_settlement switches the
 * figures to the settle price and raises the peak profit rate. The roll then folds each book into
 * one carried holding at that price, so the settle price has to be updated before it. get_state
 * and set_state write and restore the stored fields.
 */
#include "corvanta/mod/stock/position_model/hedgeledger.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <initializer_list>
#include <utility>

#include "corvanta/mod/stock/model.hpp"
#include "corvanta/mod/stock/utils/const.hpp"
#include "corvanta/mod/stock/utils/update_invalid_nan.hpp"
#include "host/enum_names.hpp"
#include "host/error.hpp"
#include "host/pyformat.hpp"
#include "ztquant/data_source.hpp"
#include "ztquant/environment.hpp"
#include "ztquant/logger.hpp"

namespace corvanta::mod::stock::position_model {
namespace {

using model::INSTRUMENT_TYPE;
using utils::POSITION_EFFECT;
using utils::update_invalid_nan;
using ztquant::SIDE;

// Contracts come whole; a float that holds a whole number is taken as that number.
int64_t whole_contracts(const host::Number& number) {
  if (number.is_int()) return number.as_int();
  double value = number.to_double();
  // The bound lies below 2^63, about 9.22e18, so the cast cannot overflow. 2.0 gives 2, while 2.5,
  // NaN and the infinities fall through to the error. Negative whole numbers pass; the callers
  // refuse those themselves.
  if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 9.0e18) {
    return static_cast<int64_t>(value);
  }
  throw host::ValueError("{} is not a whole number of contracts", number.py_repr());
}

double multiplier_of(const model::Instrument& instrument) {
  return host::Number::real_of(instrument.attribute("contract_multiplier"));
}

// Pairs are written in list order, which holdings_of keeps when it reads them back. The order
// carries meaning, because closes take holdings from the back.
host::Value holdings_value(const HoldingList& holdings) {
  host::List items;
  items.reserve(holdings.size());
  for (const Holding& holding : holdings) items.push_back(host::Value::list({holding.price, holding.quantity}));
  return items;
}

HoldingList holdings_of(const host::Value& value, bool carried) {
  HoldingList holdings;
  for (const host::Value& item : value.as_list()) {
    const host::List& pair = item.as_list();
    if (pair.size() != 2) throw host::ValueError("a holding is a pair of price and quantity, not {}", item.py_repr());
    Holding holding{host::Number::real_of(pair[0]), whole_contracts(host::Number::from_value(pair[1]))};
    // Zero is accepted on purpose: roll_to_new_day leaves a carried holding of 0 contracts on a
    // flat side, and such a record must load again.
    if (holding.quantity < 0) throw host::ValueError("a holding of {} contracts", holding.quantity);
    holdings.push_back(holding);
  }
  // The closes take one carried holding at most.
  if (carried && holdings.size() > 1) throw host::ValueError("a carried holding list holds one holding at most");
  return holdings;
}

// The position's counts add its holdings up, of each side and of both: a record whose
// holdings together pass the 64-bit ints is refused.
void check_contract_count(std::initializer_list<const HoldingList*> lists) {
  int64_t contracts = 0;
  for (const HoldingList* list : lists) {
    for (const Holding& holding : *list) {
      // The builtin reports overflow instead of running into undefined signed arithmetic. With no
      // negative quantities, a total that fits means that every partial sum, of one list or one
      // side, fits too.
      if (__builtin_add_overflow(contracts, holding.quantity, &contracts)) {
        throw host::ValueError("holdings of more contracts in all than a position counts");
      }
    }
  }
}

// None stands for a position that has had no fill yet.
std::optional<host::Timestamp> first_fill_of(const host::Value& value) {
  if (value.is_none()) return std::nullopt;
  return value.as_datetime();
}

}  // namespace

int64_t HedgeLedger::Book::old_quantity() const {
  int64_t sum = 0;
  for (const Holding& holding : old_holdings) sum += holding.quantity;
  return sum;
}

int64_t HedgeLedger::Book::today_quantity() const {
  int64_t sum = 0;
  for (const Holding& holding : today_holdings) sum += holding.quantity;
  return sum;
}

HedgeLedger::HedgeLedger(std::string order_book_id) : BasePosition(std::move(order_book_id)) {}

std::string HedgeLedger::repr() const {
  // Each figure comes from its getter at this moment, so the text follows the settled flag and the
  // current price. The profit rate goes in as a number value rather than a double, so that an
  // integer 0 stays an integer in the text.
  host::Dict figures{
      {"symbol", symbol()},
      {"pnl", pnl()},
      {"daily_pnl", daily_pnl()},
      {"transaction_cost", transaction_cost()},
      {"margin", margin()},
      {"market_value", market_value()},
      {"long_transaction_cost", long_transaction_cost()},
      {"long_margin", long_margin()},
      {"long_today_amount", long_today_amount()},
      {"long_amount", long_amount()},
      {"long_cost_basis", long_cost_basis()},
      {"short_transaction_cost", short_transaction_cost()},
      {"short_margin", short_margin()},
      {"short_today_amount", short_today_amount()},
      {"short_amount", short_amount()},
      {"short_cost_basis", short_cost_basis()},
      {"last_price", last_price()},
      {"datetime", datetime()},
      {"position_days", position_days()},
      {"profit_rate", profit_rate_number().to_value()},
      {"draw_down", draw_down()},
      {"markup", markup()},
  };
  return "HedgeLedger(" + host::Value(std::move(figures)).py_repr() + ")";
}

// Under "positions_days" the record holds the time of the first fill, or None, and not a number of
// days. The peak profit rate is stored through to_value so that its int or float kind survives.
host::Value HedgeLedger::get_state() const {
  return host::Dict{
      {"order_book_id", order_book_id_},
      {"buy_old_holding_list", holdings_value(long_.old_holdings)},
      {"sell_old_holding_list", holdings_value(short_.old_holdings)},
      {"buy_today_holding_list", holdings_value(long_.today_holdings)},
      {"sell_today_holding_list", holdings_value(short_.today_holdings)},
      {"buy_transaction_cost", long_.transaction_cost},
      {"sell_transaction_cost", short_.transaction_cost},
      {"buy_avg_open_price", long_.avg_open_price},
      {"sell_avg_open_price", short_.avg_open_price},
      {"settle_price", settle_price_},
      {"is_settled", is_settled_},
      {"is_trading", is_trading_},
      {"positions_days", first_fill_dt_ ? host::Value(*first_fill_dt_) : host::Value(host::None)},
      {"max_profit_rate", max_profit_rate_.to_value()},
      {"buy_realized_pnl", long_.realized_pnl},
      {"sell_realized_pnl", short_.realized_pnl},
  };
}

void HedgeLedger::set_state(const host::Value& state) {
  const host::Dict& record = state.as_dict();
  if (record.at("order_book_id") != host::Value(order_book_id_)) throw host::Exception("");
  auto real = [&](std::string_view key) { return host::Number::real_of(record.at(key)); };
  // Everything is read and checked in the record's key order before any field changes.
  Book long_book = long_;
  // The working books start as copies of the current ones, so a realised profit whose key is
  // absent carries over when they are moved back.
  Book short_book = short_;
  long_book.old_holdings = holdings_of(record.at("buy_old_holding_list"), true);
  short_book.old_holdings = holdings_of(record.at("sell_old_holding_list"), true);
  long_book.today_holdings = holdings_of(record.at("buy_today_holding_list"), false);
  short_book.today_holdings = holdings_of(record.at("sell_today_holding_list"), false);
  // All four lists are added together because quantity() sums both sides; checking each side alone
  // would let that sum overflow.
  check_contract_count(
      {&long_book.old_holdings, &long_book.today_holdings, &short_book.old_holdings, &short_book.today_holdings});
  long_book.transaction_cost = real("buy_transaction_cost");
  short_book.transaction_cost = real("sell_transaction_cost");
  long_book.avg_open_price = real("buy_avg_open_price");
  short_book.avg_open_price = real("sell_avg_open_price");
  double settle_price = real("settle_price");
  bool is_settled = record.at("is_settled").as_bool();
  bool is_trading = record.at("is_trading").as_bool();
  std::optional<host::Timestamp> first_fill = first_fill_dt_;
  // An absent key keeps the present time of first fill, while a key that holds None clears it.
  if (record.contains("positions_days")) first_fill = first_fill_of(record.at("positions_days"));
  host::Number max_profit_rate = max_profit_rate_;
  if (record.contains("max_profit_rate")) max_profit_rate = host::Number::from_value(record.at("max_profit_rate"));
  if (record.contains("buy_realized_pnl")) long_book.realized_pnl = real("buy_realized_pnl");
  if (record.contains("sell_realized_pnl")) short_book.realized_pnl = real("sell_realized_pnl");

  // From here on there are only assignments of values already read. A new field should likewise be
  // read into a local above and assigned here, or a bad record could leave the position half
  // restored.
  long_ = std::move(long_book);
  short_ = std::move(short_book);
  settle_price_ = settle_price;
  is_settled_ = is_settled;
  is_trading_ = is_trading;
  first_fill_dt_ = first_fill;
  max_profit_rate_ = max_profit_rate;
}

std::string_view HedgeLedger::type() const { return host::name_of(ztquant::DEFAULT_ACCOUNT_TYPE::FUTURE); }

double HedgeLedger::long_margin_rate() const {
  return ztquant::current_broker().get_margin_rate(order_book_id_, "long");
}

double HedgeLedger::short_margin_rate() const {
  return ztquant::current_broker().get_margin_rate(order_book_id_, "short");
}

std::string HedgeLedger::underlying_symbol() const { return instrument()->attribute("underlying_symbol").as_str(); }

double HedgeLedger::contract_multiplier() const { return multiplier_of(*instrument()); }

ztquant::OpenOrderList HedgeLedger::open_orders() const {
  return ztquant::current_broker().get_open_orders(order_book_id_);
}

int64_t HedgeLedger::buy_old_quantity() const { return long_.old_quantity(); }
int64_t HedgeLedger::sell_old_quantity() const { return short_.old_quantity(); }
int64_t HedgeLedger::long_today_amount() const { return long_.today_quantity(); }
int64_t HedgeLedger::short_today_amount() const { return short_.today_quantity(); }
int64_t HedgeLedger::long_amount() const { return long_.amount(); }
int64_t HedgeLedger::short_amount() const { return short_.amount(); }
int64_t HedgeLedger::quantity() const { return long_amount() + short_amount(); }

host::Number HedgeLedger::open_order_quantity(SIDE side, bool closing) const {
  // Starts as the integer 0, which is also the result when no open order matches.
  host::Number sum = 0;
  for (const auto& order : open_orders()) {
    if (order->side() != side) continue;
    // An order may carry no effect. An empty optional equals none of the values compared below, so
    // such an order counts neither as opening nor as closing.
    std::optional<POSITION_EFFECT> effect = order->offset_flag();
    bool counts = closing ? (effect == POSITION_EFFECT::CLOSE || effect == POSITION_EFFECT::CLOSE_TODAY)
                          : effect == POSITION_EFFECT::OPEN;
    if (counts) sum = sum + order->unfilled_quantity();
  }
  return sum;
}

host::Number HedgeLedger::buy_open_order_quantity() const { return open_order_quantity(SIDE::BUY, false); }
host::Number HedgeLedger::sell_open_order_quantity() const { return open_order_quantity(SIDE::SELL, false); }
host::Number HedgeLedger::buy_close_order_quantity() const { return open_order_quantity(SIDE::BUY, true); }
host::Number HedgeLedger::sell_close_order_quantity() const { return open_order_quantity(SIDE::SELL, true); }

// Long contracts are closed by sells, so the sell side's closing orders are what reserve them.
// With 5 long and 2 still unfilled in sell orders that close, 3 remain closable.
host::Number HedgeLedger::closable_buy_quantity() const {
  return host::Number(long_amount()) - sell_close_order_quantity();
}

// The mirror case: short contracts are reserved by buy orders that close.
host::Number HedgeLedger::closable_sell_quantity() const {
  return host::Number(short_amount()) - buy_close_order_quantity();
}

// Nets the two sides, unlike quantity(). With 3 long and 1 short at 100 and a multiplier of 10,
// the value is 2 * 100 * 10 = 2000; more shorts than longs make it negative.
double HedgeLedger::market_value() const {
  return update_invalid_nan(
      [&] { return static_cast<double>(long_amount() - short_amount()) * last_price() * contract_multiplier(); });
}

double HedgeLedger::buy_market_value() const {
  return update_invalid_nan([&] { return static_cast<double>(long_amount()) * last_price() * contract_multiplier(); });
}

double HedgeLedger::sell_market_value() const {
  return update_invalid_nan([&] { return static_cast<double>(short_amount()) * last_price() * contract_multiplier(); });
}

// Measured from the average holding price, which the roll resets to the settle price, so a carried
// contract shows its move since the last settlement. Opened at 100, settled at 110 and now at 115,
// it shows 5 per unit here and 15 in buy_pnl.
double HedgeLedger::buy_holding_pnl() const {
  return update_invalid_nan([&] {
    return (last_price() - buy_avg_holding_price()) * static_cast<double>(long_amount()) * contract_multiplier();
  });
}

double HedgeLedger::sell_holding_pnl() const {
  return update_invalid_nan([&] {
    return (sell_avg_holding_price() - last_price()) * static_cast<double>(short_amount()) * contract_multiplier();
  });
}

double HedgeLedger::holding_pnl() const { return buy_holding_pnl() + sell_holding_pnl(); }
double HedgeLedger::realized_pnl() const { return buy_realized_pnl() + sell_realized_pnl(); }
// Holding profit covers the contracts still held and realised profit those closed since the roll,
// so the two parts do not count a contract twice.
double HedgeLedger::buy_daily_pnl() const { return buy_holding_pnl() + buy_realized_pnl(); }
double HedgeLedger::sell_daily_pnl() const { return sell_holding_pnl() + sell_realized_pnl(); }
double HedgeLedger::daily_pnl() const { return holding_pnl() + realized_pnl(); }

// Measured from the average open price, which the roll leaves alone, so this profit spans the
// whole life of the open contracts.
double HedgeLedger::buy_pnl() const {
  return update_invalid_nan([&] {
    return (last_price() - long_.avg_open_price) * static_cast<double>(long_amount()) * contract_multiplier();
  });
}

double HedgeLedger::sell_pnl() const {
  return update_invalid_nan([&] {
    return (short_.avg_open_price - last_price()) * static_cast<double>(short_amount()) * contract_multiplier();
  });
}

double HedgeLedger::pnl() const { return buy_pnl() + sell_pnl(); }

int64_t HedgeLedger::position_days() const {
  if (!first_fill_dt_) return 0;
  // The floor rounds towards earlier times: 47 hours give 1 day, and a clock one hour before the
  // first fill would give -1, not 0.
  return std::chrono::floor<std::chrono::days>(datetime() - *first_fill_dt_).count();
}

double HedgeLedger::avg_price() const {
  double sum = 0.0;
  int count = 0;
  // NaN is not 0 and so stays in.
  for (double basis : {short_cost_basis(), long_cost_basis()}) {
    // A side that was never opened has a basis of 0.0 and must not pull the mean down: 100 on one
    // side and 0.0 on the other give 100, not 50.
    if (basis == 0.0) continue;
    sum += basis;
    ++count;
  }
  return count == 0 ? 0.0 : sum / count;
}

double HedgeLedger::cost() const { return avg_price() * static_cast<double>(quantity()) + transaction_cost(); }

host::Number HedgeLedger::profit_rate_number() const {
  double position_cost = cost();
  // Guards the division below. The literal makes the result an int, whereas the quotient is a
  // float, and the peak stored at settlement takes over that kind.
  if (position_cost == 0.0) return 0;
  return pnl() / position_cost;
}

double HedgeLedger::profit_rate() const { return profit_rate_number().to_double(); }

// Compares growth factors rather than rates. With a rate of 0.1 and a peak of 0.25 it is |1.1 /
// 1.25 - 1| = 0.12. The absolute value also makes it positive when the rate stands above the peak,
// which can happen between settlements because the peak is raised only there.
double HedgeLedger::draw_down() const { return std::fabs((profit_rate() + 1.0) / (max_profit_rate() + 1.0) - 1.0); }

HedgeLedger::MarginBasis HedgeLedger::margin_basis() const {
  return {contract_multiplier(), long_margin_rate(), short_margin_rate()};
}

// Uses the price stored in each holding whatever the settled flag says; book_margin decides when
// the settle price replaces it.
double HedgeLedger::holding_cost(const Book& book, double multiplier) {
  double sum = 0.0;
  book.each_holding(
      [&](const Holding& holding) { sum += holding.price * static_cast<double>(holding.quantity) * multiplier; });
  return sum;
}

// Before settlement each holding is margined at its own price, afterwards all at one mark.
// Holdings of 2 at 100 and 1 at 110, with multiplier 10 and rate 0.1, need 310; settled at 120
// they need 360.
double HedgeLedger::book_margin(const Book& book, double rate, double multiplier) const {
  if (!is_settled_) return holding_cost(book, multiplier) * rate;
  double sum = 0.0;
  book.each_holding(
      [&](const Holding& holding) { sum += settle_price_ * static_cast<double>(holding.quantity) * multiplier; });
  return sum * rate;
}

double HedgeLedger::margin_at(const MarginBasis& basis) const {
  return book_margin(long_, basis.long_rate, basis.multiplier) +
         book_margin(short_, basis.short_rate, basis.multiplier);
}

double HedgeLedger::long_margin() const { return book_margin(long_, long_margin_rate(), contract_multiplier()); }
double HedgeLedger::short_margin() const { return book_margin(short_, short_margin_rate(), contract_multiplier()); }
double HedgeLedger::margin() const { return long_margin() + short_margin(); }

double HedgeLedger::avg_holding_price(const Book& book) const {
  int64_t amount = book.amount();
  if (amount == 0) return 0.0;
  double multiplier = contract_multiplier();
  return holding_cost(book, multiplier) / static_cast<double>(amount) / multiplier;
}

double HedgeLedger::buy_avg_holding_price() const { return avg_holding_price(long_); }
double HedgeLedger::sell_avg_holding_price() const { return avg_holding_price(short_); }

HoldingList HedgeLedger::holding_list(const Book& book) {
  HoldingList holdings = book.old_holdings;
  holdings.insert(holdings.end(), book.today_holdings.begin(), book.today_holdings.end());
  return holdings;
}

HoldingList HedgeLedger::buy_holding_list() const { return holding_list(long_); }
HoldingList HedgeLedger::sell_holding_list() const { return holding_list(short_); }

double HedgeLedger::transaction_cost() const { return long_.transaction_cost + short_.transaction_cost; }

double HedgeLedger::prev_settle_price() const {
  return ztquant::data_source_of(env()).get_pre_settle_price(*instrument(), env().calendar_dt);
}

// The change against the previous settle price as a fraction: from 100 to 103 it is 0.03.
double HedgeLedger::markup() const {
  return update_invalid_nan([&] {
    double previous = prev_settle_price();
    // A ratio over a zero base is the host's division error, which the guard turns into NaN.
    if (previous == 0.0) throw host::ZeroDivisionError("float division by zero");
    return (last_price() - previous) / previous;
  });
}

double HedgeLedger::notional_of(int64_t quantity, double price) const {
  return static_cast<double>(quantity) * contract_multiplier() * price;
}

double HedgeLedger::last_price() const {
  return update_invalid_nan([&] { return is_settled_ ? settle_price_ : live_price(); });
}

const ztquant::AbstractPriceBoard& HedgeLedger::price_board() {
  const auto& board = env().price_board;
  if (!board) throw host::RuntimeError("the run has no price board");
  return *board;
}

double HedgeLedger::live_price() const {
  const double board = price_board().get_last_price(order_book_id_);
  // A contract without a price now (no bar today) is valued at its last settle price,
  // the mark its carried holdings stand at, once it has one.
  if (std::isnan(board) && settle_price_ != 0.0) return settle_price_;
  // A NaN gets this far only while the settle price is still 0.0, that is, before there is any
  // mark to fall back on.
  return board;
}

host::Timestamp HedgeLedger::datetime() const { return env().calendar_dt; }
host::Timestamp HedgeLedger::date() const { return env().trading_dt; }

int64_t HedgeLedger::totalamt() const { return long_amount() + short_amount(); }
int64_t HedgeLedger::todayamt() const { return long_today_amount() + short_today_amount(); }
host::Number HedgeLedger::closeablemat() const { return closable_buy_quantity() + closable_sell_quantity(); }

// The caller passes the profit and margin of the same side as the book. The position value is not
// signed: 2 short contracts at 100 with multiplier 10 show 2000, and only the direction field
// tells them from a long holding.
host::Dict HedgeLedger::result_row(const Book& book, std::string_view direction, double pnl, double margin) const {
  int64_t amount = book.amount();
  return host::Dict{
      {"symbol_ty", "CUSTOM"},
      {"asset_code", order_book_id_},
      {"profit_and_loss", pnl},
      {"avg_price", book.avg_open_price},
      {"close_price", last_price()},
      {"pos_amount", amount},
      {"pos_value", static_cast<double>(amount) * last_price() * contract_multiplier()},
      {"pos_type", "FUTURE"},
      {"pos_direction", direction},
      {"margin", margin},
      {"markup", markup()},
  };
}

host::List HedgeLedger::output_json() const {
  host::List rows;
  if (long_amount() > 0) rows.push_back(result_row(long_, "LONG", buy_pnl(), long_margin()));
  if (short_amount() > 0) rows.push_back(result_row(short_, "SHORT", sell_pnl(), short_margin()));
  return rows;
}

// A sell closes long contracts, a buy short ones. For a fill of 5, a future with 3 contracts of
// today gives 3; another kind with 4 carried contracts gives 5 - 4 = 1.
int64_t HedgeLedger::cal_close_today_amount(int64_t trade_amount, SIDE trade_side) const {
  const Book& closed = trade_side == SIDE::SELL ? long_ : short_;
  // The today's contracts the close takes, in the order close_holdings takes them.
  if (closes_today_first()) return std::max<int64_t>(std::min(trade_amount, closed.today_quantity()), 0);
  // When the carried contracts cover the whole fill the difference is zero or negative, and the
  // floor turns it into 0.
  return std::max<int64_t>(trade_amount - closed.old_quantity(), 0);
}

int64_t HedgeLedger::get_close_today_amount(SIDE trade_side) const {
  return trade_side == SIDE::SELL ? long_today_amount() : short_today_amount();
}

// The order matters: the flag makes last_price return the settle price, and the update then
// fetches that price, so the profit rate taken afterwards is valued at the day's settlement. With
// the flag set later, the peak would be taken from the live price.
void HedgeLedger::apply_settlement() {
  start_settlement();
  update_settle_price();
  // Written as a negated comparison so that a NaN on either side gives way.
  host::Number rate = profit_rate_number();
  // The peak starts at 0, so a position that has only lost keeps 0. A peak of 0.2 gives way to
  // 0.25 but stays when the rate is 0.1.
  if (!(max_profit_rate_ > rate)) max_profit_rate_ = rate;
}

void HedgeLedger::update_settle_price() {
  host::Timestamp when = env().calendar_dt;
  double price = ztquant::data_source_of(env()).get_settle_price(*instrument(), when);
  // Infinities are turned down along with NaN, since either would spread through the margins and
  // the carried prices.
  if (std::isfinite(price)) {
    settle_price_ = price;
    return;
  }
  // A NaN mark would carry into every holding and margin at the roll.
  settle_price_ = fallback_settle_price();
  ztquant::user_system_log().warn(fmt::format("{} has no settle price on {}; it settles at {}", order_book_id_,
                                              when.py_str(), host::py_repr(settle_price_)));
}

double HedgeLedger::fallback_settle_price() const {
  // A day without a published settle price keeps the last one, as exchanges do: the
  // holdings carry their mark, and the move shows at the next settle price published.
  if (settle_price_ != 0.0) return settle_price_;
  // 0.0 is the price of a position that never settled: the day's close marks it (never
  // the last price, which a daily bar gives as its open), else the holdings settle at
  // what they cost rather than at 0.0, which would book their whole value as the day's
  // loss.
  const double close = price_board().get_close_price(order_book_id_);
  // A close that is NaN or infinite is passed over in favour of a price derived from the holdings.
  if (std::isfinite(close)) return close;
  // The price at which the holdings of both sides together show no profit; with as many
  // contracts on each side every price gives the same profit, and their mean cost is taken.
  const double multiplier = contract_multiplier();
  const auto longs = static_cast<double>(long_.amount());
  const auto shorts = static_cast<double>(short_.amount());
  // holding_cost includes the multiplier; dividing it out leaves price times quantity, so the
  // results below are plain prices.
  const double long_cost = holding_cost(long_, multiplier) / multiplier;
  const double short_cost = holding_cost(short_, multiplier) / multiplier;
  // Solves longs * p - long_cost = shorts * p - short_cost for p. With 3 long at 100 and 1 short
  // at 110, p is (300 - 110) / 2 = 95: the longs lose 15 and the short gains 15.
  if (longs != shorts) return (long_cost - short_cost) / (longs - shorts);
  // The counts are equal here, so zero longs means no contracts at all. Returning the unchanged
  // price avoids 0 / 0.
  if (longs == 0) return settle_price_;
  // With 2 long at 100 and 2 short at 110 the profit is 20 at whatever price, and the mean is 420
  // / 4 = 105.
  return (long_cost + short_cost) / (longs + shorts);
}

void HedgeLedger::init_position_state() { roll_to_new_day(); }

// Rewrites both books at the current settle price, so 2 carried at 100 and 1 of today at 103,
// settled at 105, become one holding of 3 at 105. The average open price is kept for the lifetime
// profit. The settled flag is not touched; end_settlement clears it.
void HedgeLedger::roll_to_new_day() {
  for (Book* book : {&long_, &short_}) {
    // Read before the lists are replaced, because the amount is the sum of those very lists. A
    // flat side still gets a holding, of 0 contracts.
    int64_t amount = book->amount();
    book->old_holdings = {Holding{settle_price_, amount}};
    book->today_holdings.clear();
    // Fees and realised profit are figures of the day, so they start again from zero.
    book->transaction_cost = 0.0;
    book->realized_pnl = 0.0;
  }
}

// Works on the trade alone and touches no book, so a fill refused here leaves the position as it
// was.
HedgeLedger::Fill HedgeLedger::read_fill(const ztquant::AbstractTrade& trade) {
  std::optional<SIDE> side = trade.side();
  if (!side) throw host::ValueError("a fill without a side books nothing");
  int64_t quantity = whole_contracts(trade.last_quantity());
  // Besides refusing negative fills, this keeps open_holding from dividing 0 by 0 when the book is
  // empty.
  if (quantity <= 0) throw host::ValueError("a fill of {} contracts books nothing", quantity);
  return {trade.last_price(), quantity, *side, trade.position_effect(), trade.transaction_cost()};
}

double HedgeLedger::apply_trade(const ztquant::AbstractTrade& trade) {
  Fill fill = read_fill(trade);
  // Taken before the booking, so that a failure to read the clock cannot follow a change to the
  // books.
  host::Timestamp now = datetime();
  // Whatever is not OPEN is treated as a close, and that includes a fill without any effect.
  double cash = fill.effect == POSITION_EFFECT::OPEN ? open_holding(fill) : close_holdings(fill);
  // Set by the first fill ever booked, and kept when the position goes flat.
  if (!first_fill_dt_) first_fill_dt_ = now;
  return cash;
}

double HedgeLedger::open_holding(const Fill& fill) {
  bool buying = fill.side == SIDE::BUY;
  // The rate and the notional are looked up before the book changes, so a failed lookup leaves
  // nothing half booked.
  double rate = buying ? long_margin_rate() : short_margin_rate();
  double notional = notional_of(fill.quantity, fill.price);
  Book& book = buying ? long_ : short_;
  auto held = static_cast<double>(book.amount());
  // Weighted by contracts: 2 held at 100 and 1 opened at 106 give 306 / 3 = 102. On a flat book
  // the old average has weight 0 and the fill price takes over. The held count must be the one
  // from before the new holding is added.
  book.avg_open_price = (book.avg_open_price * held + static_cast<double>(fill.quantity) * fill.price) /
                        (held + static_cast<double>(fill.quantity));
  book.transaction_cost += fill.transaction_cost;
  // Added at the front, so that the back, where take_last works, stays the oldest.
  book.today_holdings.push_front({fill.price, fill.quantity});
  // Opening 2 contracts at 100 with multiplier 10 and rate 0.1 returns -200.
  return -notional * rate;
}

double HedgeLedger::close_holdings(const Fill& fill) {
  Book& book = book_closed_by(fill.side);
  bool today_only = fill.effect == POSITION_EFFECT::CLOSE_ONLY_TODAY;
  // Refused whole, so that the fee, the margin and the profit always cover what was closed.
  int64_t available = today_only ? book.today_quantity() : book.amount();
  // This check lets the helpers below run without reporting a shortfall: the lists they draw on
  // hold enough contracts to bring the remaining count to zero.
  if (fill.quantity > available) {
    throw host::ValueError("cannot close {} contracts of {}: the {} side holds {}{}", fill.quantity, order_book_id_,
                           &book == &long_ ? "long" : "short", available, today_only ? " opened today" : "");
  }
  // One set of rates and one multiplier serve the margins before and after, so their difference
  // comes from the closed contracts alone and not from a rate that changed in between.
  MarginBasis basis = margin_basis();
  bool today_first = today_only || closes_today_first();
  // Has to be taken before any holding is removed. It covers both books, but the side that is not
  // closed adds the same amount before and after and drops out.
  double margin_before = margin_at(basis);

  book.transaction_cost += fill.transaction_cost;
  double profit = today_only    ? close_today_only(book.today_holdings, fill, basis.multiplier)
                  : today_first ? close_today_first(book, fill, basis.multiplier)
                                : close_old_first(book, fill, basis.multiplier);
  book.realized_pnl += profit;
  // Unsettled, with 2 long at 100, multiplier 10 and rate 0.1, selling 1 at 105 releases 200 - 100
  // = 100 and earns 50, so 150 is returned.
  return margin_before - margin_at(basis) + profit;
}

// Both cal_close_today_amount and close_holdings ask here, which keeps the forecast of today's
// contracts in step with the booking.
bool HedgeLedger::closes_today_first() const {
  INSTRUMENT_TYPE kind = instrument()->enum_type();
  return kind == INSTRUMENT_TYPE::FUTURE || kind == INSTRUMENT_TYPE::BOND_FUTURES;
}

double HedgeLedger::close_today_only(HoldingList& today, const Fill& fill, double multiplier) {
  double profit = 0.0;
  int64_t remaining = fill.quantity;
  while (remaining > 0 && !today.empty()) profit += take_last(today, remaining, fill, multiplier);
  return profit;
}

double HedgeLedger::close_today_first(Book& book, const Fill& fill, double multiplier) {
  double profit = 0.0;
  int64_t remaining = fill.quantity;
  while (remaining > 0 && !book.today_holdings.empty()) {
    profit += take_last(book.today_holdings, remaining, fill, multiplier);
  }
  // One take is enough, since a carried list holds at most one holding.
  if (remaining > 0 && !book.old_holdings.empty()) profit += take_last(book.old_holdings, remaining, fill, multiplier);
  return profit;
}

// With 2 carried and 3 of today, a fill of 4 takes both carried contracts and then 2 of today's. A
// carried holding of 0 contracts, left by the roll on a flat side, is simply removed and adds no
// profit.
double HedgeLedger::close_old_first(Book& book, const Fill& fill, double multiplier) {
  double profit = 0.0;
  int64_t remaining = fill.quantity;
  if (!book.old_holdings.empty()) profit += take_last(book.old_holdings, remaining, fill, multiplier);
  while (remaining > 0 && !book.today_holdings.empty()) {
    profit += take_last(book.today_holdings, remaining, fill, multiplier);
  }
  return profit;
}

// The list must not be empty; the callers check that first. The remaining count is changed through
// the reference, which is what ends their loops.
double HedgeLedger::take_last(HoldingList& list, int64_t& remaining, const Fill& fill, double multiplier) {
  Holding holding = list.back();
  list.pop_back();
  int64_t taken = holding.quantity;
  // With 5 in the holding and 2 to close, 2 are taken and 3 go back. With 2 in the holding and 5
  // to close, the whole holding goes and 3 remain for the next call.
  if (holding.quantity > remaining) {
    taken = remaining;
    // The rest stays the oldest; a carried list is empty here, so the rest becomes it.
    list.push_back({holding.price, holding.quantity - remaining});
  }
  remaining -= taken;
  return realized_pnl_of(holding.price, fill.price, fill.side, taken, multiplier);
}

// The cost price is the holding's own, so for a carried holding the gain counts from the last
// settlement. Buying back 2 contracts at 95 that stand at 100, with multiplier 10, gives 5 * 2 *
// 10 = 100.
double HedgeLedger::realized_pnl_of(double cost_price, double trade_price, SIDE side, int64_t consumed_quantity,
                                    double multiplier) {
  // A buy closes a short holding.
  double gain = side == SIDE::BUY ? cost_price - trade_price : trade_price - cost_price;
  return gain * static_cast<double>(consumed_quantity) * multiplier;
}

}  // namespace corvanta::mod::stock::position_model

/*
 * Books fills, open sell orders, splits and dividends into one stock holding, and values it
 * against the run's prices. Order callbacks move the reserved quantity, fills change quantity,
 * average price and fees, and settlement frees the day's purchases. The price passes through two
 * fields: the last one seen, and the one carried over when a trading day begins. Valuation figures
 * read both through last_price(), so market value, profit rate and the result row follow the same
 * price. Methods that can fail on their input work on local values first and write the fields at
 * the end.
 */
#include "corvanta/mod/stock/position_model/sharebook.hpp"

#include <chrono>
#include <cmath>
#include <limits>
#include <utility>

#include "corvanta/mod/stock/data/data_proxy.hpp"
#include "corvanta/mod/stock/model.hpp"
#include "corvanta/mod/stock/utils/i18n.hpp"
#include "corvanta/mod/stock/utils/update_invalid_nan.hpp"
#include "host/enum_names.hpp"
#include "host/error.hpp"
#include "host/pyformat.hpp"
#include "ztquant/const.hpp"
#include "ztquant/data_source.hpp"
#include "ztquant/environment.hpp"
#include "ztquant/interfaces.hpp"
#include "ztquant/logger.hpp"

namespace corvanta::mod::stock::position_model {
namespace {

using host::Number;
using utils::update_invalid_nan;
using ztquant::SIDE;

// NaN stands for "no known price" in the price fields. It compares unequal to everything, itself
// included, so those fields are tested with std::isnan and not with ==.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Fetched from the environment on each use instead of being stored, so a position can be built
// before the run has a board; the error comes with the first price lookup.
ztquant::AbstractPriceBoard& price_board() {
  auto& board = ztquant::Environment::get_instance().price_board;
  if (!board) throw host::RuntimeError("the run has no price board");
  return *board;
}

ztquant::AbstractPortfolio& portfolio() {
  auto& run_portfolio = ztquant::Environment::get_instance().portfolio;
  if (!run_portfolio) throw host::RuntimeError("the run has no portfolio");
  return *run_portfolio;
}

// A float division of the host runtime, which refuses a zero divisor.
double divide(double dividend, double divisor) {
  if (divisor == 0) throw host::ZeroDivisionError("float division by zero");
  return dividend / divisor;
}

// round() of the host runtime: an int stays, a float goes to the nearest int, a half to
// the even neighbour.
Number round_to_int(Number value) {
  // Returning an int early also spares large share counts the trip through double, which cannot
  // hold every integer above 2^53.
  if (value.is_int()) return value;
  const double x = value.to_double();
  if (!std::isfinite(x)) throw host::float_to_int_error(x);
  // Relies on the default floating-point rounding mode for the tie rule: 2.5 gives 2 and 3.5 gives
  // 4.
  const double rounded = std::nearbyint(x);
  // 2^63 is one more than int64_t can hold, and casting an out-of-range double is undefined
  // behaviour, so the check must come before the cast.
  if (std::fabs(rounded) >= 0x1p63) throw host::ValueError("integer result out of range");
  return static_cast<int64_t>(rounded);
}

// The fallback covers an absent key only; a key that is present goes through the conversion,
// whatever it holds.
Number number_or(const host::Dict& record, std::string_view key, Number fallback) {
  const host::Value* value = record.find(key);
  return value ? Number::from_value(*value) : fallback;
}

std::optional<double> optional_real(const host::Dict& record, std::string_view key) {
  const host::Value* value = record.find(key);
  if (!value) return std::nullopt;
  return Number::real_of(*value);
}

bool is_sell(const ztquant::AbstractOrder& order) { return order.side() == SIDE::SELL; }

// The template is translated before the name is put in, so a single catalogue entry serves all
// retired properties.
void warn_retired(std::string_view name) {
  const std::string text = host::py_format(utils::gettext("[abandon] {} is no longer valid."),
                                           {host::Value("sharebook." + std::string(name))});
  ztquant::user_system_log().warn(text);
}

}  // namespace

ShareBook::ShareBook(std::string order_book_id) : BasePosition(std::move(order_book_id)) {}

// Building the text computes every figure, including markup and the previous close, which look up
// the instrument and the data source. Printing a position can therefore fail where those lookups
// fail.
std::string ShareBook::repr() const {
  host::Dict figures{
      {"symbol", order_book_id_},
      {"amount", quantity_.to_value()},
      {"available_amount", sellable().to_value()},
      {"pnl", pnl_figure()},
      {"market_value", market_value()},
      {"cost_basis", avg_price_figure()},
      {"last_price", last_price()},
      {"datetime", datetime()},
      {"position_days", position_days()},
      {"profit_rate", profit_rate()},
      {"draw_down", draw_down()},
      {"markup", markup()},
      {"pre_price", prev_close_price()},
  };
  return "ShareBook(" + host::Value(std::move(figures)).py_repr() + ")";
}

void ShareBook::set_sharebook(const host::Dict& symbol_dict) {
  std::string code = order_book_id_;
  if (const host::Value* given = symbol_dict.find("order_book_id"); given && !given->is_none()) {
    code = given->as_str();
  }
  const double fee_total = optional_real(symbol_dict, "transaction_cost").value_or(0.0);
  double price = kNaN;
  if (const host::Value* given = symbol_dict.find("last_price"); given && !given->is_none()) {
    price = Number::real_of(*given);
  }
  const Number quantity = number_or(symbol_dict, "quantity", 0);
  const Number frozen = number_or(symbol_dict, "forzen", 0);
  const Number non_closable = number_or(symbol_dict, "non_closable", 0);
  const double average = optional_real(symbol_dict, "avg_price").value_or(0.0);

  // All conversions are done by this point, so a bad value in the map cannot leave the position
  // half overwritten.
  order_book_id_ = std::move(code);
  last_price_ = price;
  // The carried price may belong to the previous code or an outdated state. If it were kept,
  // last_price() could fall back on it whenever the board has no price.
  carried_price_ = kNaN;
  sync_fields({quantity, average, non_closable, frozen, fee_total});
}

// Shared by set_sharebook, set_state and apply_trade. It leaves the prices, the peak profit rate
// and the first-fill time alone, so callers handle those themselves.
void ShareBook::sync_fields(const Holding& holding) {
  quantity_ = holding.quantity;
  avg_price_ = holding.avg_price;
  non_closable_ = holding.non_closable;
  frozen_ = holding.frozen;
  transaction_cost_ = holding.transaction_cost;
}

host::Timestamp ShareBook::datetime() const { return env().calendar_dt; }

int64_t ShareBook::position_days() const {
  if (!position_days_) return 0;
  // Counts elapsed 24-hour periods, not calendar dates: 23 hours after the first fill gives 0, 25
  // hours gives 1.
  return std::chrono::floor<std::chrono::days>(datetime() - *position_days_).count();
}

// A sold-out position still has its fee total as cost, but its pnl is 0, so the rate is 0 as well.
double ShareBook::profit_rate() const {
  const double total_cost = cost();
  return total_cost == 0 ? 0.0 : pnl() / total_cost;
}

double ShareBook::cost() const { return avg_price() * quantity_.to_double() + transaction_cost_; }

// With a peak of 0.20 and a current rate of 0.08, the result is |1.08 / 1.20 - 1| = 0.10.
double ShareBook::draw_down() const {
  const double rate = profit_rate();
  const double peak_base = max_profit_rate_ + 1;
  if (peak_base == 0) return kNaN;
  return std::fabs((rate + 1) / peak_base - 1);
}

std::string_view ShareBook::type() const { return host::name_of(ztquant::DEFAULT_ACCOUNT_TYPE::STOCK); }

// The price goes through last_price(), so saving a position without a price of its own needs the
// run's price board.
host::Value ShareBook::get_state() const {
  return host::Dict{
      {"order_book_id", order_book_id_},
      {"quantity", quantity_.to_value()},
      {"avg_price", avg_price_},
      {"non_closable", non_closable_.to_value()},
      {"frozen", frozen_.to_value()},
      {"transaction_cost", transaction_cost_},
      {"positions_days", position_days_ ? host::Value(*position_days_) : host::Value(host::None)},
      {"max_profit_rate", max_profit_rate_},
      {"last_price", last_price()},
  };
}

void ShareBook::set_state(const host::Value& state) {
  const host::Dict& record = state.as_dict();
  const host::Value& code = record.at("order_book_id");
  // The code is compared but not copied: a record can only be restored into a position already
  // built for the same instrument.
  if (!code.is_str() || code.as_str() != order_book_id_) throw host::Exception("");
  // Braced initialisers run in order, so a missing key is reported in the record's order.
  const Holding restored{Number::from_value(record.at("quantity")), Number::real_of(record.at("avg_price")),
                         Number::from_value(record.at("non_closable")), Number::from_value(record.at("frozen")),
                         Number::real_of(record.at("transaction_cost"))};
  // Outer: the key is present; inner: it holds a date-time rather than None.
  std::optional<std::optional<host::Timestamp>> first_fill;
  // An absent key keeps the current first-fill time, while a stored None clears it.
  if (const host::Value* given = record.find("positions_days")) {
    first_fill.emplace(given->is_none() ? std::nullopt : std::optional(given->as_datetime()));
  }
  const std::optional<double> peak = optional_real(record, "max_profit_rate");
  const std::optional<double> price = optional_real(record, "last_price");

  sync_fields(restored);
  if (first_fill) position_days_ = *first_fill;
  if (peak) max_profit_rate_ = *peak;
  if (price) last_price_ = *price;
  // The restored record is what is known of the price now.
  carried_price_ = kNaN;
}

void ShareBook::apply_trade(const ztquant::AbstractTrade& trade) {
  const std::optional<SIDE> side = trade.side();
  if (!side) throw host::ValueError("a fill without a side cannot be booked");
  const Number traded = trade.last_quantity();
  const double fee = trade.transaction_cost();
  // Set by the first fill and kept from then on; selling out does not reset it, so a later
  // purchase continues the old count.
  const host::Timestamp first_fill = position_days_ ? *position_days_ : datetime();

  // The fill is worked out on a copy. The division and the instrument lookup below can throw, and
  // the fields must still hold the old position if they do.
  Holding next = holding();
  next.transaction_cost = transaction_cost_ + fee;
  if (*side == SIDE::BUY) {
    // Example: 100 shares at 10.00 plus 100 bought at 12.00 with a fee of 5 give (1000 + 1200 + 5)
    // / 200 = 11.025.
    next.quantity = quantity_ + traded;
    // The fee is spread over every share held after the fill.
    next.avg_price = divide(avg_price_ * quantity_.to_double() + traded.to_double() * trade.last_price() + fee,
                            next.quantity.to_double());
    // The instrument is looked up only while the T+1 rule is on. Quantity and unsellable quantity
    // rise by the same amount, so sellable() does not change with the purchase.
    if (stock_t1_ && instrument()->enum_type() != model::INSTRUMENT_TYPE::CBOND) {
      next.non_closable = non_closable_ + traded;
    }
  } else {
    // Example: 200 shares at 10.00, 100 of them sold with a fee of 5, leave an average of 10.00 +
    // 5 / 100 = 10.05. The sale price plays no part. A full sale resets the average to 0, which
    // also avoids dividing by zero.
    next.quantity = quantity_ - traded;
    // The sale's fee raises the average price of the shares still held.
    next.avg_price = next.quantity == 0 ? 0.0 : avg_price_ + fee / next.quantity.to_double();
    next.frozen = frozen_ - traded;
  }

  position_days_ = first_fill;
  sync_fields(next);
}

void ShareBook::apply_settlement() {
  // Read before the purchases are released: if the price lookup throws, the settlement has changed
  // nothing.
  const double rate = profit_rate();
  non_closable_ = 0;
  // A tie takes the day's rate.
  if (!(max_profit_rate_ > rate)) max_profit_rate_ = rate;
}

void ShareBook::apply_split(Number ratio) {
  const double divisor = ratio.to_double();
  if (divisor == 0) throw host::ZeroDivisionError("float division by zero");
  // Rounded before the first field is written, because this step can throw. Example: 105 shares at
  // a ratio of 1.5 give 157.5, which rounds to 158, while an average price of 15 becomes 10.
  const Number quantity = round_to_int(quantity_ * ratio);
  const Number frozen = frozen_ * ratio;
  const Number non_closable = non_closable_ * ratio;

  quantity_ = quantity;
  frozen_ = frozen;
  non_closable_ = non_closable;
  avg_price_ /= divisor;
  last_price_ /= divisor;
  carried_price_ /= divisor;
}

// An unknown price needs no special case, since NaN less the dividend stays NaN.
void ShareBook::apply_dividend(double dividend_per_share) {
  avg_price_ -= dividend_per_share;
  last_price_ -= dividend_per_share;
  carried_price_ -= dividend_per_share;
}

// The reservation opened here is worked off by fills and by the order's end. Example: a sell of
// 300 adds 300, a fill of 100 takes off 100, and cancelling the remaining 200 brings it back to 0.
void ShareBook::on_order_pending_new(const ztquant::AbstractOrder& order) {
  if (is_sell(order)) frozen_ = frozen_ + order.quantity();
}

void ShareBook::on_order_creation_reject(const ztquant::AbstractOrder& order) {
  if (is_sell(order)) frozen_ = frozen_ - order.quantity();
}

void ShareBook::on_order_cancel(const ztquant::AbstractOrder& order) {
  if (is_sell(order)) frozen_ = frozen_ - order.unfilled_quantity();
}

double ShareBook::avg_price() const { return std::isfinite(avg_price_) ? avg_price_ : 0.0; }

double ShareBook::pnl() const { return guarded_pnl().value; }

host::Value ShareBook::avg_price_figure() const {
  return std::isfinite(avg_price_) ? host::Value(avg_price_) : host::Value(0);
}

host::Value ShareBook::pnl_figure() const {
  const Guarded pnl = guarded_pnl();
  return pnl.stood_in ? host::Value(0) : host::Value(pnl.value);
}

ShareBook::Guarded ShareBook::guarded_pnl() const {
  // The guard returns just a number, so the lambda reports through this local whether the 0 is a
  // real result or a substitute.
  bool stood_in = false;
  const double pnl = update_invalid_nan([&] {
    // The raw average price: a NaN one makes the product NaN, which reads 0.
    const double product = quantity_.to_double() * (last_price() - avg_price_);
    stood_in = !std::isfinite(product);
    return stood_in ? 0.0 : product;
  });
  return {pnl, stood_in};
}

// Example: 1000 held, 300 of them bought today and 200 in open sell orders, leave 500.
Number ShareBook::sellable() const { return quantity_ - non_closable_ - frozen_; }

double ShareBook::market_value() const {
  return update_invalid_nan([this] { return quantity_.to_double() * last_price(); });
}

double ShareBook::value_percent() const {
  const ztquant::AccountMap& accounts = portfolio().accounts();
  auto stock_account = accounts.find(type());
  if (stock_account == accounts.end()) return 0.0;
  const double total_value = stock_account->second->total_value();
  return total_value == 0 ? 0.0 : market_value() / total_value;
}

// The dividend is taken off before the split is applied. Example: a close of 20 with a dividend of
// 0.5 and a ratio of 1.5 gives 19.5 / 1.5 = 13; the reverse order would give about 12.83. An
// absent or zero ratio counts as 1.
double ShareBook::prev_close_price() const {
  ztquant::Environment& run = env();
  const model::InstrumentPtr listed = instrument();
  double prev_close = ztquant::data_source_of(run).get_pre_close_price(*listed, run.calendar_dt);
  // Corporate actions are looked up by date, so the time of day is cut off first.
  const host::Timestamp calendar_date = run.calendar_dt.floor_day();
  const data::DataProxy& proxy = data::data_proxy_of(run);
  prev_close -= proxy.get_dividend_by_book_date(order_book_id_, calendar_date).value_or(0.0);
  const std::optional<double> split = proxy.get_split_by_ex_date(order_book_id_, calendar_date);
  return prev_close / (split && *split != 0 ? *split : 1.0);
}

double ShareBook::markup() const {
  return update_invalid_nan([this] {
    const double last = last_price();
    const double prev_close = prev_close_price();
    return divide(last - prev_close, prev_close);
  });
}

double ShareBook::last_price() const {
  return update_invalid_nan([this] {
    // Order of preference: the position's own price, the board's, then the carried one. The board
    // is not consulted while an own price is known.
    if (!std::isnan(last_price_)) return last_price_;
    const double board = price_board().get_last_price(order_book_id_);
    return std::isnan(board) ? carried_price_ : board;
  });
}

void ShareBook::update_last_price(const ztquant::Event* event) {
  using ztquant::EVENT;
  // Returns without asking the board. If the previous day brought no price, last_price_ is still
  // NaN here and the older carried price survives, so a long gap keeps the last real price.
  if (event && event->event_type == EVENT::POST_BEFORE_TRADING) {
    // The day has begun: yesterday's price is no longer the last one, though it stays the
    // price of a day without one.
    if (!std::isnan(last_price_)) carried_price_ = last_price_;
    last_price_ = kNaN;
    return;
  }
  const bool closing = event && (event->event_type == EVENT::SETTLEMENT || event->event_type == EVENT::BEFORE_TRADING);
  const double price =
      closing ? price_board().get_close_price(order_book_id_) : price_board().get_last_price(order_book_id_);
  // A bar without a price never erases a known one.
  if (!std::isnan(price)) last_price_ = price;
}

std::vector<host::Dict> ShareBook::output_json() const {
  host::Dict row{
      {"symbol_ty", "CUSTOM"},
      {"asset_code", order_book_id()},
      {"profit_and_loss", pnl_figure()},
      {"avg_price", avg_price_figure()},
      {"close_price", last_price()},
      {"pos_amount", quantity_.to_value()},
      {"pos_value", market_value()},
      {"pos_type", type()},
      {"markup", markup()},
  };
  // A negative quantity yields no row either.
  if (quantity_ > 0) return {std::move(row)};
  return {};
}

Number ShareBook::bought_quantity() const {
  warn_retired("bought_quantity");
  return quantity_;
}

Number ShareBook::sold_quantity() const {
  warn_retired("sold_quantity");
  return 0;
}

// Uses the raw average price, so a NaN shows through here where avg_price() would give 0;
// average_cost() does the same.
double ShareBook::bought_value() const {
  warn_retired("bought_value");
  return quantity_.to_double() * avg_price_;
}

double ShareBook::sold_value() const {
  warn_retired("sold_value");
  return 0.0;
}

double ShareBook::average_cost() const {
  warn_retired("average_cost");
  return avg_price_;
}

}  // namespace corvanta::mod::stock::position_model

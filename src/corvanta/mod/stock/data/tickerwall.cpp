/*
 * Answers price queries for one instrument at the bar map's current time, mostly by borrowing its
 * bar from the map and reading one property. The opening phases are the exception: the map's time
 * then carries a bar name, and the next open or the close comes from the data source instead. A
 * missing price becomes NaN, while a missing best quote becomes 0. Nothing is cached between
 * calls, so an answer follows the map as its time moves on.
 */
#include "corvanta/mod/stock/data/tickerwall.hpp"

#include <chrono>
#include <cmath>
#include <limits>
#include <optional>

#include "corvanta/mod/stock/data/data_proxy.hpp"

namespace corvanta::mod::stock::data {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// False when the map has no time yet or its time carries no name, so callers need no check of
// their own first.
bool bar_name_is(const std::optional<ztquant::BarTime>& dt, std::string_view name) {
  return dt && dt->bar_name() && *dt->bar_name() == name;
}

// The first half-hour boundary at or after the minute of `dt`, plus one minute: the
// one-minute bar whose close stands for an opening bar.
host::Timestamp open_bar_target(host::Timestamp dt) {
  int minute = dt.minute();
  // At minute 31 this is 1 - 30 = -29, so 09:31 moves on by 30 minutes to 10:01; at 09:30 it is 0
  // and the target is 09:31.
  int floor_mod = minute % 30 == 0 ? 0 : minute % 30 - 30;
  return dt + std::chrono::minutes(1 - floor_mod);
}

}  // namespace

double TickerWall::offset_bar_price(const std::string& order_book_id, host::Timestamp at, const std::string& frequency,
                                    int64_t offset, const char* field) const {
  auto& source = data_proxy_of(env_).data_source();
  host::Dict bar = source.get_offset_bars(order_book_id, at.ns(), frequency, offset);
  const host::Value& price = bar.at(field);
  return price.is_none() ? kNaN : price.to_double();
}

double TickerWall::bar_field(const std::string& order_book_id, BarRead read) const {
  // The map's time is tested before the bar is borrowed, so no bar is asked for until the run has
  // reached its first one.
  if (!bar_dict_->dt()) return kNaN;
  return ((*bar_dict_->borrow(order_book_id)).*read)().value_or(kNaN);
}

double TickerWall::get_last_price(const std::string& order_book_id) const {
  return bar_field(order_book_id, &ztquant::AbstractBar::last);
}

double TickerWall::get_open_price(const std::string& order_book_id) const {
  return bar_field(order_book_id, &ztquant::AbstractBar::open);
}

// A daily run answers with the current bar's own open, and the opening auction with the day's open
// from the daily bar. Otherwise the bar one step ahead at the run's frequency is read.
double TickerWall::get_next_open(const std::string& order_book_id) const {
  const auto& dt = bar_dict_->dt();
  if (!dt) return kNaN;
  const std::string& frequency = env_.frequency();
  if (frequency == "1d") return get_open_price(order_book_id);
  if (bar_name_is(dt, "open_auction")) return offset_bar_price(order_book_id, dt->timestamp(), "1d", 0, "open");
  return offset_bar_price(order_book_id, dt->timestamp(), frequency, 1, "open");
}

double TickerWall::get_close_price(const std::string& order_book_id) const {
  const auto& dt = bar_dict_->dt();
  if (!dt) return kNaN;
  // During the auction the day's open stands in for the close, at whatever frequency the run has.
  if (bar_name_is(dt, "open_auction")) return offset_bar_price(order_book_id, dt->timestamp(), "1d", 0, "open");
  if (bar_name_is(dt, "open_bar") && env_.frequency() == "1m") {
    return offset_bar_price(order_book_id, open_bar_target(dt->timestamp()), "1m", 0, "close");
  }
  return bar_dict_->borrow(order_book_id)->close().value_or(kNaN);
}

double TickerWall::get_prev_close_price(const std::string& order_book_id) const {
  return bar_field(order_book_id, &ztquant::AbstractBar::prev_close);
}

double TickerWall::get_settle_price(const std::string& order_book_id) const {
  return bar_field(order_book_id, &ztquant::AbstractBar::settle);
}

bool TickerWall::is_exist_bar(const std::string& order_book_id, const std::string& frequency) const {
  const auto& dt = bar_dict_->dt();
  // A named time or tick frequency counts as existing without a look at the bar.
  if ((dt && dt->has_bar_name()) || frequency == "tick") return true;
  std::optional<ztquant::BarTime> current_bar_dt = bar_dict_->borrow(order_book_id)->datetime();
  if (!dt || !current_bar_dt) return false;
  // Minute bars must match the map's time exactly; other frequencies compare by day, so a map time
  // of 15:00 matches a bar stamped 00:00.
  if (frequency == "1m") return *dt == *current_bar_dt;
  // The day's bar stands at the day's midnight, whatever the seconds of the map's time.
  return dt->timestamp().floor_day() == current_bar_dt->timestamp();
}

double TickerWall::get_limit_up(const std::string& order_book_id) const {
  return bar_field(order_book_id, &ztquant::AbstractBar::high_limit);
}

double TickerWall::get_limit_down(const std::string& order_book_id) const {
  return bar_field(order_book_id, &ztquant::AbstractBar::low_limit);
}

// Returns 0 for no quote, whether there is no bar time yet or the field is None or NaN, so callers
// must test for 0 here and not for NaN.
double TickerWall::best_quote(const std::string& order_book_id, ztquant::Field field) const {
  if (!bar_dict_->dt()) return 0;
  host::Value quote = bar_dict_->borrow(order_book_id)->data().get(field, host::None);
  if (quote.is_none() || (quote.is_number() && std::isnan(quote.to_double()))) return 0;
  return quote.to_double();
}

double TickerWall::get_a1(const std::string& order_book_id) const {
  return best_quote(order_book_id, ztquant::Field::a1_p);
}

double TickerWall::get_b1(const std::string& order_book_id) const {
  return best_quote(order_book_id, ztquant::Field::b1_p);
}

}  // namespace corvanta::mod::stock::data

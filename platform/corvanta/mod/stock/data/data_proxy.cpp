/*
 * Answers the trading model's questions by passing them to the data source, and bar requests to
 * the bar maker, turning what comes back into the proxy's own terms: NaN prices become none, and a
 * missing instrument becomes null or an error, depending on the method. Reads that cannot do
 * without a source reach it through `data_source()`, which throws when none is set. One-field
 * histories meet in `fast_history_into`, while `history_bars` first lets `window_end` decide where
 * the window stops. The free functions at the end put a proxy into an environment and fetch it
 * back.
 */
#include "corvanta/mod/stock/data/data_proxy.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include "host/error.hpp"
#include "host/kept_cast.hpp"

namespace corvanta::mod::stock::data {
namespace {

// Keeps NaN from reaching callers as a price, where each comparison with it would quietly be
// false.
std::optional<double> unless_nan(double price) {
  if (std::isnan(price)) return std::nullopt;
  return price;
}

}  // namespace

model::InstrumentPtr DataProxy::instruments(const std::string& id_or_symbol) const {
  return data_source().find_instrument(id_or_symbol);
}

// Goes through the virtual `instruments`, so a derived proxy that answers that method is heard
// here as well.
model::InstrumentPtr DataProxy::instrument_of(const std::string& order_book_id) const {
  model::InstrumentPtr instrument = instruments(order_book_id);
  if (!instrument) throw host::LookupError("no instrument for {}", host::py_repr_str(order_book_id));
  return instrument;
}

// Unlike `instrument_of`, this asks the data source directly, past any override of `instruments`,
// and fails with a KeyError, not a LookupError.
model::InstrumentPtr DataProxy::held(const std::string& order_book_id) const {
  model::InstrumentPtr instrument = data_source().find_instrument(order_book_id);
  if (!instrument) throw host::KeyError("no instrument {}", host::py_repr_str(order_book_id));
  return instrument;
}

// Null without a source, which tells callers that they may not keep the instruments they were
// given.
std::shared_ptr<const void> DataProxy::instruments_stamp() const {
  return data_source_ ? data_source_->instruments_stamp() : nullptr;
}

double DataProxy::public_fund_commission(const std::string& /*order_book_id*/, bool /*buying*/) const { return 0; }

ztquant::BarPtr DataProxy::get_bar(const std::string& order_book_id, const std::optional<ztquant::BarTime>& dt,
                                   const std::string& frequency) const {
  // Tested before the lookup, so without a bar maker even an unknown code fails with this error
  // and does not give null.
  if (!bar_maker_) throw host::NotImplementedError("DataProxy.get_bar");
  model::InstrumentPtr instrument = instruments(order_book_id);
  if (!instrument) return nullptr;
  return bar_maker_->instrument_bar(instrument, dt, frequency);
}

// `get_bar` calls the bar maker and not this method, so the fallback cannot loop. When neither a
// bar maker nor an override of `get_bar` exists, it ends in that method's NotImplementedError.
// `instrument` must not be null on this path, which reads its code.
ztquant::BarPtr DataProxy::instrument_bar(const model::InstrumentPtr& instrument,
                                          const std::optional<ztquant::BarTime>& dt,
                                          const std::string& frequency) const {
  // A proxy of a test's own answers get_bar itself.
  if (!bar_maker_) return get_bar(instrument->order_book_id(), dt, frequency);
  return bar_maker_->instrument_bar(instrument, dt, frequency);
}

std::shared_ptr<const BarRoute> DataProxy::bar_route(const model::InstrumentPtr& instrument,
                                                     const std::string& frequency) const {
  return bar_maker_ ? bar_maker_->bar_route(instrument, frequency) : nullptr;
}

std::optional<double> DataProxy::get_prev_close(const std::string& order_book_id, host::Timestamp dt,
                                                const std::string& /*frequency*/) const {
  // The pointer that `held` returns lives until the whole expression ends, so the instrument stays
  // valid throughout the source's read.
  return unless_nan(data_source().get_pre_close_price(*held(order_book_id), dt));
}

std::optional<double> DataProxy::get_prev_settlement(const std::string& order_book_id, host::Timestamp dt) const {
  return unless_nan(data_source().get_pre_settle_price(*held(order_book_id), dt));
}

host::Timestamp DataProxy::get_previous_trading_date(host::Timestamp date) const {
  std::optional<host::Timestamp> previous = data_source().get_pre_trade_date(date);
  if (!previous) throw host::ValueError("no trading date before {}", date.strftime("%Y-%m-%d"));
  return *previous;
}

// Both searches need the calendar in ascending order. Bounds are cut to their day first, so a
// `start` of Monday 09:30 still includes Monday, stored as 00:00.
std::vector<host::Timestamp> DataProxy::get_trading_dates(host::Timestamp start, host::Timestamp end) const {
  const std::vector<host::Timestamp>& calendar = data_source().get_trading_calendar();
  auto first = std::lower_bound(calendar.begin(), calendar.end(), start.floor_day());
  // Points one past the last date on or before the day of `end`. For Friday 21:00 that is Monday
  // in a plain week, and the step below then takes Monday in; exactly 20:00 counts too. At the
  // calendar's end there is nothing more to take.
  auto last = std::upper_bound(calendar.begin(), calendar.end(), end.floor_day());
  // After 20:00 the next trading date's night session has begun.
  if (end - end.floor_day() >= std::chrono::hours(20) && last != calendar.end()) ++last;
  // A Saturday to Sunday range leaves both iterators at the same date and gives an empty list.
  // Reversed iterators must not reach the vector's constructor, hence the comparison.
  return first < last ? std::vector<host::Timestamp>(first, last) : std::vector<host::Timestamp>{};
}

std::vector<std::vector<double>> DataProxy::fast_history(const std::string& order_book_id, int64_t intervals,
                                                         const std::string& frequency,
                                                         const std::vector<std::string>& fields,
                                                         host::Timestamp end) const {
  return data_source().recent_history(order_book_id, intervals, frequency, fields, end);
}

// Both `history_bars` without a source and the one-field `fast_history` come through here, so an
// override of this method changes them all.
void DataProxy::fast_history_into(const std::string& order_book_id, int64_t intervals, const std::string& frequency,
                                  const std::string& field, host::Timestamp end, std::vector<double>& values) const {
  if (data_source_) {
    data_source_->recent_history_into(order_book_id, intervals, frequency, field, end, values);
    return;
  }
  // A proxy of its own without a data source answers the read of several fields itself.
  values = std::move(fast_history(order_book_id, intervals, frequency, std::vector<std::string>{field}, end).at(0));
}

std::vector<double> DataProxy::fast_history(const std::string& order_book_id, int64_t intervals,
                                            const std::string& frequency, const std::string& field,
                                            host::Timestamp end) const {
  std::vector<double> values;
  fast_history_into(order_book_id, intervals, frequency, field, end, values);
  return values;
}

std::span<const double> DataProxy::history_bars(const std::string& order_book_id, int64_t bar_count,
                                                std::string_view frequency, std::string_view field, host::Timestamp dt,
                                                ztquant::Adjustment adjustment) const {
  // `end` limits which bars are read, while `dt` is still handed to the source beside it, because
  // in a minute run the two differ for daily windows.
  const host::Timestamp end = window_end(frequency, dt);
  if (data_source_) return data_source_->recent_window(order_book_id, bar_count, frequency, field, end, adjustment, dt);
  if (adjustment != ztquant::Adjustment::NONE) {
    throw host::NotImplementedError("a data proxy without a data source reads history as stored only");
  }
  // The key has no frequency or count, so a view lasts only until the next read of the same code
  // and field. Reads of other pairs leave it alone, since a map does not move its entries when it
  // grows.
  std::vector<double>& room = own_windows_[{order_book_id, std::string(field)}];
  fast_history_into(order_book_id, bar_count, std::string(frequency), std::string(field), end, room);
  return room;
}

// Caches its answers in plain mutable members without a lock, so calls on one proxy must not
// overlap between threads.
host::Timestamp DataProxy::window_end(std::string_view frequency, host::Timestamp dt) const {
  // Read outside a run, a window ends at `dt`.
  const ztquant::Environment* env = ztquant::Environment::instance();
  // The environment is recognised by its address, and its frequency is read only when that
  // changes. The starting values, null and false, already fit the case of no run.
  if (env != minute_run_of_) {
    minute_run_of_ = env;
    minute_run_ = env != nullptr && env->frequency() == "1m";
  }
  // `back()` on an empty string is undefined, so emptiness is tested first. "1d" counts as daily,
  // "1m" does not.
  const bool daily = !frequency.empty() && frequency.back() == 'd';
  if (!minute_run_ || !daily) return dt;
  // An empty optional differs from any time, so the first call always computes. A `dt` of
  // Wednesday 10:31 gives Tuesday 23:59:59.999999999, which shuts out a daily bar stamped
  // Wednesday 00:00.
  if (daily_end_of_ != dt) {
    daily_end_ = dt.floor_day() - std::chrono::nanoseconds(1);
    daily_end_of_ = dt;
  }
  return daily_end_;
}

std::optional<double> DataProxy::get_dividend_by_book_date(const std::string& order_book_id,
                                                           host::Timestamp date) const {
  return data_source().get_dividend_by_book_date(order_book_id, date);
}

std::optional<double> DataProxy::get_split_by_ex_date(const std::string& order_book_id, host::Timestamp date) const {
  return data_source().get_split(order_book_id, date);
}

bool DataProxy::may_book_dividends_on(host::Timestamp date) const {
  return !data_source_ || data_source_->may_book_dividends_on(date);
}

bool DataProxy::may_split_on(host::Timestamp date) const { return !data_source_ || data_source_->may_split_on(date); }

// The reference is borrowed from the proxy's own pointer, so callers should not keep it across a
// `set_data_source`.
ztquant::BaseDataSource& DataProxy::data_source() const {
  if (!data_source_) throw host::RuntimeError("the data proxy has no data source");
  return *data_source_;
}

void install_data_proxy(ztquant::Environment& env, std::shared_ptr<DataProxy> proxy) {
  // The copy has to come before the move below; the other way round, the instrument port would be
  // set to null.
  env.instruments = proxy;
  env.data_proxy = std::move(proxy);
}

// `cast` exists once per thread, so threads share none of its state. The returned reference takes
// no ownership and lasts only while the proxy is held elsewhere.
DataProxy& data_proxy_of(const ztquant::Environment& env) {
  thread_local host::KeptCast<DataProxy, ztquant::AbstractDataProxy> cast;
  auto* proxy = cast(env.data_proxy);
  if (proxy == nullptr) throw host::RuntimeError("the run has no data proxy");
  return *proxy;
}

// Uses `get_instance`, as there must be a run here, whereas `window_end` uses `instance` and
// accepts null.
DataProxy& current_data_proxy() { return data_proxy_of(ztquant::Environment::get_instance()); }

}  // namespace corvanta::mod::stock::data

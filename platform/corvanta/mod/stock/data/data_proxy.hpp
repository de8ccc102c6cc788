// The package's data proxy: the one door through which the trading model asks for
// instruments, bars and prices during a run. Tests install fakes of it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corvanta/mod/stock/data/dividend_store.hpp"
#include "corvanta/mod/stock/model.hpp"
#include "corvanta/mod/zentro/utils/pyvalid.hpp"
#include "host/frame.hpp"
#include "host/timestamp.hpp"
#include "ztquant/bar.hpp"
#include "ztquant/data_source.hpp"
#include "ztquant/environment.hpp"
#include "ztquant/instrument_port.hpp"
#include "ztquant/interfaces.hpp"

namespace corvanta::mod::stock::data {

// The times at which a route gives one stored bar: from `first` to `last` nanoseconds,
// both included. Empty by default.
struct BarSpan {
  int64_t first = 1;
  int64_t last = 0;
  bool holds(int64_t ns) const { return first <= ns && ns <= last; }
};

// A proxy's way to one instrument's bars, handed out once so that the bar at each later
// time skips the lookups a get_bar makes.
class BarRoute {
 public:
  virtual ~BarRoute() = default;
  // What instrument_bar gives for the instrument at `dt`. `previous` is the bar asked
  // before (or null), which the route gives again when `dt` names the same stored bar:
  // a bar's data and time are its row's, whatever time asked for it. A `previous` that
  // nothing else holds may be given back made into the bar of the new time, in place of
  // a new bar: the caller that passes its only hold on a bar gives that bar up.
  virtual ztquant::BarPtr bar_at(const std::optional<ztquant::BarTime>& dt, const ztquant::BarPtr& previous) const = 0;
  // Makes `bar` (the bar asked before, or null) what bar_at gives for it at `dt` and gives
  // its span_of; none when there is no bar, and `bar` is then left as it was. A bar given
  // back stays in place, so that a caller moving its bar from time to time takes and lets
  // go of no hold on it: with threads about, each would be an atomic step.
  virtual std::optional<BarSpan> move_to(const std::optional<ztquant::BarTime>& dt, ztquant::BarPtr& bar) const {
    ztquant::BarPtr next = bar_at(dt, bar);
    if (!next) return std::nullopt;
    bar = std::move(next);
    return span_of(bar);
  }
  // The times at which bar_at, given `bar` as `previous`, gives it again; empty unless
  // `bar` is the one it gave last, and always empty when the route cannot tell.
  virtual BarSpan span_of(const ztquant::BarPtr& /*bar*/) const { return {}; }
};

// Makes the bar objects that a data proxy hands out, over its data source's stored rows:
// the run installs the system's.
class BarMaker {
 public:
  virtual ~BarMaker() = default;
  // The instrument's bar at `dt` in `frequency`, or null when it has none there.
  virtual ztquant::BarPtr instrument_bar(const model::InstrumentPtr& instrument,
                                         const std::optional<ztquant::BarTime>& dt,
                                         const std::string& frequency) const = 0;
  // A route to the instrument's bars, or null when each bar is asked of instrument_bar.
  virtual std::shared_ptr<const BarRoute> bar_route(const model::InstrumentPtr& /*instrument*/,
                                                    const std::string& /*frequency*/) const {
    return nullptr;
  }
};

// The data access object over one data source: it answers from the source's reads, and
// its bars from the bar maker the run installs. Every read is virtual, so that a proxy of
// a test's own answers what it sets; one made without a data source fails a read that
// needs one with a RuntimeError, and says true to the two "may" questions. A proxy that
// answers `instruments` or the several-field `fast_history` itself while it has a data
// source answers `instruments_stamp` and `fast_history_into` too: those go to the data
// source directly. It is the engine's instrument port too, answering from `instruments`.
class DataProxy : public ztquant::AbstractDataProxy, public ztquant::InstrumentPort {
 public:
  DataProxy() = default;
  explicit DataProxy(std::shared_ptr<ztquant::BaseDataSource> data_source) : data_source_(std::move(data_source)) {}

  // The instrument of an order_book_id (or of a symbol, where the source knows symbols),
  // or null when none is known.
  virtual model::InstrumentPtr instruments(const std::string& id_or_symbol) const;
  // `instruments` for the callers that cannot go on without one: fails with a LookupError
  // naming the code when none is known.
  model::InstrumentPtr instrument_of(const std::string& order_book_id) const;
  bool knows(const std::string& id_or_symbol) const override { return instruments(id_or_symbol) != nullptr; }
  host::Value attribute(const std::string& order_book_id, std::string_view name) const override {
    return instrument_of(order_book_id)->attribute(name);
  }
  std::optional<host::Value> find_attribute(const std::string& order_book_id, std::string_view name) const override {
    const model::InstrumentPtr instrument = instruments(order_book_id);
    if (!instrument || !instrument->has(name)) return std::nullopt;
    return instrument->attribute(name);
  }
  std::shared_ptr<const void> records_stamp() const override { return instruments_stamp(); }
  // The instrument list that `instruments` answers from now, or null when the proxy cannot
  // name it. While it is the same object, `instruments` gives the same instrument for the
  // same key, so a caller may keep what it was given.
  virtual std::shared_ptr<const void> instruments_stamp() const;
  // The commission rate of a public fund: of a purchase when `buying`, else of a
  // redemption. The stores hold no fund rates: 0 unless a proxy knows better.
  virtual double public_fund_commission(const std::string& order_book_id, bool buying) const;

  // The instrument's bar at `dt` in `frequency`, or null when it has none there. Fails with
  // a NotImplementedError without a bar maker.
  ztquant::BarPtr get_bar(const std::string& order_book_id, const std::optional<ztquant::BarTime>& dt,
                          const std::string& frequency) const override;
  // get_bar for an instrument that `instruments` gave: the same answer, found without
  // looking the code up again.
  virtual ztquant::BarPtr instrument_bar(const model::InstrumentPtr& instrument,
                                         const std::optional<ztquant::BarTime>& dt, const std::string& frequency) const;
  // A route to the bars of an instrument that `instruments` gave, or null when the proxy
  // has none and each bar is asked of instrument_bar. Fails as instrument_bar does.
  virtual std::shared_ptr<const BarRoute> bar_route(const model::InstrumentPtr& instrument,
                                                    const std::string& frequency) const;
  // The close and settlement of the trading date before `dt`; none where there is none.
  // A code the run does not know is a KeyError.
  virtual std::optional<double> get_prev_close(const std::string& order_book_id, host::Timestamp dt,
                                               const std::string& frequency) const;
  virtual std::optional<double> get_prev_settlement(const std::string& order_book_id, host::Timestamp dt) const;
  // The trading date before `date`; a ValueError when there is none.
  virtual host::Timestamp get_previous_trading_date(host::Timestamp date) const;
  // The trading dates (00:00) whose day lies from `start` to `end`. A range that ends at
  // 20:00 or later takes in the next trading date too, whose night session begins that
  // evening.
  virtual std::vector<host::Timestamp> get_trading_dates(host::Timestamp start, host::Timestamp end) const;
  // `_is_invalid_date`: set when the run's day is one the proxy has no data of, so that
  // a paper run hands out nothing.
  bool is_invalid_date() const { return invalid_date_; }
  void set_invalid_date(bool invalid) { invalid_date_ = invalid; }
  // The values of each of `fields` over the last `intervals` bars of `frequency` up to
  // `end`, suspended days left out, so that averages run over days the stock traded: one
  // column per field, in the order of `fields`.
  virtual std::vector<std::vector<double>> fast_history(const std::string& order_book_id, int64_t intervals,
                                                        const std::string& frequency,
                                                        const std::vector<std::string>& fields,
                                                        host::Timestamp end) const;
  // The values of one field over that window, left in `values` in place of what it held.
  // A caller reading window after window passes one vector to them all: a source that
  // copies a stored window into it reuses its room.
  virtual void fast_history_into(const std::string& order_book_id, int64_t intervals, const std::string& frequency,
                                 const std::string& field, host::Timestamp end, std::vector<double>& values) const;
  // The read above into a new vector.
  std::vector<double> fast_history(const std::string& order_book_id, int64_t intervals, const std::string& frequency,
                                   const std::string& field, host::Timestamp end) const;
  // That window at the bar of time `dt`, as a view read in place by the data source (see
  // the engine's AbstractDataProxy::history_bars). A minute run knows a day's close only
  // once the day is over: there a daily window ends before the day of `dt`, at the last
  // close stored before it, its prices adjusted to the level of the day of `dt`. A proxy
  // without a data source copies its fast_history_into into room of its own for each code
  // and field, as stored: it fails with a NotImplementedError for any other adjustment.
  std::span<const double> history_bars(const std::string& order_book_id, int64_t bar_count, std::string_view frequency,
                                       std::string_view field, host::Timestamp dt,
                                       ztquant::Adjustment adjustment) const override;
  // The cash dividend per share of the instrument whose book date is `date`, or none.
  virtual std::optional<double> get_dividend_by_book_date(const std::string& order_book_id, host::Timestamp date) const;
  // The new shares per old share of the instrument's split with ex-date `date`, or none.
  virtual std::optional<double> get_split_by_ex_date(const std::string& order_book_id, host::Timestamp date) const;
  // False only when the two reads above give none for every instrument at `date`, so
  // that a caller may skip asking for each; a proxy that cannot tell says true.
  virtual bool may_book_dividends_on(host::Timestamp date) const;
  virtual bool may_split_on(host::Timestamp date) const;

  // The research reads (data_proxy_research.cpp). The trading day strictly before the
  // date of `dt`; a ValueError when the calendar has none.
  host::Timestamp previous_execution_day(host::Timestamp dt) const;
  // The date of `dt` itself when it is a trading day, else the trading day before it
  // (`direction` -1, the one direction the research API asks); a ValueError when there is
  // none, or for another direction.
  host::Timestamp ensure_execution_day(host::Timestamp dt, int direction) const;
  // The futures whose "underlying_symbol" is `variety` (case as given) that are listed on
  // or before the date of `date` and de-listed on or after it, nearest maturity first: a
  // new list on every call.
  virtual std::vector<std::string> get_future_contracts(const std::string& variety, host::Timestamp date) const;
  // The data source's record of a futures variety, none when there is none.
  virtual std::optional<host::Dict> get_futures_info(const std::string& symbol, host::Timestamp date) const;
  // The ticks of a code between the two bounds, read here when they come unread; the
  // frame has a "trade_date" column. A KeyError for an unknown code.
  virtual host::Frame get_ticks(const std::string& order_book_id, const zentro::utils::DateArg& start,
                                const zentro::utils::DateArg& end, const std::vector<std::string>& fields) const;
  // The dividend store of the data source: `_dividends`.
  virtual std::shared_ptr<const DividendStore> dividends() const;

  // The run's data source; fails with a RuntimeError while none is set.
  ztquant::BaseDataSource& data_source() const;
  void set_data_source(std::shared_ptr<ztquant::BaseDataSource> source) { data_source_ = std::move(source); }
  void set_bar_maker(std::shared_ptr<const BarMaker> maker) { bar_maker_ = std::move(maker); }

 private:
  // The source's instrument of a code; a KeyError for an unknown code.
  model::InstrumentPtr held(const std::string& order_book_id) const;

  // Where a window of `frequency` read at `dt` ends.
  host::Timestamp window_end(std::string_view frequency, host::Timestamp dt) const;

  std::shared_ptr<ztquant::BaseDataSource> data_source_;
  bool invalid_date_ = false;
  std::shared_ptr<const BarMaker> bar_maker_;
  // Whether the bars of the run of environment `minute_run_of_` are minutes, read from its
  // configuration once.
  mutable const ztquant::Environment* minute_run_of_ = nullptr;
  mutable bool minute_run_ = false;
  // The end of daily windows read in a minute run at the minute `daily_end_of_`: every
  // instrument asks at every minute of the day.
  mutable std::optional<host::Timestamp> daily_end_of_;
  mutable host::Timestamp daily_end_;
  // The windows of a proxy without a data source, by code and field.
  mutable std::map<std::pair<std::string, std::string>, std::vector<double>, std::less<>> own_windows_;
};

// Makes `proxy` the run's data proxy and its instrument port.
void install_data_proxy(ztquant::Environment& env, std::shared_ptr<DataProxy> proxy);
// The data proxy of `env`; fails with a RuntimeError when the run has no data proxy of
// this kind.
DataProxy& data_proxy_of(const ztquant::Environment& env);
// The current run's data proxy; fails with a RuntimeError when no run exists or the
// run has no data proxy of this kind.
DataProxy& current_data_proxy();

}  // namespace corvanta::mod::stock::data

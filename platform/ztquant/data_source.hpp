// The engine's base of a run's data source, with the bar reads that the price board and
// bars make of it directly.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "host/error.hpp"
#include "host/frame.hpp"
#include "host/timestamp.hpp"
#include "host/value.hpp"
#include "ztquant/environment.hpp"
#include "ztquant/interfaces.hpp"

// The package's instrument record, which the data source's price reads take, and its
// dividend store, which the research reads list.
namespace corvanta::mod::stock::model {
class Instrument;
}
namespace corvanta::mod::stock::data {
class DividendStore;
}

namespace ztquant {

class BaseDataSource : public AbstractDataSource {
 public:
  // One stored bar of an instrument as a mapping of the store's fields: the last bar at
  // or before `index_dt` (ns since 1970, naive wall clock) moved by `offset`, clamped to
  // the stored bars. Only the unit letter of `frequency` is used.
  virtual host::Dict get_offset_bars(const std::string& order_book_id, int64_t index_dt, const std::string& frequency,
                                     int64_t offset = 0) const = 0;
  // The "is_st" value of the instrument's daily bar of the date of `trading_dates`, none
  // when the bar has no such field.
  virtual host::Value is_st(const std::string& order_book_id, host::Timestamp trading_dates) const = 0;
  // The instrument's close on the trading date before `trade_date`; NaN when there is no
  // such date or bar. Fails with a NotImplementedError unless the data source provides it.
  virtual double get_pre_close_price(const corvanta::mod::stock::model::Instrument& /*instrument*/,
                                     host::Timestamp /*trade_date*/) const {
    throw host::NotImplementedError("BaseDataSource.get_pre_close_price");
  }
  // The ascending 00:00 time stamps of the trading dates. Fails with a
  // NotImplementedError unless the data source provides it.
  virtual const std::vector<host::Timestamp>& get_trading_calendar() const {
    throw host::NotImplementedError("BaseDataSource.get_trading_calendar");
  }
  // The minute-bar times of the instrument on `trading_date`. Fails with a
  // NotImplementedError unless the data source provides it.
  virtual std::set<host::Timestamp> get_trading_minutes_of(const std::string& /*order_book_id*/,
                                                           host::Timestamp /*trading_date*/) const {
    throw host::NotImplementedError("BaseDataSource.get_trading_minutes_of");
  }
  // The instrument of an order_book_id (or of a symbol, where the source knows symbols),
  // null when none is known. Fails with a NotImplementedError unless the data source
  // provides it.
  virtual std::shared_ptr<const corvanta::mod::stock::model::Instrument> find_instrument(
      const std::string& /*id_or_symbol*/) const {
    throw host::NotImplementedError("BaseDataSource.find_instrument");
  }
  // The instrument list that find_instrument answers from now, or null when the source
  // cannot name it: while it is the same object, the same key gives the same instrument.
  virtual std::shared_ptr<const void> instruments_stamp() const { return nullptr; }
  // The trading date before `trading_dt`, none when there is none. Fails with a
  // NotImplementedError unless the data source provides it.
  virtual std::optional<host::Timestamp> get_pre_trade_date(host::Timestamp /*trading_dt*/) const {
    throw host::NotImplementedError("BaseDataSource.get_pre_trade_date");
  }
  // The values of each of `fields` over the last `intervals` bars of `frequency` up to
  // `end`, suspended days left out: one column per field. Fails with a
  // NotImplementedError unless the data source provides it.
  virtual std::vector<std::vector<double>> recent_history(const std::string& /*order_book_id*/, int64_t /*intervals*/,
                                                          const std::string& /*frequency*/,
                                                          const std::vector<std::string>& /*fields*/,
                                                          host::Timestamp /*end*/) const {
    throw host::NotImplementedError("BaseDataSource.recent_history");
  }
  // The one column of that read, left in `values` in place of what it held, so that a
  // caller reading window after window reuses its room.
  virtual void recent_history_into(const std::string& order_book_id, int64_t intervals, const std::string& frequency,
                                   const std::string& field, host::Timestamp end, std::vector<double>& values) const {
    values = std::move(recent_history(order_book_id, intervals, frequency, {field}, end).at(0));
  }
  // The one column of that read as a view that the source keeps, valid until the source
  // reads the same code and field again: read in place where the source can, with no
  // copy. Prices are adjusted by `adjustment`, "pre" to the level of the day of `origin`.
  // Fails with a NotImplementedError unless the data source provides it.
  virtual std::span<const double> recent_window(const std::string& /*order_book_id*/, int64_t /*intervals*/,
                                                std::string_view /*frequency*/, std::string_view /*field*/,
                                                host::Timestamp /*end*/, Adjustment /*adjustment*/,
                                                host::Timestamp /*origin*/) const {
    throw host::NotImplementedError("BaseDataSource.recent_window");
  }
  // The cash dividend per share, before tax, of the instrument whose book-closure date is
  // `date`, or none; the new shares per old share of its split with ex-date `date`, or
  // none. Both fail with a NotImplementedError unless the data source provides them.
  virtual std::optional<double> get_dividend_by_book_date(const std::string& /*order_book_id*/,
                                                          host::Timestamp /*date*/) const {
    throw host::NotImplementedError("BaseDataSource.get_dividend_by_book_date");
  }
  virtual std::optional<double> get_split(const std::string& /*order_book_id*/, host::Timestamp /*date*/) const {
    throw host::NotImplementedError("BaseDataSource.get_split");
  }
  // False only when the two reads above give none for every instrument at `date`; a
  // source that cannot tell says true.
  virtual bool may_book_dividends_on(host::Timestamp /*date*/) const { return true; }
  virtual bool may_split_on(host::Timestamp /*date*/) const { return true; }
  // Every instrument record of the run's instrument file, in the file's order. Fails
  // with a NotImplementedError unless the data source provides it.
  virtual std::vector<std::shared_ptr<const corvanta::mod::stock::model::Instrument>> get_all_instruments() const {
    throw host::NotImplementedError("BaseDataSource.get_all_instruments");
  }
  // The research reads. The seven-key record of the futures variety `symbol`, none when no
  // instrument carries it; the ticks of a code from `start_dt` to `end_dt` (ns, either
  // absent for no bound) as a frame with a "trade_date" date-time column; the store of
  // corporate actions. Each fails with a NotImplementedError unless the source gives it.
  virtual std::optional<host::Dict> get_futures_info(const std::string& /*symbol*/,
                                                     host::Timestamp /*symbol_date*/) const {
    throw host::NotImplementedError("BaseDataSource.get_futures_info");
  }
  virtual host::Frame get_ticks_of(const std::string& /*order_book_id*/, std::optional<int64_t> /*start_dt*/,
                                   std::optional<int64_t> /*end_dt*/,
                                   const std::vector<std::string>& /*fields*/) const {
    throw host::NotImplementedError("BaseDataSource.get_ticks_of");
  }
  virtual std::shared_ptr<const corvanta::mod::stock::data::DividendStore> dividend_store() const {
    throw host::NotImplementedError("BaseDataSource.dividend_store");
  }
  // The "settle" of the instrument's daily bar at `date`; NaN when there is no such bar.
  // Fails with a NotImplementedError unless the data source provides it.
  virtual double get_settle_price(const corvanta::mod::stock::model::Instrument& /*instrument*/,
                                  host::Timestamp /*date*/) const {
    throw host::NotImplementedError("BaseDataSource.get_settle_price");
  }
  // The "prev_settle" of the daily bar at `trade_date`; without that bar, the settle of
  // the trading date before, NaN when there is none. Fails with a NotImplementedError
  // unless the data source provides it.
  virtual double get_pre_settle_price(const corvanta::mod::stock::model::Instrument& /*instrument*/,
                                      host::Timestamp /*trade_date*/) const {
    throw host::NotImplementedError("BaseDataSource.get_pre_settle_price");
  }
};

// The data source of `env`; fails with a RuntimeError when the run has none of this kind.
inline BaseDataSource& data_source_of(const Environment& env) {
  auto* source = dynamic_cast<BaseDataSource*>(env.data_source.get());
  if (source == nullptr) throw host::RuntimeError("the run has no data source");
  return *source;
}

}  // namespace ztquant

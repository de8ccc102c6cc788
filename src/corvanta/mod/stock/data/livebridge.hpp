// The real-time data proxy: the entry through which a live run asks for the bars its
// stores lack, the stock, futures and option getters that fetch a window's bars, the
// repairs that turn quote rows into live bars against the last held bar, and the merge
// that appends them to the bars the run holds.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "corvanta/mod/stock/data/livequote.hpp"
#include "corvanta/mod/zentro/data/sidehdf.hpp"
#include "host/ttl_cache.hpp"
#include "host/value.hpp"

namespace corvanta::mod::stock::data::livebridge {

using livequote::InstrumentPtr;
using livequote::QuoteTable;

// A live run's held bars: row-major values, one row per bar, oldest first, the times as
// the doubles of their nanosecond counts.
struct BarArray {
  std::vector<double> values;
  size_t columns = 0;

  size_t rows() const { return columns == 0 ? 0 : values.size() / columns; }
};
using BarArrayPtr = std::shared_ptr<const BarArray>;
using FieldList = std::vector<std::string>;

// The seed record: each name of `field` with its value in the last held bar. A bar array
// without rows is an IndexError.
host::Dict seed_record(const FieldList& field, const BarArray& last_data);

// The held bars followed by the table's rows in the columns `field` names, every date-time
// as its nanosecond count (cut to midnight in `cut_column` when `daily`). The same array
// when the table is empty; a missing column is a KeyError, a text or a column count that
// differs from `field` a ValueError.
BarArrayPtr merge_bars(const BarArrayPtr& last_data, const FieldList& field, const QuoteTable& table,
                       const std::string& cut_column, bool daily);

// A stock's previous-close function of the held close; empty for the identity. It travels
// beside the seed record, which holds plain values only.
using PreFieldFn = std::function<host::Value(const host::Value& close)>;

// Today's adjustment factors of every stock, loaded once a day by one query through the
// SQL result cache: at most 10,240 entries, each kept 72,000 seconds.
struct RealFactorCache {
  host::TtlCache<host::Value> entries{10240, 72000};
  // The "%Y-%m-%d" day whose load finished.
  std::optional<std::string> date;
  // After a failed load, the clock time before which no load is tried again.
  double retry_after = 0;
};
RealFactorCache& real_factor_cache();
// A failed load waits this long before the next, so a failing service is not asked per stock.
inline constexpr double kFactorRetryPause = 300;

// Today's factor of a stock, none when the day's table lacks it. A failed load is logged
// as a warning with its reason and tried again at a later call, after the pause. `fetch`
// is the service behind the SQL result cache.
std::optional<double> _real_factor(const std::string& symbol,
                                   const zentro::data::SqlFetch& fetch = zentro::data::service_fetch());

// Today's previous-close function of a stock: the ex-rights price of the dividend store's
// first record of today (on the injected clock), empty (the identity) on a day without one.
// The data source and its dividend store fail towards the caller.
PreFieldFn _real_pre_field(const std::string& symbol);

// The previous close of an ex-rights day from the first dividend record's nine values (dt,
// amount, dividend_ratio, split_ratio, allotment_price, allotment_num, consideration_cash,
// consideration_num, share_split_num), in hundredths rounded half to even. A zero divisor
// gives an infinite or NaN price.
PreFieldFn ex_rights_price(const std::vector<double>& record);

// The stock repair: refuses rows whose "%H%M" is in `rm_mins` with "useless value." (the
// minute bars refuse "0930"); adds the ten live stock fields: price limits, factor,
// previous close (through `pre_field_fn` when `rm_mins` is empty, the day's mode; the row
// kept before otherwise), paused and special-treatment flags, average price and rates.
host::Dict _data_fix(host::Dict symbol_dict, const host::Dict& last_data, const host::Dict& last_symbol_dict,
                     const std::vector<std::string>& rm_mins = {}, const PreFieldFn& pre_field_fn = {});

// The stock repair prepared once for a request's rows, which it repairs as _data_fix
// does: the seed's cells are looked up once, and the places of a row's cells once for
// each order of keys the rows come in, as every row of one reply holds the same keys in
// the same order. The seed must outlive it, unchanged.
class StockRepair {
 public:
  explicit StockRepair(const host::Dict& last_data, std::vector<std::string> rm_mins = {},
                       PreFieldFn pre_field_fn = {});
  host::Dict operator()(host::Dict symbol_dict, const host::Dict& last_symbol_dict);

 private:
  // The cells a repair reads of a row, and the fields it writes, in the order it writes them.
  enum Read : uint8_t { kTicker, kTradeDate, kVolume, kTurnover, kClose, kHigh, kLow, kReadCount };
  enum Written : uint8_t {
    kHighLimit,
    kLowLimit,
    kFactor,
    kPrevClose,
    kIsPaused,
    kIsSt,
    kAvgPrice,
    kQuoteRate,
    kTurnoverRate,
    kAmpRate,
    kWrittenCount
  };
  // The cells it reads of the row kept before.
  enum ReadBefore : uint8_t { kCloseBefore, kVolumeBefore, kTurnoverRateBefore, kAvgPriceBefore, kReadBeforeCount };

  bool laid_out_for(const host::Dict& row) const;
  void lay_out(const host::Dict& row);
  double limit_margin(const host::Dict& row, const host::Value* ticker) const;
  host::Value paused(const host::Value* volume, const host::Value* previous_volume) const;
  host::Value turnover_rate(const host::Value* volume, const host::Value* previous_volume,
                            const host::Value* previous_rate) const;
  void write(host::Dict& row, Written field, host::Value&& value) const;

  const host::Dict& seed_;
  std::vector<std::string> rm_mins_;
  PreFieldFn pre_field_fn_;
  // The seed's cells, null where it lacks them.
  const host::Value* seed_close_;
  const host::Value* seed_high_limit_;
  const host::Value* seed_order_book_id_;
  const host::Value* seed_factor_;
  const host::Value* seed_is_st_;
  const host::Value* seed_is_paused_;
  const host::Value* seed_volume_;
  const host::Value* seed_turnover_rate_;
  const host::Value* seed_avg_price_;
  // The keys of the rows laid out last, and the places there of the cells read and the
  // fields written (kAbsent for a key the rows lack); none before the first row.
  static constexpr size_t kAbsent = static_cast<size_t>(-1);
  bool laid_out_ = false;
  std::vector<std::string> keys_;
  std::array<size_t, kReadCount> read_places_{};
  std::array<size_t, kWrittenCount> written_places_{};
  // Where the cells of the row before were found last.
  std::array<size_t, kReadBeforeCount> before_places_{};
};

// The futures repair: refuses the first row of a request on an opening mark (09:00, 09:30,
// 21:00) with "useless value.", marking the seed record; adds the 22 live futures fields.
host::Dict _data_future_fix(host::Dict symbol_dict, host::Dict& last_data);
// The option repair: refuses every row at 09:30 with "useless value."; adds the 13 live
// option fields.
host::Dict _data_option_fix(host::Dict symbol_dict, const host::Dict& last_data, const host::Dict& last_symbol_dict);

// The stock fetch step: a stock request with `data_fix_fn`, run by a LiveQuote over the
// window for `date_type` ("minute" or "daily").
QuoteTable stock_base(const InstrumentPtr& instrument, const host::Value& start_dt, const host::Value& end_dt,
                      const std::string& date_type = "minute", livequote::DataFixFn data_fix_fn = {});

// The getters: the window's bars appended to `last_data`, or `last_data` itself when none
// came. `start_dt` and `end_dt` are date-times or texts that read as date-times.
BarArrayPtr futures_minute_quotation_get(const InstrumentPtr& instrument, const host::Value& start_dt,
                                         const host::Value& end_dt, const FieldList& field,
                                         const BarArrayPtr& last_data);
BarArrayPtr futures_daily_quotation_get(const InstrumentPtr& instrument, const host::Value& start_dt,
                                        const host::Value& end_dt, const FieldList& field,
                                        const BarArrayPtr& last_data);
// Never delivers the 09:30 bar; seeds "factor" with today's factor when `field` names it.
BarArrayPtr stock_minute_quotation_get(const InstrumentPtr& instrument, const host::Value& start_dt,
                                       const host::Value& end_dt, const FieldList& field, const BarArrayPtr& last_data);
// Daily bars at midnight; seeds "factor" as the minute getter does, and the previous close
// through today's ex-rights price when `field` names "prev_close".
BarArrayPtr stock_daily_quotation_get(const InstrumentPtr& instrument, const host::Value& start_dt,
                                      const host::Value& end_dt, const FieldList& field, const BarArrayPtr& last_data);
BarArrayPtr option_minute_quotation_get(const InstrumentPtr& instrument, const host::Value& start_dt,
                                        const host::Value& end_dt, const FieldList& field,
                                        const BarArrayPtr& last_data);
BarArrayPtr option_daily_quotation_get(const InstrumentPtr& instrument, const host::Value& start_dt,
                                       const host::Value& end_dt, const FieldList& field, const BarArrayPtr& last_data);

// The live bar entry of the data layer: the getter of the instrument's account kind
// (futures, then stock, then option) and frequency ("1d" daily, any other text minutes).
// It never fails: an error on the way is one "quotation_get_remote_fail" record in the
// system log and `last_data` back, as is an empty fetch (without a record) and an
// instrument of none of the three kinds.
BarArrayPtr quotation_get_remote(const InstrumentPtr& instrument, const host::Value& start_date,
                                 const host::Value& end_date, const BarArrayPtr& last_data, const std::string& fre,
                                 const FieldList& fields);

}  // namespace corvanta::mod::stock::data::livebridge

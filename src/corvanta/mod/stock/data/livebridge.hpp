// The real-time data proxy's futures and option paths: the repairs that turn quote rows
// into live bars against the last held bar, the getters that fetch a window's bars, and
// the merge that appends them to the bars a live run holds.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "corvanta/mod/stock/data/livequote.hpp"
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

// The futures repair: refuses the first row of a request on an opening mark (09:00, 09:30,
// 21:00) with "useless value.", marking the seed record; adds the 22 live futures fields.
host::Dict _data_future_fix(host::Dict symbol_dict, host::Dict& last_data);
// The option repair: refuses every row at 09:30 with "useless value."; adds the 13 live
// option fields.
host::Dict _data_option_fix(host::Dict symbol_dict, const host::Dict& last_data, const host::Dict& last_symbol_dict);

// The getters: the window's bars appended to `last_data`, or `last_data` itself when none
// came. `start_dt` and `end_dt` are date-times or texts that read as date-times.
BarArrayPtr futures_minute_quotation_get(const InstrumentPtr& instrument, const host::Value& start_dt,
                                         const host::Value& end_dt, const FieldList& field,
                                         const BarArrayPtr& last_data);
BarArrayPtr futures_daily_quotation_get(const InstrumentPtr& instrument, const host::Value& start_dt,
                                        const host::Value& end_dt, const FieldList& field,
                                        const BarArrayPtr& last_data);
BarArrayPtr option_minute_quotation_get(const InstrumentPtr& instrument, const host::Value& start_dt,
                                        const host::Value& end_dt, const FieldList& field,
                                        const BarArrayPtr& last_data);
BarArrayPtr option_daily_quotation_get(const InstrumentPtr& instrument, const host::Value& start_dt,
                                       const host::Value& end_dt, const FieldList& field, const BarArrayPtr& last_data);

}  // namespace corvanta::mod::stock::data::livebridge

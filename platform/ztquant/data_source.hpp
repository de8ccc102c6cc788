// The engine's base of a run's data source, with the bar reads that the price board and
// bars make of it directly.
#pragma once

#include <cstdint>
#include <string>

#include "host/timestamp.hpp"
#include "host/value.hpp"
#include "ztquant/interfaces.hpp"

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
};

}  // namespace ztquant

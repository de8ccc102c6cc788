/*
 * Loads a market's trading calendar from a carray on first request, keeps it for later calls, and
 * writes calendars in the integer form. Stored integers and floats both become one list of
 * nanosecond counts, which is then checked date by date. The member is assigned only after the
 * last check, so a failed load caches nothing and the next call reads the array again.
 */
#include "corvanta/mod/stock/data/trading_dates_store.hpp"

#include "host/bcolz.hpp"
#include "host/error.hpp"
#include "host/number.hpp"
#include "host/pyformat.hpp"

namespace corvanta::mod::stock::data {

TradingDatesStore::TradingDatesStore(std::string path, std::string market)
    : path_(std::move(path)), market_(std::move(market)) {}

const TradingCalendar& TradingDatesStore::get_trading_calendar() const {
  if (calendar_) return *calendar_;
  host::bcolz::CArray array = host::bcolz::CArray::open(path_);
  if (array.size() == 0) throw host::ValueError("the trading calendar of {} at {} is empty", market_, path_);
  std::vector<int64_t> values;
  if (array.dtype().base() == host::bcolz::DType::Base::INT64) {
    values = array.ints(0, array.size());
  } else {
    for (double ns : array.floats(0, array.size())) {
      // Only a float within the 64-bit counts names a time; casting any other is undefined.
      if (!host::fits_int64(ns)) {
        throw host::ValueError("the trading calendar of {} at {} holds {}, which is no time", market_, path_,
                               host::py_repr(ns));
      }
      values.push_back(static_cast<int64_t>(ns));
    }
  }
  auto calendar = std::make_shared<TradingCalendar>();
  calendar->reserve(values.size());
  for (int64_t ns : values) {
    host::Timestamp date = host::Timestamp::from_ns(ns);
    // A stamp of 09:30 floors to 00:00 of its day, differs from itself and is refused.
    if (date.floor_day() != date) {
      throw host::ValueError("the trading calendar of {} holds {}, which is no 00:00", market_, date.py_str());
    }
    // The comparison is strict, so a repeated date is refused like an earlier one; the first date
    // has no predecessor to compare with.
    if (!calendar->empty() && !(calendar->back() < date)) {
      throw host::ValueError("the trading calendar of {} is not ascending at {}", market_, date.py_str());
    }
    calendar->push_back(date);
  }
  calendar_ = std::move(calendar);
  return *calendar_;
}

void write_trading_dates(const std::string& path, const TradingCalendar& dates) {
  std::vector<int64_t> values;
  values.reserve(dates.size());
  for (host::Timestamp date : dates) values.push_back(date.ns());
  host::bcolz::CArray::create(path, host::bcolz::DType::int64(), {}, host::bcolz::pack_ints(values));
}

}  // namespace corvanta::mod::stock::data

// The package's trading-date store: the trading calendar of a market, kept as a
// one-column carray of the nanosecond values of each trading date's 00:00.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/timestamp.hpp"

namespace corvanta::mod::stock::data {

using TradingCalendar = std::vector<host::Timestamp>;

class TradingDatesStore {
 public:
  // Opens nothing yet: the calendar is read at its first use. `market` names the
  // calendar in error texts.
  TradingDatesStore(std::string path, std::string market);

  // The ascending 00:00 time stamps of the trading dates, read once. A missing or empty
  // calendar, one out of order, or a date with a time of day is a ValueError.
  const TradingCalendar& get_trading_calendar() const;

 private:
  std::string path_;
  std::string market_;
  mutable std::shared_ptr<const TradingCalendar> calendar_;
};

// Writes `dates` (00:00 time stamps, ascending) as the store reads them; an existing
// folder at `path` is refused.
void write_trading_dates(const std::string& path, const TradingCalendar& dates);

}  // namespace corvanta::mod::stock::data

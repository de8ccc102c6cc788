// The package's research module, as far as the system reads it: the trading days of the
// research data, from a source that the host program (or a test) installs, and the
// security records of the current run's instruments.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/scoped_override.hpp"
#include "host/timestamp.hpp"
#include "host/value.hpp"

namespace corvanta::mod::zentro::research {

using TradeDays = std::vector<host::Timestamp>;
using TradeDaysSource = std::function<TradeDays()>;

// Every trading day, ascending, each at its 00:00, as the installed source gives them; a
// RuntimeError while no source is installed.
TradeDays get_all_trade_days();
// The trading days from the date of `start` to the date of `end`, both included.
TradeDays get_trade_days(host::Timestamp start, host::Timestamp end);
// The last `count` trading days up to the date of `end_date` (the form called with
// `end_date=` and `count=`); a negative count is a ValueError.
TradeDays get_trade_days_until(host::Timestamp end_date, int64_t count);
// Whether a source is installed.
bool trade_days_source_installed();

// The security record of `code` (an upper-cased code such as "IF2403") from the current
// run's instrument table: its exchange instrument id `symbol_hq` when the instrument has
// one. None for a code the run does not know; a run without an instrument table fails
// with its RuntimeError.
std::optional<host::Dict> get_security_info(const std::string& code);

// Installs `source` for the lifetime of this object; restores the previous one after.
class TradeDaysSourceOverride {
 public:
  explicit TradeDaysSourceOverride(TradeDaysSource source);

 private:
  TradeDaysSource source_;
  host::ScopedOverride<TradeDaysSource> scope_;
};

}  // namespace corvanta::mod::zentro::research

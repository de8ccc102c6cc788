// The package's research module, as far as the system reads it: the trading days and the
// price histories of the research data, from sources that the host program (or a test)
// installs, and the security records of the current run's instruments.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "corvanta/mod/zentro/utils/compat.hpp"
#include "corvanta/mod/zentro/utils/pyvalid.hpp"
#include "host/frame.hpp"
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

// ---- price histories ----------------------------------------------------------------

using Fields = std::vector<std::string>;
// One code, or a list of codes.
using Securities = std::variant<std::string, std::vector<std::string>>;

// One get_price call, its parameters under their names.
struct PriceQuery {
  Securities securities;
  utils::DateArg start_date;
  utils::DateArg end_date;
  std::string fre_step = "1d";
  std::optional<Fields> fields = std::nullopt;  // none: the data source's own default
  bool skip_paused = false;
  std::optional<std::string> fq = "pre";
  int64_t bar_count = 0;  // 0: no count
  bool is_panel = false;
};

// A table for one code; a mapping from each code to its table for a list; the panel of
// that mapping with `is_panel`.
using PriceAnswer = std::variant<host::Frame, utils::CodeTables, utils::Panel>;

// The data source's history window of one code: the bars from `start_ns` (none: the
// first) to `end_ns` (none: the last), the last `bar_count` of them (0: all), at a
// frequency of the data source ("1m", "1d", "5d"), indexed by bar time with one column per
// field.
using HistorySource =
    std::function<host::Frame(const std::string& code, std::optional<int64_t> start_ns, std::optional<int64_t> end_ns,
                              int64_t bar_count, const std::string& frequency, const std::optional<Fields>& fields,
                              bool skip_paused, const std::optional<std::string>& fq)>;

// The price history of the query over the installed history source (a RuntimeError while
// none is installed). "1m" and "Nd" are what the source answers; "Nm" with N above 1 are
// candles made of one-minute bars by minute_candles. A frequency that is not a positive
// whole number followed by "m" or "d", and a negative bar count, are ValueErrors naming
// the value.
PriceAnswer get_price(const PriceQuery& query);

// N-minute candles of one-minute bars in ascending time order: each group is closed by a
// bar whose minute of the hour is a multiple of `step` (minute 0 for 60) and labelled
// with that bar; a trailing group that no such bar closes is the last candle, labelled
// with its last bar. Breaks in the session do not close a group. Open is the first,
// high the largest, low the smallest, volume and turnover the sums (NaN skipped), every
// other column the last value.
host::Frame minute_candles(const host::Frame& one_minute, int64_t step);

// Installs `source` for the lifetime of this object; restores the previous one after.
class HistorySourceOverride {
 public:
  explicit HistorySourceOverride(HistorySource source);

 private:
  HistorySource source_;
  host::ScopedOverride<HistorySource> scope_;
};
bool history_source_installed();

// Puts `get_price` in place of the module's own for the lifetime of this object: the
// research API's tests record the calls it makes and answer them.
class GetPriceOverride {
 public:
  using GetPrice = std::function<PriceAnswer(const PriceQuery&)>;
  explicit GetPriceOverride(GetPrice get_price);

 private:
  GetPrice get_price_;
  host::ScopedOverride<GetPrice> scope_;
};

}  // namespace corvanta::mod::zentro::research

// The research environment's data API: price histories of futures and stocks, ticks,
// futures contracts, varieties and dominant contracts, securities, dividends and option
// codes, all read through one process-wide data proxy over the backtest data source; and
// futures candles of minutes, days, weeks, months and years over the research module's
// price histories.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "corvanta/mod/stock/data/data_proxy.hpp"
#include "corvanta/mod/stock/data/swiftfeed.hpp"
#include "corvanta/mod/stock/research/price_history.hpp"
#include "corvanta/mod/zentro/research/studybench.hpp"
#include "corvanta/mod/zentro/utils/compat.hpp"
#include "corvanta/mod/zentro/utils/pyvalid.hpp"
#include "host/frame.hpp"
#include "host/scoped_override.hpp"
#include "host/timestamp.hpp"
#include "host/value.hpp"

namespace corvanta::mod::stock::studybench {

using zentro::utils::CodeTables;
using zentro::utils::DateArg;
using zentro::utils::Panel;
using Codes = std::vector<std::string>;
using Fields = std::vector<std::string>;

// The export list, `__all__`, in its order. get_candle_stick_future is the candle
// function built on this module's price reads.
inline constexpr std::array<std::string_view, 9> kExported{
    "get_price_future",   "get_candle_stick_future",  "get_futures_dominate", "get_futures_info", "get_future_code",
    "get_all_securities", "get_dividend_information", "get_option_code",      "get_tick"};

// The operations the functions call on the data source the proxy wraps (`_data_source`).
// Forwarded to the process's SwiftFeed; a test may record or answer them itself.
class ResearchSource {
 public:
  explicit ResearchSource(std::shared_ptr<data::SwiftFeed> feed) : feed_(std::move(feed)) {}
  virtual ~ResearchSource() = default;

  virtual host::Frame history_window(const std::string& symbol, std::optional<int64_t> end_dt, int64_t bar_count,
                                     const std::string& frequency, const Fields& fields, bool skip_paused,
                                     const std::optional<std::string>& fq, std::optional<int64_t> start_dt) const;
  virtual host::Timestamp get_trading_date(host::Timestamp dt) const { return feed_->get_trading_date(dt); }
  virtual std::optional<host::Timestamp> get_pre_trade_date(host::Timestamp dt) const {
    return feed_->get_pre_trade_date(dt);
  }
  virtual std::vector<model::InstrumentPtr> get_all_instruments() const { return feed_->get_all_instruments(); }
  virtual const host::Frame& instruments_df() const { return feed_->instruments_df(); }
  virtual std::shared_ptr<const data::InstrumentMap> instrument_dict() const { return feed_->instrument_dict(); }
  virtual std::optional<data::BarRow> get_bar(const model::Instrument& instrument, host::Timestamp dt,
                                              const std::string& frequency) const {
    return feed_->get_bar(instrument, dt, frequency);
  }

 private:
  std::shared_ptr<data::SwiftFeed> feed_;
};

// What the module builds at its first use ("import"): the data proxy over the data
// source, and the source's operations as the functions call them.
struct Context {
  std::shared_ptr<data::DataProxy> data_proxy;
  std::shared_ptr<ResearchSource> data_source;
};

// The process's context, built at the first call under a lock over SwiftFeed::instance();
// a build that fails leaves nothing and the next call tries again. The research price
// requests (price_history.hpp) and the trading days over the data source's calendar are
// installed with it.
Context& context();
// `data_proxy`.
data::DataProxy& data_proxy();
// How many contexts were built in the process.
int64_t contexts_built();

// The research requests of price_history.hpp as this module answers them: the measure
// calculators' index closes through get_price_stock. Installed with the context when no
// run has installed its own.
research::PriceHistory& price_requests();

// Puts `context` in place of the process's for the lifetime of this object (tests).
class ContextOverride {
 public:
  explicit ContextOverride(Context context);

 private:
  Context context_;
  host::ScopedOverride<Context> scope_;
};

// ---- price histories (the defaults are those of the research API's table) ----------

struct PriceFutureOptions {
  std::optional<Fields> fields = std::nullopt;  // none: the unit's whole futures field list
  bool skip_paused = false;
  std::optional<std::string> fq = std::nullopt;  // "pre" also halves the volumes of three exchanges before 2020
  int64_t bar_count = 0;
  bool is_panel = false;
};
using PriceResult = std::variant<CodeTables, Panel>;

// One contract: its table. Indexed by bar time, a column per field without "trade_date",
// "calendar_date" last when asked for.
host::Frame get_price_future(const std::string& symbol, const DateArg& start_date, const DateArg& end_date,
                             const std::string& fre_step, const PriceFutureOptions& options = {});
// A list: a mapping from each code as written to its table, or the panel with is_panel.
PriceResult get_price_future(const Codes& symbol_list, const DateArg& start_date, const DateArg& end_date,
                             const std::string& fre_step, const PriceFutureOptions& options = {});

struct PriceStockOptions {
  std::string fre_step = "1d";
  std::optional<Fields> fields = std::nullopt;  // must be given: none is refused
  int64_t bar_count = 0;
  std::optional<std::string> fq = "pre";
};
CodeTables get_price_stock(const std::string& inst_id, const DateArg& start_date, const DateArg& end_date,
                           const PriceStockOptions& options = {});
CodeTables get_price_stock(const Codes& inst_id_list, const DateArg& start_date, const DateArg& end_date,
                           const PriceStockOptions& options = {});

// Ticks stacked code by code, rows numbered on: "id_stock", "trade_date", then the tick
// fields; none for no codes.
std::optional<host::Frame> get_tick(const std::string& securities, const DateArg& start_date, const DateArg& end_date,
                                    const Fields& fields);
std::optional<host::Frame> get_tick(const Codes& securities, const DateArg& start_date, const DateArg& end_date,
                                    const Fields& fields);

// ---- reference lookups ----------------------------------------------------------------

// The variety's contracts on the reference date, nearest delivery month first.
Codes get_future_code(const std::string& underlying_symbol, const DateArg& date = {});
// The variety's seven-key record; a ZTInvalidArgument when there is none.
host::Dict get_futures_info(const std::string& symbol, const DateArg& date = {});
// The contract at `seq` in the dominance order: the contract flagged main on the
// reference date, then the others by their volume over the five trading days that end on
// the reference date, largest first (ties in delivery order). None past the end.
std::optional<std::string> get_futures_dominate(const std::string& symbol, const DateArg& date = {}, int64_t seq = 0);
// The securities listed on the reference date (both listing bounds included), indexed by
// "symbol"; only those of kind `ty` when given.
host::Frame get_all_securities(const std::optional<std::string>& ty = std::nullopt, const DateArg& date = {});
// The dividend table: indexed by "ex_date", "symbol" then the fields asked for
// (cash_dividends, give_stock, transfer_stock by default).
host::Frame get_dividend_information(const std::string& symbol, const DateArg& start_date, const DateArg& end_date,
                                     const std::optional<Fields>& fields = std::nullopt);
host::Frame get_dividend_information(const Codes& symbol, const DateArg& start_date, const DateArg& end_date,
                                     const std::optional<Fields>& fields = std::nullopt);
// The options that traded on the trading day before the date, with the contract month of
// their names: "symbol" and "month" (none where the name does not match).
host::Frame get_option_code(const DateArg& date = {});

// The contract month that the option-name pattern reads from `name`, none when the name
// does not match it.
std::optional<std::string> option_month(std::string_view name);

// ---- futures candles (studybench_candles.cpp) -------------------------------------------

using zentro::research::Securities;
// A table for one code; a mapping from code to table for a list; the panel with is_panel.
using CandleResult = zentro::research::PriceAnswer;

// One calendar period: its first and last instant as "%Y-%m-%d %H:%M:%S" texts and the
// whole days between them.
struct Period {
  std::string date_from;
  std::string date_to;
  int64_t day_span = 0;
  bool operator==(const Period&) const = default;
};
using Periods = std::vector<Period>;

// The last `n` periods up to the one that holds the date that the first eight characters
// of `dtstr` spell ("%Y%m%d"), oldest first; the newest one ends on that date at 23:59:59.
// One period for an `n` of 1 or less. A ValueError of the date reader for a bad date.
Periods get_wek_interval(std::string_view dtstr, int64_t n);  // ISO weeks, Monday to Sunday
Periods get_mon_interval(std::string_view dtstr, int64_t n);  // calendar months
Periods get_yea_interval(std::string_view dtstr, int64_t n);  // calendar years

// The one-row candle of one code's daily bars of one period, labelled with the last bar:
// open first; close, settle and open_interest last; volume and turnover summed; high the
// largest, low the smallest (NaN skipped); other names give no column. An empty table for
// no rows; a KeyError for a recognised name that `orgin_data` lacks.
host::Frame generate_pd_data(const host::Frame& orgin_data, const Fields& show_fields);

// Candles of the periods of `date_list` (newest first) out of one request for the daily
// bars of the whole span: one per period with trading days, ascending, skipping the
// remaining periods once a table holds `bar_count` candles. `frequency` is not read.
// Without `fields` a candle carries the recognised names among the bars' columns.
CandleResult day_step_process(const std::string& frequency, const Periods& date_list, const Securities& securities,
                              const std::optional<Fields>& fields, bool skip_paused,
                              const std::optional<std::string>& fq, int64_t bar_count, bool is_panel);

// The bar times of the one-minute bars of `symbol` (the first code of a list): the whole
// range with a `start_date`, else the last `count` up to `end_date`; none for no bar.
std::optional<std::vector<host::Timestamp>> get_trade_minutes(const Securities& symbol, const DateArg& start_date,
                                                              const DateArg& end_date, int64_t count);

// Candle labels moved from a candle's last minute to its end (10:04 to 10:05, 11:29 to
// 11:30:00, 14:59 to 15:00:00; the last row keeps its own unless it is a 14:59 that
// `end_dt` shows complete); in one-minute mode a closing 14:59 row gains a 15:00:00 copy
// and the first row goes. Rows are fitted to the new labels by forward fill: a ValueError
// for labels that repeat or fall.
host::Frame operate_index(const host::Frame& result_frame, const DateArg& end_dt, bool oneminute = false);

// The last `bar_count` candles of `step` minutes up to `end_date`, the newest one open:
// complete candles at `fre_step`, then the open candle asked for as one bar of as many
// minutes as it holds, relabelled by operate_index. Built as the research module once
// kept it; get_candle_stick_future does not use it.
CandleResult minute_step_process(const Securities& securities, const std::string& fre_step,
                                 const std::optional<Fields>& fields, bool skip_paused,
                                 const std::optional<std::string>& fq, const DateArg& end_date, int64_t step,
                                 int64_t bar_count, const std::string& frequency, bool is_panel);

struct CandleOptions {
  DateArg end_date = "20180101";
  std::string fre_step = "1d";
  std::optional<Fields> fields = std::nullopt;
  bool skip_paused = false;
  std::optional<std::string> fq = "pre";
  int64_t bar_count = 0;
  bool is_panel = false;
};

// Futures candles ending at `end_date`: "1m", "5m", "15m", "30m", "60m" (and "m") minute
// candles, the newest open one standing as its newest one-minute bar; "Nd" daily bars as
// get_price gives them; "week", "month", "year" period candles of daily bars. None for no
// securities, a negative bar count, or a unit or minute step it does not make; a
// ValueError for a `fre_step` whose count is no whole number.
std::optional<CandleResult> get_candle_stick_future(const std::optional<Securities>& securities,
                                                    const CandleOptions& options = {});

}  // namespace corvanta::mod::stock::studybench

// The measure calculator: loads benchmark indexes over a period and computes, per
// benchmark code and in one batch, the performance measures of a value series alone and
// against the benchmark, each reported to four decimals.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "corvanta/mod/stock/research/price_history.hpp"
#include "host/error.hpp"
#include "host/timestamp.hpp"
#include "host/value.hpp"
#include "ztquant/logger.hpp"

namespace corvanta::mod::zentro::modules::vlcelery_utils {

// One day of a value series or of a benchmark list: a "%Y%m%d" date and a number.
struct DatedValue {
  std::string date;
  double value = 0.0;
  bool operator==(const DatedValue&) const = default;
};
using ValueSeries = std::vector<DatedValue>;

// What a memo entry or a measure result holds: nothing (the host's None), a float, a
// count, a text (a failure text), the pair of a two-key measure, a daily list or a series.
using MeasureValue = std::variant<std::monostate, double, int64_t, std::string, std::pair<double, double>,
                                  std::vector<double>, ValueSeries>;

// (ok, value): the value on success; a fixed text, a trace text or nothing on failure.
struct MeasureResult {
  bool ok = false;
  MeasureValue value;

  static MeasureResult success(MeasureValue value) { return {true, std::move(value)}; }
  static MeasureResult failure(std::string text) { return {false, std::move(text)}; }
  static MeasureResult failure_without_value() { return {false, std::monostate{}}; }
  // The value as a float (a count converted); a TypeError for any other kind.
  double number() const;
  const std::string& text() const { return std::get<std::string>(value); }
};

// measure_dict: the memo that the measures of one benchmark code share in a batch, in
// the order its keys entered it.
class MeasureMemo {
 public:
  using Entry = std::pair<std::string, MeasureValue>;

  bool contains(std::string_view key) const { return find(key) != nullptr; }
  const MeasureValue* find(std::string_view key) const;
  // Replaces the value of a present key in its place, or appends the key.
  void set(std::string_view key, MeasureValue value);
  const std::vector<Entry>& entries() const { return entries_; }
  size_t size() const { return entries_.size(); }

 private:
  std::vector<Entry> entries_;
};

// A date → number table of the benchmark (market_price_dict, market_ratio_dict). The
// dates are kept sorted, so the walk along a series finds the next date at once, and
// each beside its leading bytes as one number, so that a search compares numbers and
// reads a text only when two numbers tie.
class DateTable {
 public:
  // A later value of a repeated date replaces the earlier one.
  void set(const std::string& date, double value);
  bool contains(std::string_view date) const;
  // The value of `date`; a KeyError naming it when it is absent. `hint` is the position
  // where the caller expects the date and is moved past it.
  double at(std::string_view date, size_t* hint = nullptr) const {
    // A walk along the table's own dates finds each at the hinted place: two texts of
    // eight bytes with equal leading bytes are equal, so no search and no text compare.
    if (hint != nullptr && *hint < keys_.size() && date.size() == 8 && entries_[*hint].first.size() == 8 &&
        keys_[*hint] == leading_bytes(date)) {
      return entries_[(*hint)++].second;
    }
    return searched_at(date, hint);
  }
  size_t size() const { return entries_.size(); }

 private:
  // The first eight bytes of a text, zero-padded, as a big-endian number. Two texts whose
  // numbers differ order as the numbers do; equal numbers leave the order to the texts.
  static uint64_t leading_bytes(std::string_view text) {
    uint64_t key = 0;
    if (text.size() >= sizeof key) {
      std::memcpy(&key, text.data(), sizeof key);
      if constexpr (std::endian::native == std::endian::little) key = __builtin_bswap64(key);
      return key;
    }
    for (size_t i = 0; i < sizeof key; ++i) {
      key = key << 8 | (i < text.size() ? static_cast<unsigned char>(text[i]) : 0U);
    }
    return key;
  }
  double searched_at(std::string_view date, size_t* hint) const;
  size_t position(std::string_view date, size_t* hint) const;
  // <0, 0, >0 as the date at `at` orders before, with or after `date` (whose leading
  // bytes are `key`).
  int order_at(size_t at, std::string_view date, uint64_t key) const;
  size_t first_not_before(std::string_view date, uint64_t key) const;  // the lower bound
  std::vector<std::pair<std::string, double>> entries_;
  std::vector<uint64_t> keys_;  // the leading bytes of each entry's date
};

// One item of a batch result: the wanted keys found in the memo, in memo order, with
// their four-decimal values (nothing for NaN, infinite or unconvertible values).
using BatchItem = std::vector<std::pair<std::string, std::optional<double>>>;

// The batch result mapping: each prepared code to its item, and the None key (no code)
// to the very item of the last prepared code.
class BatchResult {
 public:
  void set(const std::optional<std::string>& code, std::shared_ptr<BatchItem> item);
  // The item of a code, or of the None key; nullptr when absent.
  std::shared_ptr<const BatchItem> find(const std::optional<std::string>& code) const;
  const std::vector<std::pair<std::optional<std::string>, std::shared_ptr<BatchItem>>>& entries() const {
    return entries_;
  }
  size_t size() const { return entries_.size(); }

 private:
  std::vector<std::pair<std::optional<std::string>, std::shared_ptr<BatchItem>>> entries_;
};

// (flag, payload) of batchMeasure: the result, or the trace text of the failure.
struct BatchOutcome {
  bool ok = false;
  BatchResult result;
  std::string failure;
};

// (flag, text) of load, raw_load and the other operations that answer with a text.
struct TextOutcome {
  bool ok = false;
  std::string text;
};

// A close of the index keyed by the bar's date-time, as get_index_price answers.
struct TimedClose {
  host::Timestamp time;
  double close = 0.0;
};
using CloseSeries = std::vector<TimedClose>;

// The "close" column of a price table as a close series; none for an empty table, a
// KeyError 'close' when a table with rows lacks the column.
CloseSeries close_series_of(const stock::research::PriceTable& table);

// The measure keys of the registry, in registry order.
extern const std::vector<std::string> kMeasureKeys;

class Yieldscope {
 public:
  // A measure of the registry: the value series and the memo (nullptr for no memo).
  using Measure = MeasureResult (Yieldscope::*)(const ValueSeries&, MeasureMemo*);
  using TradeDays = std::function<std::vector<std::string>()>;

  Yieldscope();
  virtual ~Yieldscope() = default;
  Yieldscope(const Yieldscope&) = delete;
  Yieldscope& operator=(const Yieldscope&) = delete;

  // ---- registry and batch ----
  // getAllMeaureList: the calculator's own key list; changing it changes what an empty
  // white list selects.
  std::vector<std::string>& all_measure_keys() { return measure_list_; }
  // getMeasureFunction: the method of a key, or nullptr outside the registry.
  Measure measure_function(std::string_view key) const;
  // Calls the method of a key as the batch does; a KeyError outside the registry.
  MeasureResult run_measure(std::string_view key, const ValueSeries& value_list, MeasureMemo* measure_dict);
  // getWhiteMeasureList: the keys to compute.
  std::vector<std::string> wanted_keys(const std::vector<std::string>& white_list = {},
                                       const std::vector<std::string>& black_list = {}) const;
  // filterItemList: the pairs of `value_list` whose date is in `white_dates`, in order.
  static ValueSeries filter_items(const ValueSeries& value_list, const std::vector<std::string>& white_dates);
  // checkAndPreIndexOk: makes a loaded code's data current; false when it was not loaded.
  bool select_benchmark(const std::string& index_code);
  // modValueList: the series aligned with the current benchmark's dates.
  ValueSeries align_with_benchmark(const ValueSeries& value_list);
  // batchMeasure.
  BatchOutcome batch_measure(const ValueSeries& value_list, const std::vector<std::string>& white_list = {},
                             const std::vector<std::string>& black_list = {},
                             const MeasureMemo* measure_dict = nullptr);

  // ---- display tables ----
  // getPercentKeyList, getMeasureNameDict, getMeasureDescription: built anew on each
  // call and kept in the calculator's attribute, which is returned.
  const std::vector<std::string>& percent_keys();
  const std::vector<std::pair<std::string, std::string>>& measure_names();
  const std::vector<std::pair<std::string, std::string>>& measure_descriptions();

  // ---- benchmark loading ----
  // load: the closes of one code or a list of codes (empty: the default code).
  TextOutcome load(const std::string& start_date_str, const std::string& end_date_str,
                   const std::vector<std::string>& index_code = {});
  // raw_load: the no-benchmark mode.
  TextOutcome raw_load(const std::vector<std::string>& index_code = {});
  void init_all_index_data();                          // init_allIndexData
  void init_one_index_data();                          // init_oneIndexData
  void init_code_index_data(const std::string& code);  // init_codeIndexData
  // The close series of an index; `fq` is the adjustment of this load.
  virtual CloseSeries get_index_price(const std::string& symbol, const std::string& start_date,
                                      const std::string& end_date, const std::optional<std::string>& fq);
  // Ascending "%Y%m%d" trading days, a list of the caller's own.
  virtual std::vector<std::string> get_all_trade_days();
  // getRiskFreeRate: (true, risk_free_rate); the dates are not used.
  std::pair<bool, double> risk_free_rate_for(const std::string& start_date, const std::string& end_date) const;
  // getAllBenchMarkValueList, getBenchMarkValueList, getBenchMarkPriceList,
  // getBenchMarkRatioList: the live containers.
  std::map<std::string, std::shared_ptr<ValueSeries>>& benchmark_value_lists() { return market_value_list_dict_; }
  ValueSeries& benchmark_value_list() { return *market_value_list_; }
  ValueSeries& benchmark_price_list() { return *market_price_list_; }
  ValueSeries& benchmark_ratio_list() { return *market_ratio_list_; }
  const std::vector<std::string>& benchmark_dates() const { return *date_list_; }
  const DateTable& benchmark_price_by_date() const { return *market_price_dict_; }
  const DateTable& benchmark_ratio_by_date() const { return *market_ratio_dict_; }

  // simulateBenchMark: buy-and-hold value series of every loaded code.
  struct Simulation {
    bool ok = false;
    std::map<std::string, std::shared_ptr<ValueSeries>>* value_lists = nullptr;  // the live mapping
    std::string failure;
  };
  Simulation simulate_benchmark(double cache = 100000.0, double buy_commission = 0.001, double sell_commission = 0.001);

  // ---- value series and daily returns ----
  // getValueListFromBackTestJson: the "everydayIncomeStr" of a backtest record.
  std::pair<bool, std::variant<ValueSeries, std::string>> value_list_from_backtest(const host::Value& backtest_json);
  // getShouyiList: daily returns (ratio) or daily differences, memoised.
  MeasureResult daily_changes(const ValueSeries& value_list, bool ratio = true, MeasureMemo* measure_dict = nullptr);
  // countCalendarDays: trading days from `start_date` up to, not including, `end_date`.
  MeasureResult count_trading_days(const std::string& start_date, const std::string& end_date);
  // norm2standar: "YYYYMMDD" to "YYYY-MM-DD 00:00:00".
  static std::string normalise_date(const std::string& date_str);

  // ---- single-series measures ----
  MeasureResult win_times(const ValueSeries& value_list, MeasureMemo* measure_dict = nullptr);    // calculateWinTimes
  MeasureResult loss_times(const ValueSeries& value_list, MeasureMemo* measure_dict = nullptr);   // calculateLossTimes
  MeasureResult trade_times(const ValueSeries& value_list, MeasureMemo* measure_dict = nullptr);  // calculateTradeTimes
  MeasureResult max_drawdown(const ValueSeries& value_list,
                             MeasureMemo* measure_dict = nullptr);  // calculateMaxDrawdown
  MeasureResult average_win_yield(const ValueSeries& value_list,
                                  MeasureMemo* measure_dict = nullptr);  // calculateAverageWinYield
  MeasureResult average_loss_yield(const ValueSeries& value_list,
                                   MeasureMemo* measure_dict = nullptr);  // calculateAverageLossYield
  MeasureResult win_loss_ratio(const ValueSeries& value_list,
                               MeasureMemo* measure_dict = nullptr);  // calculateAssetWinLossRatio
  MeasureResult average_win_loss_ratio(const ValueSeries& value_list,
                                       MeasureMemo* measure_dict = nullptr);  // calculateAverageWinLossRatio
  void clear_measure() const {}
  MeasureResult calmar_ratio(const ValueSeries& value_list,
                             MeasureMemo* measure_dict = nullptr);  // calculateCalmarRatio
  MeasureResult kelly_score(const ValueSeries& value_list, MeasureMemo* measure_dict = nullptr);  // calculateKellyScore
  MeasureResult top_share(const ValueSeries& value_list, double percent = 0.05,  // calculateTopPercentIncomeRatio
                          MeasureMemo* measure_dict = nullptr);
  // maxIncomeRatio, minIncomeRatio: the share of the largest gain or loss of a backtest
  // record; nothing on any failure.
  static std::optional<double> max_income_ratio(const host::Value& backtest_json);
  static std::optional<double> min_income_ratio(const host::Value& backtest_json);
  MeasureResult total_return(const ValueSeries& value_list, MeasureMemo* measure_dict = nullptr);  // calculateYield
  MeasureResult annual_return(const ValueSeries& value_list,
                              MeasureMemo* measure_dict = nullptr);  // calculateAnnualizedReturns
  MeasureResult win_rate(const ValueSeries& value_list, MeasureMemo* measure_dict = nullptr);    // calculateWinRate
  MeasureResult volatility(const ValueSeries& value_list, MeasureMemo* measure_dict = nullptr);  // calculateVolatility
  MeasureResult range_volatility(const ValueSeries& value_list,
                                 MeasureMemo* measure_dict = nullptr);  // calculateMaxVolatility
  MeasureResult sharpe_ratio(const ValueSeries& value_list,
                             MeasureMemo* measure_dict = nullptr);  // calculateSharpeRatio
  MeasureResult average_yield(const ValueSeries& value_list,
                              MeasureMemo* measure_dict = nullptr);  // calculateAverageYield
  MeasureResult stock_score(const ValueSeries& value_list, MeasureMemo* measure_dict = nullptr);  // calculateStockScore
  MeasureResult futures_score(const ValueSeries& value_list,
                              MeasureMemo* measure_dict = nullptr);  // calculateFuturesScore

  // ---- measures against the benchmark ----
  MeasureResult excess_returns(const ValueSeries& value_list,
                               MeasureMemo* measure_dict = nullptr);  // getDeltaShouyiList
  MeasureResult excess_value_curve(const ValueSeries& value_list,
                                   MeasureMemo* measure_dict = nullptr);  // getDeltaValueList
  MeasureResult excess_deviation(const ValueSeries& value_list,
                                 MeasureMemo* measure_dict = nullptr);  // calculateStandard
  MeasureResult benchmark_win_rate(const ValueSeries& value_list,
                                   MeasureMemo* measure_dict = nullptr);  // calculateBenchmarkWinRate
  MeasureResult average_excess_return(const ValueSeries& value_list,
                                      MeasureMemo* measure_dict = nullptr);  // calculateAverage_Extra_Yield
  MeasureResult beta(const ValueSeries& value_list, MeasureMemo* measure_dict = nullptr);       // calculateBeta
  MeasureResult dual_beta(const ValueSeries& value_list, MeasureMemo* measure_dict = nullptr);  // calculateDualBeta
  // `market_value_list`: the benchmark series to annualise; nullptr for the current closes.
  MeasureResult alpha(const ValueSeries& value_list, const ValueSeries* market_value_list = nullptr,  // calculateAlpha
                      MeasureMemo* measure_dict = nullptr);
  // The registry's forms of alpha and the top share: no benchmark series, the default share.
  MeasureResult alpha_of_batch(const ValueSeries& value_list, MeasureMemo* measure_dict = nullptr) {
    return alpha(value_list, nullptr, measure_dict);
  }
  MeasureResult top_share_of_batch(const ValueSeries& value_list, MeasureMemo* measure_dict = nullptr) {
    return top_share(value_list, 0.05, measure_dict);
  }
  MeasureResult dual_alpha(const ValueSeries& value_list, MeasureMemo* measure_dict = nullptr);  // calculateDualAlpha
  MeasureResult treynor_ratio(const ValueSeries& value_list,
                              MeasureMemo* measure_dict = nullptr);  // calculateTreynorRatio
  MeasureResult tracking_error(const ValueSeries& value_list,
                               MeasureMemo* measure_dict = nullptr);  // calculateTrackingError
  MeasureResult information_ratio(const ValueSeries& value_list,
                                  MeasureMemo* measure_dict = nullptr);  // calculateInformationRatio
  MeasureResult downside_risk(const ValueSeries& value_list,
                              MeasureMemo* measure_dict = nullptr);                           // calculateDownsideRisk
  MeasureResult sortino(const ValueSeries& value_list, MeasureMemo* measure_dict = nullptr);  // calculateSortino
  MeasureResult benchmark_return(const ValueSeries& value_list,
                                 MeasureMemo* measure_dict = nullptr);  // calculateBenchYield
  MeasureResult benchmark_annual_return(const ValueSeries& value_list,
                                        MeasureMemo* measure_dict = nullptr);  // calculateBenchAnnuaReturns
  MeasureResult benchmark_volatility(const ValueSeries& value_list,
                                     MeasureMemo* measure_dict = nullptr);  // calculateBenchmarkVolatility
  MeasureResult excess_annual_return(const ValueSeries& value_list,
                                     MeasureMemo* measure_dict = nullptr);  // calcExceedAnnualYield

  // ---- settings ----
  const std::vector<std::string>& index_codes() const { return index_code_list_; }
  const std::optional<std::string>& fq() const { return fq_; }
  void set_fq(std::optional<std::string> fq) { fq_ = std::move(fq); }
  const std::string& default_index() const { return default_index_; }
  bool no_benchmark_mode() const { return calculate_no_index_; }  // calculate_no_index
  double risk_free_rate() const { return risk_free_rate_; }
  void set_risk_free_rate(double rate) { risk_free_rate_ = rate; }
  // hq_api: the price request behind get_index_price.
  void set_price_request(stock::research::GetPrice request) { hq_api_ = std::move(request); }
  // The trading-day source behind get_all_trade_days.
  void set_trade_days(TradeDays trade_days) { trade_days_ = std::move(trade_days); }
  // logger: where the warnings go (the engine's system log by default).
  ztquant::Logger& logger() const { return *logger_; }
  void set_logger(ztquant::Logger& logger) { logger_ = &logger; }

 private:
  // The benchmark's per-day data: one record per code, its fields shared with the
  // current selection until the selection is renewed or narrowed.
  void warn(const std::string& text) const { logger_->warn(host::Value(text)); }
  // A failure that the log hears of too, under the same text.
  MeasureResult warned_failure(const std::string& text) const {
    warn(text);
    return MeasureResult::failure(text);
  }
  std::vector<double> benchmark_ratios_along(const ValueSeries& value_list);
  MeasureResult calculate_beta_meta(const std::vector<double>& market, const std::vector<double>& portfolio) const;
  // beta and alpha with the benchmark's returns along the series already looked up
  // (nullptr: look them up by date), so that the day sets of the dual alpha need no
  // second search.
  MeasureResult beta_along(const ValueSeries& value_list, MeasureMemo* measure_dict, const std::vector<double>* market);
  // `span`: the first and last date whose trading-day count annualises the returns
  // (nullptr: those of the series itself).
  using DaySpan = std::pair<std::string, std::string>;
  MeasureResult alpha_along(const ValueSeries& value_list, const ValueSeries& market_series, MeasureMemo* measure_dict,
                            const std::vector<double>* market, const DaySpan* span);
  MeasureResult annual_return_over(const ValueSeries& value_list, MeasureMemo* measure_dict, const DaySpan* span);
  std::optional<std::string> fq_for_load(const std::string& end_date_str) const;

  std::vector<std::string> index_code_list_;
  // The current benchmark: market_price_dict, market_ratio_dict, market_price_list,
  // market_value_list, market_ratio_list, date_list.
  std::shared_ptr<DateTable> market_price_dict_;
  std::shared_ptr<DateTable> market_ratio_dict_;
  std::shared_ptr<ValueSeries> market_price_list_;
  std::shared_ptr<ValueSeries> market_value_list_;
  std::shared_ptr<ValueSeries> market_ratio_list_;
  std::shared_ptr<std::vector<std::string>> date_list_;
  // The per-code mappings (…_dict_dict, …_list_dict).
  std::map<std::string, std::shared_ptr<std::vector<std::string>>> date_list_dict_;
  std::map<std::string, std::shared_ptr<DateTable>> market_price_dict_dict_;
  std::map<std::string, std::shared_ptr<DateTable>> market_ratio_dict_dict_;
  std::map<std::string, std::shared_ptr<ValueSeries>> market_price_list_dict_;
  std::map<std::string, std::shared_ptr<ValueSeries>> market_ratio_list_dict_;
  std::map<std::string, std::shared_ptr<ValueSeries>> market_value_list_dict_;

  stock::research::GetPrice hq_api_;
  TradeDays trade_days_;
  ztquant::Logger* logger_;
  std::optional<std::string> fq_ = "post";
  std::string default_index_ = "000300.SH";
  bool calculate_no_index_ = false;
  // calendarDays, kept per (start, end) pair so that every series is annualised over
  // its own dates.
  std::map<std::pair<std::string, std::string>, int64_t> calendar_days_;
  // While a batch measures one code: the series it measures and, once looked up, the
  // benchmark's returns along it, which five measures would otherwise each look up.
  const ValueSeries* batch_series_ = nullptr;
  std::optional<std::vector<double>> batch_market_;
  double risk_free_rate_ = 0.0325;
  std::vector<std::string> measure_list_;
  std::vector<std::string> percent_key_list_;
  std::vector<std::pair<std::string, std::string>> measure_name_dict_;
  std::vector<std::pair<std::string, std::string>> measure_descp_;
};

// The formatted trace text of a caught failure, as the measures return it.
std::string trace_text(const std::exception& error, std::string_view where);

// Shared by the calculator's sources.
namespace detail {

// The research module's get_price as installed in the process; a RuntimeError while
// none is.
stock::research::GetPrice installed_get_price();

// A measure keeps its value in the memo under one key; the up-day and down-day
// measures keep the two numbers of their pair under two.
using MemoKey = std::string_view[1];
using MemoKeys = std::string_view[2];

// The memo's answer for a measure, when a memo is given and holds its keys: the value of
// one key as it is held; the numbers of two keys, a TypeError for any other kind.
inline std::optional<MeasureResult> memo_hit(const MeasureMemo* memo, const MemoKey& key) {
  if (memo == nullptr) return std::nullopt;
  if (const MeasureValue* value = memo->find(key[0])) return MeasureResult::success(*value);
  return std::nullopt;
}

inline std::optional<MeasureResult> memo_hit(const MeasureMemo* memo, const MemoKeys& keys) {
  if (memo == nullptr || !memo->contains(keys[0]) || !memo->contains(keys[1])) return std::nullopt;
  auto number_at = [memo](std::string_view key) { return MeasureResult{true, *memo->find(key)}.number(); };
  return MeasureResult::success(std::make_pair(number_at(keys[0]), number_at(keys[1])));
}

inline void store(MeasureMemo* memo, const MemoKey& key, const MeasureValue& value) {
  if (memo != nullptr) memo->set(key[0], value);
}

inline void store(MeasureMemo* memo, const MemoKeys& keys, const MeasureValue& value) {
  if (memo == nullptr) return;
  const auto& [up, down] = std::get<std::pair<double, double>>(value);
  memo->set(keys[0], up);
  memo->set(keys[1], down);
}

// The catch-all of a measure: any failure becomes (false, trace text).
template <class Body>
MeasureResult guarded(std::string_view where, Body&& body) {
  try {
    return body();
  } catch (const std::exception& error) {
    return MeasureResult::failure(trace_text(error, where));
  }
}

// The `where` of the measures whose caught failures carry no value, not even a trace.
inline constexpr std::optional<std::string_view> kNoTrace = std::nullopt;

// The frame that every memoised measure shares, so that each says only how its value is
// found: the memo's answer when it holds the keys, else the result of `body`, which the
// memo keeps when it is a success. A caught failure becomes the trace text of `where`,
// or carries no value for kNoTrace.
template <size_t N, class Body>
MeasureResult memoised(std::optional<std::string_view> where, const std::string_view (&keys)[N], MeasureMemo* memo,
                       Body&& body) {
  auto measured = [&] {
    if (auto hit = memo_hit(memo, keys)) return *hit;
    MeasureResult result = body();
    if (result.ok) store(memo, keys, result.value);
    return result;
  };
  if (where) return guarded(*where, measured);
  try {
    return measured();
  } catch (const std::exception&) {
    return MeasureResult::failure_without_value();
  }
}

// The statistics of the host's numeric arrays; NaN for too few values.
double mean_of(const std::vector<double>& values);
double population_std(const std::vector<double>& values);   // divisor n
double sample_variance(const std::vector<double>& values);  // divisor n - 1
double sample_covariance(const std::vector<double>& a, const std::vector<double>& b);
// The list of the memo's `key` or of a computation; a failure keeps `ok` false.
const std::vector<double>& as_list(const MeasureResult& result);

// (value - previous) / previous, failing on a zero previous value as the host does.
inline double daily_return(double previous, double value) {
  if (previous == 0.0) throw host::ZeroDivisionError("float division by zero");
  return (value - previous) * 1.0 / previous;
}
// An element of a list that the host indexes, with its IndexError.
template <class T>
const T& element(const std::vector<T>& items, size_t index) {
  if (index >= items.size()) throw host::IndexError("list index out of range");
  return items[index];
}
// The annualising factor of a daily standard deviation, the square root of 250.
inline constexpr double kSqrt250 = 15.811388300841896;

}  // namespace detail

}  // namespace corvanta::mod::zentro::modules::vlcelery_utils

// The calculator's construction, its registry of measures and the batch run.
#include "corvanta/mod/zentro/modules/vlcelery_utils/Yieldscope.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>
#include <unordered_set>

#include "corvanta/mod/zentro/modules/vlcelery_utils/dayalmanac.hpp"
#include "host/error.hpp"

namespace corvanta::mod::zentro::modules::vlcelery_utils {

namespace {

// Pairs a measure's key with the member function that computes it.
struct Registration {
  const char* key;
  Yieldscope::Measure method;
};

// The registry, in the order of measure_list.
const std::vector<Registration>& registry() {
  // A static inside the function is built on first use, so it is ready when kMeasureKeys is filled
  // during static initialization. Keys may share a method, as "beta+" and "beta-" do; the batch
  // skips a key already in the memo, so a shared method that stores both runs once.
  static const std::vector<Registration> table{
      {"standard", &Yieldscope::excess_deviation},
      {"win_rate", &Yieldscope::win_rate},
      {"benchmark_win_rate", &Yieldscope::benchmark_win_rate},
      {"annual_yield", &Yieldscope::annual_return},
      {"max_drawdown", &Yieldscope::max_drawdown},
      {"alpha", &Yieldscope::alpha_of_batch},
      {"win_loss_ratio", &Yieldscope::win_loss_ratio},
      {"beta", &Yieldscope::beta},
      {"sharpe_ratio", &Yieldscope::sharpe_ratio},
      {"information_ratio", &Yieldscope::information_ratio},
      {"volatility", &Yieldscope::volatility},
      {"benchmark_volatility", &Yieldscope::benchmark_volatility},
      {"max_volatility", &Yieldscope::range_volatility},
      {"trade_times", &Yieldscope::trade_times},
      {"win_times", &Yieldscope::win_times},
      {"loss_times", &Yieldscope::loss_times},
      {"average_loss_yield", &Yieldscope::average_loss_yield},
      {"average_win_yield", &Yieldscope::average_win_yield},
      {"average_win_loss_ratio", &Yieldscope::average_win_loss_ratio},
      {"top5Win_ratio", &Yieldscope::top_share_of_batch},
      {"beta+", &Yieldscope::dual_beta},
      {"beta-", &Yieldscope::dual_beta},
      {"alpha+", &Yieldscope::dual_alpha},
      {"alpha-", &Yieldscope::dual_alpha},
      {"treynor_ratio", &Yieldscope::treynor_ratio},
      {"kelly_score", &Yieldscope::kelly_score},
      {"calmar_ratio", &Yieldscope::calmar_ratio},
      {"benchmark_annual_yield", &Yieldscope::benchmark_annual_return},
      {"benchmark_yield", &Yieldscope::benchmark_return},
      {"yield", &Yieldscope::total_return},
      {"tracking_error", &Yieldscope::tracking_error},
      {"downside_risk", &Yieldscope::downside_risk},
      {"sortino", &Yieldscope::sortino},
      {"average_yield", &Yieldscope::average_yield},
      {"average_extra_yield", &Yieldscope::average_excess_return},
      {"exceed_annual_yield", &Yieldscope::excess_annual_return},
      {"stock_score", &Yieldscope::stock_score},
      {"futures_score", &Yieldscope::futures_score},
  };
  return table;
}

// The series has exactly the benchmark's dates, each once: the common dates are all of
// both, which the batch meets on every call for a series of the benchmark's period.
bool same_distinct_dates(const ValueSeries& series, const std::vector<std::string>& dates) {
  if (series.size() != dates.size()) return false;
  for (size_t i = 0; i < dates.size(); ++i) {
    // Besides matching position by position, the dates must rise strictly, which rules out
    // duplicates: a benchmark with the same date twice fails even if the series repeats it too.
    if (series[i].date != dates[i] || (i > 0 && !(dates[i - 1] < dates[i]))) return false;
  }
  return true;
}

std::vector<std::string> registry_keys() {
  std::vector<std::string> keys;
  for (const Registration& entry : registry()) keys.emplace_back(entry.key);
  return keys;
}

// The host's name of a memo value's type, for the conversion warning.
const char* type_name(const MeasureValue& value) {
  // The case numbers follow the order of alternatives in MeasureValue and must change with it. A
  // real or a count would fall into the default, but both callers deal with those first.
  switch (value.index()) {
    case 0: return "NoneType";
    case 3: return "str";
    case 4: return "tuple";
    default: return "list";
  }
}

// Step 6 of the batch: NaN and infinities become nothing, anything else goes through
// "%.4f" and back. Texts, pairs and lists are not numbers.
double four_decimals(double value) { return std::strtod(fmt::format("{:.4f}", value).c_str(), nullptr); }

// For example, 0.123456 becomes the text "0.1235" and then the number 0.1235. A memo entry without
// a value is not a number either and throws, which the batch turns into a warning and an empty
// result.
std::optional<double> convert_memo_value(const MeasureValue& value) {
  double number = 0.0;
  if (const auto* real = std::get_if<double>(&value)) {
    number = *real;
  } else if (const auto* count = std::get_if<int64_t>(&value)) {
    number = static_cast<double>(*count);
  } else {
    throw host::TypeError("must be real number, not {}", type_name(value));
  }
  // Tested before formatting, which would turn them into text that strtod reads back as NaN or
  // infinity.
  if (std::isnan(number) || std::isinf(number)) return std::nullopt;
  return four_decimals(number);
}

}  // namespace

const std::vector<std::string> kMeasureKeys = registry_keys();

std::string trace_text(const std::exception& error, std::string_view where) {
  // Only host errors carry a kind; any other exception is reported as plain "Exception" with its
  // own message.
  const auto* host_error = dynamic_cast<const host::Error*>(&error);
  std::string_view kind = host_error != nullptr ? host::kind_name(host_error->kind()) : "Exception";
  return fmt::format("Traceback (most recent call last):\n  in Yieldscope.{}\n{}: {}", where, kind, error.what());
}

// Accepts the same two types as the batch conversion, but neither rounds nor filters NaN and
// infinities.
double MeasureResult::number() const {
  if (const auto* real = std::get_if<double>(&value)) return *real;
  if (const auto* count = std::get_if<int64_t>(&value)) return static_cast<double>(*count);
  throw host::TypeError("must be real number, not {}", type_name(value));
}

// The result points into the memo's own storage, so don't hold it across a call to `set`, which
// may append an entry.
const MeasureValue* MeasureMemo::find(std::string_view key) const {
  for (const Entry& entry : entries_) {
    if (entry.first == key) return &entry.second;
  }
  return nullptr;
}

// An existing key keeps its place and gets the new value, so entries stay in order of first
// insertion; the batch result inherits that order.
void MeasureMemo::set(std::string_view key, MeasureValue value) {
  for (Entry& entry : entries_) {
    if (entry.first == key) {
      entry.second = std::move(value);
      return;
    }
  }
  entries_.emplace_back(std::string(key), std::move(value));
}

// An absent code is a key in its own right and matches only another absent code. Setting it again
// replaces the item and leaves the position unchanged.
void BatchResult::set(const std::optional<std::string>& code, std::shared_ptr<BatchItem> item) {
  for (auto& entry : entries_) {
    if (entry.first == code) {
      entry.second = std::move(item);
      return;
    }
  }
  entries_.emplace_back(code, std::move(item));
}

std::shared_ptr<const BatchItem> BatchResult::find(const std::optional<std::string>& code) const {
  for (const auto& entry : entries_) {
    if (entry.first == code) return entry.second;
  }
  return nullptr;
}

Yieldscope::Yieldscope()
    : hq_api_(detail::installed_get_price()),
      trade_days_([] { return all_trade_days(); }),
      logger_(&ztquant::system_log()),
      measure_list_(kMeasureKeys) {
  // The loads run in the constructor's body, when the price source, calendar and logger are
  // already in place.
  init_one_index_data();
  init_all_index_data();
}

Yieldscope::Measure Yieldscope::measure_function(std::string_view key) const {
  for (const Registration& entry : registry()) {
    // The string_view makes this a comparison of text, not of pointers. An unknown key gives null,
    // which run_measure turns into a KeyError and the batch into a warning.
    if (entry.key == key) return entry.method;
  }
  return nullptr;
}

MeasureResult Yieldscope::run_measure(std::string_view key, const ValueSeries& value_list, MeasureMemo* measure_dict) {
  Measure method = measure_function(key);
  if (method == nullptr) throw host::KeyError("'{}'", key);
  // Neither selects a benchmark nor aligns the series: the measure runs against whatever benchmark
  // state the object holds at the time.
  return (this->*method)(value_list, measure_dict);
}

std::vector<std::string> Yieldscope::wanted_keys(const std::vector<std::string>& white_list,
                                                 const std::vector<std::string>& black_list) const {
  // An empty white list means the whole measure list. The black list is applied afterwards and
  // wins: white a, b, c with black b gives a, c, in the white list's order.
  const std::vector<std::string>& taken = white_list.empty() ? measure_list_ : white_list;
  std::vector<std::string> wanted;
  for (const std::string& key : taken) {
    if (std::find(black_list.begin(), black_list.end(), key) == black_list.end()) wanted.push_back(key);
  }
  return wanted;
}

ValueSeries Yieldscope::filter_items(const ValueSeries& value_list, const std::vector<std::string>& white_dates) {
  // The set serves only for membership tests; the kept items retain the order and any duplicates
  // of `value_list`.
  const std::unordered_set<std::string> allowed(white_dates.begin(), white_dates.end());
  ValueSeries kept;
  for (const DatedValue& item : value_list) {
    if (allowed.count(item.date) != 0) kept.push_back(item);
  }
  return kept;
}

bool Yieldscope::select_benchmark(const std::string& index_code) {
  // All five lookups come before the first assignment, so a code with incomplete data returns
  // false and leaves the previous selection whole, not a mix of two benchmarks.
  auto dates = date_list_dict_.find(index_code);
  if (dates == date_list_dict_.end()) return false;
  auto prices = market_price_dict_dict_.find(index_code);
  if (prices == market_price_dict_dict_.end()) return false;
  auto ratios = market_ratio_dict_dict_.find(index_code);
  if (ratios == market_ratio_dict_dict_.end()) return false;
  auto price_list = market_price_list_dict_.find(index_code);
  if (price_list == market_price_list_dict_.end()) return false;
  auto ratio_list = market_ratio_list_dict_.find(index_code);
  if (ratio_list == market_ratio_list_dict_.end()) return false;
  market_price_dict_ = prices->second;
  market_ratio_dict_ = ratios->second;
  market_price_list_ = price_list->second;
  market_ratio_list_ = ratio_list->second;
  date_list_ = dates->second;
  // The simulated series goes with its code too, so that each code's measures see their
  // own benchmark values and never those of the code simulated last.
  auto values = market_value_list_dict_.find(index_code);
  market_value_list_ = values != market_value_list_dict_.end() ? values->second : std::make_shared<ValueSeries>();
  return true;
}

// Cuts the series and the selected benchmark lists down to their common dates: a series on days 1,
// 2, 3 and a benchmark on days 2, 3, 4 both end up with 2, 3. It changes the selection, so
// select_benchmark must come first.
ValueSeries Yieldscope::align_with_benchmark(const ValueSeries& value_list) {
  if (calculate_no_index_) return value_list;
  if (same_distinct_dates(value_list, *date_list_)) return value_list;
  const std::unordered_set<std::string> benchmark_dates(date_list_->begin(), date_list_->end());
  // An ordered set drops repeated dates and sorts the rest, which makes the new date list
  // ascending.
  std::set<std::string> common;
  for (const DatedValue& item : value_list) {
    if (benchmark_dates.count(item.date) != 0) common.insert(item.date);
  }
  // Equal sizes mean both sides hold the same dates without duplicates and differ at most in
  // order, so there is nothing to cut.
  if (common.size() == value_list.size() && common.size() == date_list_->size()) return value_list;
  const std::vector<std::string> common_dates(common.begin(), common.end());
  // New lists replace the selected ones instead of being edited in place. The lists stored per
  // code stay complete, and the next select_benchmark brings them back.
  market_price_list_ = std::make_shared<ValueSeries>(filter_items(*market_price_list_, common_dates));
  market_ratio_list_ = std::make_shared<ValueSeries>(filter_items(*market_ratio_list_, common_dates));
  ValueSeries aligned = filter_items(value_list, common_dates);
  date_list_ = std::make_shared<std::vector<std::string>>(common_dates);
  return aligned;
}

BatchOutcome Yieldscope::batch_measure(const ValueSeries& value_list, const std::vector<std::string>& white_list,
                                       const std::vector<std::string>& black_list, const MeasureMemo* measure_dict) {
  // An exception that escapes the loop discards the results of codes already finished: the caller
  // gets false, an empty result and the trace text.
  try {
    const std::vector<std::string> wanted = wanted_keys(white_list, black_list);
    const std::unordered_set<std::string> wanted_set(wanted.begin(), wanted.end());
    BatchOutcome outcome{true, {}, {}};
    for (const std::string& code : index_code_list_) {
      if (!select_benchmark(code)) {
        warn(fmt::format("prepare index not ok,code:{}", code));
        continue;
      }
      // A series already on the benchmark's dates is measured as it is, without a copy.
      const bool aligned = calculate_no_index_ || same_distinct_dates(value_list, *date_list_);
      // Lives to the end of the loop body, as `series` and `batch_series_` may refer to it.
      const ValueSeries narrowed = aligned ? ValueSeries{} : align_with_benchmark(value_list);
      const ValueSeries& series = aligned ? value_list : narrowed;
      // The looked-up returns belong to this code and this series only.
      struct BatchSeriesScope {
        Yieldscope& calc;
        // Runs on an exception as well as at the normal end, and before `narrowed` is destroyed,
        // so the pointer does not outlast the series it refers to.
        ~BatchSeriesScope() {
          calc.batch_series_ = nullptr;
          calc.batch_market_.reset();
        }
      } scope{*this};
      batch_series_ = &series;
      // Each code starts from its own copy of the caller's memo, so values measured against one
      // benchmark do not leak into the next and the caller's memo stays unchanged.
      MeasureMemo memo = measure_dict != nullptr ? *measure_dict : MeasureMemo{};
      for (const std::string& key : wanted) {
        // Present either because the caller supplied it or because an earlier measure stored it on
        // the way; a supplied value is thus reported for every code without being computed.
        if (memo.contains(key)) continue;
        Measure method = measure_function(key);
        if (method == nullptr) {
          warn(fmt::format("unknown function for measure:{}", key));
          continue;
        }
        // A failed measure does not stop the run. Whatever it left in the memo is still converted
        // below; if it left nothing, the key is missing from the result.
        if (!(this->*method)(series, &memo).ok) warn(fmt::format("calculate measure {} fail-warn", key));
      }
      auto item = std::make_shared<BatchItem>();
      for (const auto& [key, value] : memo.entries()) {
        // Measures may store values that were not asked for, and these are dropped here.
        if (wanted_set.count(key) == 0) continue;
        try {
          item->emplace_back(key, convert_memo_value(value));
        } catch (const std::exception& error) {
          warn(fmt::format("convert measure {} fail-warn: {}.", key, error.what()));
          // The key is kept with no value, so a failed conversion can be told from a measure that
          // left no entry.
          item->emplace_back(key, std::nullopt);
        }
      }
      outcome.result.set(code, item);
      // The same item is also stored under the absent code, replacing the previous one. After
      // codes A and B it holds B's item, or A's if B was skipped.
      outcome.result.set(std::nullopt, item);
    }
    return outcome;
  } catch (const std::exception& error) {
    return {false, {}, trace_text(error, "batchMeasure")};
  }
}

}  // namespace corvanta::mod::zentro::modules::vlcelery_utils

// The measures of a value series alone: wins, losses and drawdown; returns, volatility
// and Sharpe; Calmar, Kelly and the top-day share; the two scores.
#include <algorithm>
#include <cmath>
#include <functional>

#include "corvanta/mod/zentro/modules/vlcelery_utils/Yieldscope.hpp"
#include "host/number.hpp"
#include "host/numeric.hpp"

namespace corvanta::mod::zentro::modules::vlcelery_utils {

using detail::memoised;

namespace {

// A day is a win above 0 and a loss at or below 0 (a day of no change is a loss); NaN
// is neither.
std::vector<double> wins(const std::vector<double>& daily) {
  std::vector<double> kept;
  kept.reserve(daily.size());
  std::copy_if(daily.begin(), daily.end(), std::back_inserter(kept), [](double x) { return x > 0; });
  return kept;
}

std::vector<double> losses(const std::vector<double>& daily) {
  std::vector<double> kept;
  kept.reserve(daily.size());
  std::copy_if(daily.begin(), daily.end(), std::back_inserter(kept), [](double x) { return x <= 0; });
  return kept;
}

// The list's plain running sum, 0.0 for none.
double running_sum(const std::vector<double>& values) {
  // Added left to right, not pairwise as in mean_of; the two can differ in the last digits, so
  // swapping one for the other can shift results.
  double total = 0.0;
  for (double value : values) total += value;
  return total;
}

// The mean of a day set by its running sum, NaN for none.
double running_mean(const std::vector<double>& days) {
  return days.empty() ? std::nan("") : running_sum(days) / static_cast<double>(days.size());
}

// Compounds the total to 250 days: 0.1 over 125 days gives 1.1 squared minus 1, or 0.21. The day
// count must not be zero, which count_trading_days ensures by failing instead.
double annualised(double total_return, int64_t days) {
  return std::pow(1 + total_return, 250.0 / static_cast<double>(days)) - 1;
}

}  // namespace

// Works on plain differences, since only the sign of a change matters here and no division by an
// earlier value is needed.
MeasureResult Yieldscope::win_times(const ValueSeries& value_list, MeasureMemo* measure_dict) {
  return memoised("calculateWinTimes", {"win_times"}, measure_dict, [&] {
    const auto count =
        static_cast<int64_t>(wins(detail::as_list(daily_changes(value_list, false, measure_dict))).size());
    return MeasureResult::success(count);
  });
}

// Flat days are included: 100, 100, 105, 103 changes by 0, 5 and -2, which makes two losses and
// one win.
MeasureResult Yieldscope::loss_times(const ValueSeries& value_list, MeasureMemo* measure_dict) {
  return memoised("calculateLossTimes", {"loss_times"}, measure_dict, [&] {
    const auto count =
        static_cast<int64_t>(losses(detail::as_list(daily_changes(value_list, false, measure_dict))).size());
    return MeasureResult::success(count);
  });
}

MeasureResult Yieldscope::trade_times(const ValueSeries& value_list, MeasureMemo* measure_dict) {
  return memoised("calculateTradeTimes", {"trade_times"}, measure_dict, [&] {
    // The size is made signed before the subtraction, so an empty series gives -1 instead of a
    // wrapped number. Otherwise this equals the number of daily changes.
    const int64_t count = static_cast<int64_t>(value_list.size()) - 1;
    return MeasureResult::success(count);
  });
}

// The largest fall from a running peak, as a fraction: 100, 120, 90, 130 gives 1 - 90 / 120 =
// 0.25. The first value is its own peak and gives 0, so a numeric result is not negative.
MeasureResult Yieldscope::max_drawdown(const ValueSeries& value_list, MeasureMemo* measure_dict) {
  return memoised("calculateMaxDrawdown", {"max_drawdown"}, measure_dict, [&] {
    double peak = detail::element(value_list, 0).value;
    double largest = -INFINITY;
    // std::max keeps its first argument when the second is NaN, so a NaN fall would vanish from
    // largest without this flag.
    bool saw_nan = false;
    for (const DatedValue& item : value_list) {
      // The peak is raised before the fall is taken, so a new high measures 0 against itself.
      if (item.value > peak) peak = item.value;
      if (peak == 0.0) throw host::ZeroDivisionError("float division by zero");
      const double down = 1 - item.value * 1.0 / peak;
      saw_nan = saw_nan || std::isnan(down);
      largest = std::max(largest, down);
    }
    const double value = saw_nan ? std::nan("") : largest;
    return MeasureResult::success(value);
  });
}

// Averages the winning days only. With no such day the result is a success holding NaN, which
// carries on into average_win_loss_ratio and kelly_score.
MeasureResult Yieldscope::average_win_yield(const ValueSeries& value_list, MeasureMemo* measure_dict) {
  return memoised("calculateAverageWinYield", {"average_win_yield"}, measure_dict, [&] {
    const MeasureResult daily = daily_changes(value_list, true, measure_dict);
    if (!daily.ok) return warned_failure("getShouyiList error");
    return MeasureResult::success(running_mean(wins(detail::as_list(daily))));
  });
}

// Flat days belong to the losses and pull this mean towards zero: returns of -0.02 and 0 average
// -0.01. With no losing or flat day it is NaN.
MeasureResult Yieldscope::average_loss_yield(const ValueSeries& value_list, MeasureMemo* measure_dict) {
  return memoised("calculateAverageLossYield", {"average_loss_yield"}, measure_dict, [&] {
    const MeasureResult daily = daily_changes(value_list, true, measure_dict);
    if (!daily.ok) return warned_failure("getShouyiList error");
    return MeasureResult::success(running_mean(losses(detail::as_list(daily))));
  });
}

// Compares summed amounts, not averages: gains of 10 and losses of 5 give 10 / 5.001, about
// 1.9996.
MeasureResult Yieldscope::win_loss_ratio(const ValueSeries& value_list, MeasureMemo* measure_dict) {
  return memoised("calculateAssetWinLossRatio", {"win_loss_ratio"}, measure_dict, [&] {
    const MeasureResult daily = daily_changes(value_list, false, measure_dict);
    if (!daily.ok) return warned_failure("getShouyiList error");
    const double all_win_money = running_sum(wins(detail::as_list(daily)));
    const double all_lose_money = std::fabs(running_sum(losses(detail::as_list(daily))));
    // The 0.001 is always added, so a series without a loss still has a ratio.
    const double value = all_win_money * 1.0 / (all_lose_money + 0.001);
    return MeasureResult::success(value);
  });
}

MeasureResult Yieldscope::average_win_loss_ratio(const ValueSeries& value_list, MeasureMemo* measure_dict) {
  return memoised("calculateAverageWinLossRatio", {"average_win_loss_ratio"}, measure_dict, [&] {
    const MeasureResult win = average_win_yield(value_list, measure_dict);
    if (!win.ok) return warned_failure("calculateAverageWinYield error");
    const MeasureResult loss = average_loss_yield(value_list, measure_dict);
    if (!loss.ok) return warned_failure("calculateAverageLossYield error");
    // The offset is smaller than in win_loss_ratio because these are daily returns, not amounts.
    // Averages of 0.02 and -0.01 give about 1.9998. If every loss day is flat the divisor is the
    // offset alone and the ratio becomes very large; with no loss day at all it is NaN.
    const double value = win.number() * 1.0 / (std::fabs(loss.number()) + 0.000001);
    return MeasureResult::success(value);
  });
}

// Annual return over the largest fall: 0.2 against 0.25 gives 0.8. Both inputs are given the
// caller's memo, so an annual_yield already held there is the one that counts.
MeasureResult Yieldscope::calmar_ratio(const ValueSeries& value_list, MeasureMemo* measure_dict) {
  return memoised("calculateCalmarRatio", {"calmar_ratio"}, measure_dict, [&] {
    const MeasureResult annual = annual_return(value_list, measure_dict);
    if (!annual.ok) return warned_failure("calculateAnnualizedReturns error");
    const MeasureResult drawdown = max_drawdown(value_list, measure_dict);
    if (!drawdown.ok) return warned_failure("calculateMaxDrawdown error");
    // A series that never falls gives an infinite or NaN ratio, which the batch drops.
    const double value = annual.number() * 1.0 / drawdown.number();
    return MeasureResult::success(value);
  });
}

// Computes p - (1 - p) / b from the win rate p and the average win to loss ratio b: 0.6 and 2 give
// 0.6 - 0.2 = 0.4.
MeasureResult Yieldscope::kelly_score(const ValueSeries& value_list, MeasureMemo* measure_dict) {
  return memoised("calculateKellyScore", {"kelly_score"}, measure_dict, [&] {
    const MeasureResult rate = win_rate(value_list, measure_dict);
    if (!rate.ok) return warned_failure("calculateWinRate error");
    const MeasureResult ratio = average_win_loss_ratio(value_list, measure_dict);
    if (!ratio.ok) return warned_failure("calculateAverageWinLossRatio error");
    const double p = rate.number();
    const double b = ratio.number();
    // Guards the division below. A NaN ratio, from a series without wins or without losses, is not
    // equal to zero, so it passes on and makes the score NaN.
    if (b == 0.0) return MeasureResult::failure_without_value();
    const double value = p - (1 - p) * 1.0 / b;
    return MeasureResult::success(value);
  });
}

// The sign of percent picks the side, gains above 0 and losses otherwise, and its size is the
// fraction of days to count. The memo key holds only the side, so one memo serves one percent for
// each side.
MeasureResult Yieldscope::top_share(const ValueSeries& value_list, double percent, MeasureMemo* measure_dict) {
  const bool gain_mode = percent > 0;
  return memoised("calculateTopPercentIncomeRatio", {gain_mode ? "top5Win_ratio" : "Low5WinRatio"}, measure_dict, [&] {
    const MeasureResult daily = daily_changes(value_list, true, measure_dict);
    if (!daily.ok) return warned_failure("getShouyiList error");
    std::vector<double> days = gain_mode ? wins(detail::as_list(daily)) : losses(detail::as_list(daily));
    if (gain_mode) {
      // Either order puts the days of largest size first, the highest gains or the deepest losses,
      // so the sum below can take them from the front.
      std::stable_sort(days.begin(), days.end(), std::greater<>());
    } else {
      std::stable_sort(days.begin(), days.end());
    }
    const double total = running_sum(days);
    // Losses that are all flat days add up to zero, so they fail here along with an empty list.
    if (days.empty() || total == 0.0) return MeasureResult::failure("No Trade list");
    // k + 1 days count: at least the best one, at most all of them.
    // Cut to the last day while still a float: a share of 1e19 counts every day, and an
    // endless or NaN one has no whole number of days.
    const double counted = std::trunc(static_cast<double>(days.size()) * std::fabs(percent));
    if (!std::isfinite(counted)) throw host::float_to_int_error(counted);
    const size_t last = days.size() - 1;
    // The comparison is made in floating point before the cast, since casting a double too large
    // for size_t is undefined behaviour.
    const size_t k = counted >= static_cast<double>(last) ? last : static_cast<size_t>(counted);
    double top = 0.0;
    for (size_t i = 0; i <= k; ++i) top += days[i];
    // A percentage of the chosen side alone: gains of 5, 3 and 2 with one day counted give 50. For
    // losses both sums are negative, so the share is still positive.
    const double share = top * 100.0 / total;
    return MeasureResult::success(share);
  });
}

namespace {

// The largest single income as a percentage of average times count: 300 against 50 times 20 gives
// 30.
std::optional<double> income_share(const host::Value& record, const char* largest_key, const char* average_key,
                                   const char* count_key) {
  try {
    const double largest = host::py_float(record.at(largest_key));
    const double all = host::py_float(record.at(average_key)) * host::py_float(record.at(count_key));
    // A zero total, as with a count of 0, has no share and gives no value instead of an infinite
    // one.
    if (all == 0.0) return std::nullopt;
    return largest * 100.0 / all;
  } catch (const std::exception&) {
    // A missing key or a field that is not a number also ends as no value, so the caller cannot
    // tell it from a zero total.
    return std::nullopt;
  }
}

}  // namespace

std::optional<double> Yieldscope::max_income_ratio(const host::Value& backtest_json) {
  return income_share(backtest_json, "maxIncome", "averageProfitYield", "profitTimes");
}

std::optional<double> Yieldscope::min_income_ratio(const host::Value& backtest_json) {
  return income_share(backtest_json, "minIncome", "averageLoseYield", "lossesTimes");
}

MeasureResult Yieldscope::total_return(const ValueSeries& value_list, MeasureMemo* measure_dict) {
  return memoised("calculateYield", {"yield"}, measure_dict, [&] {
    // Computed before the length test, so an empty series or a zero first value fails.
    const double first = detail::element(value_list, 0).value;
    // back() is undefined on an empty series, so the element lookup has to stay before it.
    const double last = value_list.back().value;
    if (first == 0.0) throw host::ZeroDivisionError("float division by zero");
    const double r = (last - first) / first;
    // One value has no change and yields 0.0, but only after the zero test above, so a lone zero
    // still fails.
    const double value = value_list.size() <= 1 ? 0.0 : r;
    return MeasureResult::success(value);
  });
}

// Uses the series' own first and last dates. The two-argument form also lets score_inputs call it
// through a member pointer.
MeasureResult Yieldscope::annual_return(const ValueSeries& value_list, MeasureMemo* measure_dict) {
  return annual_return_over(value_list, measure_dict, nullptr);
}

// A span replaces the series' dates when counting days, while the total return still comes from
// the values. The memo key is the same with or without a span, so one memo should not mix the two.
MeasureResult Yieldscope::annual_return_over(const ValueSeries& value_list, MeasureMemo* measure_dict,
                                             const DaySpan* span) {
  return memoised("calculateAnnualizedReturns", {"annual_yield"}, measure_dict, [&] {
    // Returns before total_return is asked, so an empty series gives 0.0 here although
    // total_return fails on it.
    if (value_list.size() <= 1) return MeasureResult::success(0.0);
    const MeasureResult total = total_return(value_list, measure_dict);
    if (!total.ok) return warned_failure("getcalculateYield error");
    // The end date is not counted, so two values on neighbouring trading days span one day,
    // matching their single daily change. Dates out of order make the count fail, and this measure
    // with it.
    const MeasureResult days = span != nullptr ? count_trading_days(span->first, span->second)
                                               : count_trading_days(value_list.front().date, value_list.back().date);
    if (!days.ok) return warned_failure("getTradeDays error");
    const double value = annualised(total.number(), std::get<int64_t>(days.value));
    return MeasureResult::success(value);
  });
}

// The share of all daily changes that are wins, with flat days counted only in the divisor: 3 wins
// in 5 days give 3 / 5.001, about 0.5999. A series of fewer than two values has no changes and
// fails.
MeasureResult Yieldscope::win_rate(const ValueSeries& value_list, MeasureMemo* measure_dict) {
  return memoised("calculateWinRate", {"win_rate"}, measure_dict, [&] {
    const MeasureResult daily = daily_changes(value_list, true, measure_dict);
    if (!daily.ok) return MeasureResult::failure("getShouyiList error");
    const std::vector<double>& returns = detail::as_list(daily);
    if (returns.empty()) return MeasureResult::failure("no shouyi list");
    // P / (n + 0.001): the offset keeps the rate below 1.
    const double value = static_cast<double>(wins(returns).size()) / (static_cast<double>(returns.size()) + 0.001);
    return MeasureResult::success(value);
  });
}

// Sample deviation of the daily returns, scaled by kSqrt250. Returns of 0.01 and -0.01 have
// squares adding to 0.0002, so the deviation before scaling is about 0.01414.
MeasureResult Yieldscope::volatility(const ValueSeries& value_list, MeasureMemo* measure_dict) {
  return memoised("calculateVolatility", {"volatility"}, measure_dict, [&] {
    const MeasureResult daily = daily_changes(value_list, true, measure_dict);
    if (!daily.ok) return MeasureResult::failure("getShouyiList error");
    const std::vector<double>& returns = detail::as_list(daily);
    const double mean = detail::mean_of(returns);
    double squares = 0.0;
    for (double r : returns) squares += (r - mean) * (r - mean);
    const size_t n = returns.size();
    // With fewer than two returns the result is 0.0, not NaN, and an empty list's NaN mean goes
    // unused. sharpe_ratio treats that zero as an error.
    const double value = n > 1 ? std::sqrt(squares / static_cast<double>(n - 1)) * detail::kSqrt250 : 0.0;
    return MeasureResult::success(value);
  });
}

// The spread between extremes relative to the smallest, whatever their order in time: 80 and 100
// give 0.25 whether the series rose or fell.
MeasureResult Yieldscope::range_volatility(const ValueSeries& value_list, MeasureMemo* measure_dict) {
  return memoised("calculateMaxVolatility", {"max_volatility"}, measure_dict, [&] {
    double largest = detail::element(value_list, 0).value;
    double smallest = largest;
    // The largest and smallest of a series holding a NaN are NaN, as the host's array
    // maximum and minimum give them: a NaN past the first would lose every comparison.
    for (const DatedValue& item : value_list) {
      if (std::isnan(item.value)) {
        largest = smallest = item.value;
        break;
      }
      largest = std::max(largest, item.value);
      smallest = std::min(smallest, item.value);
    }
    // A smallest value of zero does not throw as in max_drawdown; floating-point division gives
    // infinity, or NaN when the largest is zero too.
    const double value = (largest - smallest) / smallest;
    return MeasureResult::success(value);
  });
}

MeasureResult Yieldscope::sharpe_ratio(const ValueSeries& value_list, MeasureMemo* measure_dict) {
  return memoised("calculateSharpeRatio", {"sharpe_ratio"}, measure_dict, [&] {
    // Both inputs are computed without the memo, so nothing held there is reused. In particular,
    // an annual return stored for a caller's span does not enter the ratio.
    const MeasureResult vol = volatility(value_list, nullptr);
    if (!vol.ok) return MeasureResult::failure("calculateVolatility error");
    const MeasureResult annual = annual_return(value_list, nullptr);
    if (!annual.ok) return warned_failure("calculateAnnualizedReturns error");
    // Checked after the annual return, so a failure there is reported first. A series of up to two
    // values has zero volatility and throws here.
    if (vol.number() == 0.0) throw host::ZeroDivisionError("float division by zero");
    // An annual return of 0.21, a risk-free rate of 0.03 and a volatility of 0.2 give 0.9.
    const double value = (annual.number() - risk_free_rate_) * 1.0 / vol.number();
    return MeasureResult::success(value);
  });
}

// The mean over wins, losses and flat days together. A series with fewer than two values has no
// returns, so the mean is a successful NaN.
MeasureResult Yieldscope::average_yield(const ValueSeries& value_list, MeasureMemo* measure_dict) {
  return memoised("calculateAverageYield", {"average_yield"}, measure_dict, [&] {
    const MeasureResult daily = daily_changes(value_list, true, measure_dict);
    if (!daily.ok) return MeasureResult::failure("getShouyiList error");
    const double value = detail::mean_of(detail::as_list(daily));
    return MeasureResult::success(value);
  });
}

namespace {

// Pairs a measure with the text its failure gives the score. The pointer type admits only measures
// that take a series and a memo, so annual_return_over does not fit.
struct Input {
  MeasureResult (Yieldscope::*measure)(const ValueSeries&, MeasureMemo*);
  const char* failure;
};

// Each input on the series alone, no memo; the first failure ends the score with its text.
std::optional<std::vector<double>> score_inputs(Yieldscope& self, const ValueSeries& value_list,
                                                const std::vector<Input>& inputs, std::string& failure) {
  // Values are stored in the order of inputs, and the scores read them by position.
  std::vector<double> values;
  for (const Input& input : inputs) {
    // The null memo means shared work, such as the daily returns, is repeated for each input.
    const MeasureResult result = (self.*input.measure)(value_list, nullptr);
    if (!result.ok) {
      failure = input.failure;
      return std::nullopt;
    }
    values.push_back(result.number());
  }
  return values;
}

}  // namespace

MeasureResult Yieldscope::stock_score(const ValueSeries& value_list, MeasureMemo* measure_dict) {
  return memoised("calculateStockScore", {"stock_score"}, measure_dict, [&] {
    std::string failure;
    // The order here fixes the places below: v[0] Sharpe, v[1] total return, v[2] benchmark
    // return, v[3] volatility, v[4] drawdown. Moving an entry without its index changes the
    // weights silently.
    const auto inputs = score_inputs(*this, value_list,
                                     {{&Yieldscope::sharpe_ratio, "calculateSharpeRatio error"},
                                      {&Yieldscope::total_return, "calculateYield error"},
                                      {&Yieldscope::benchmark_return, "calculateBenchYield error"},
                                      {&Yieldscope::volatility, "calculateVolatility error"},
                                      {&Yieldscope::max_drawdown, "calculateMaxDrawdown error"}},
                                     failure);
    if (!inputs) return MeasureResult::failure(failure);
    // With inputs 1, 0.2, 0.1, 0.2 and 0.1 the terms are 0.3, 0.03, 0.03 and 0.025, which add to
    // 0.385.
    const auto& v = *inputs;
    // Volatility and drawdown are added like the other terms, as the stored scores have it.
    const double score = v[0] * 0.3 + (v[1] - v[2]) * 0.3 + v[3] * 0.15 + v[4] * 0.25;
    return MeasureResult::success(score);
  });
}

// Uses the annual return in place of total return less benchmark, and leaves volatility to act
// only through the Sharpe ratio.
MeasureResult Yieldscope::futures_score(const ValueSeries& value_list, MeasureMemo* measure_dict) {
  return memoised("calculateFuturesScore", {"futures_score"}, measure_dict, [&] {
    std::string failure;
    const auto inputs = score_inputs(*this, value_list,
                                     {{&Yieldscope::sharpe_ratio, "calculateSharpeRatio error"},
                                      {&Yieldscope::annual_return, "calculateAnnualizedReturns error"},
                                      {&Yieldscope::max_drawdown, "calculateMaxDrawdown error"}},
                                     failure);
    if (!inputs) return MeasureResult::failure(failure);
    const auto& v = *inputs;
    // The drawdown adds to the score here too: inputs 1, 0.2 and 0.1 give 0.4 + 0.08 + 0.02 = 0.5.
    const double score = v[0] * 0.4 + v[1] * 0.4 + v[2] * 0.2;
    return MeasureResult::success(score);
  });
}

}  // namespace corvanta::mod::zentro::modules::vlcelery_utils

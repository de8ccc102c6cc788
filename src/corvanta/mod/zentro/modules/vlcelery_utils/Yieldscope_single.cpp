// The measures of a value series alone: wins, losses and drawdown; returns, volatility
// and Sharpe; Calmar, Kelly and the top-day share; the two scores.
#include <algorithm>
#include <cmath>
#include <functional>

#include "corvanta/mod/zentro/modules/vlcelery_utils/Yieldscope.hpp"
#include "host/number.hpp"
#include "host/numeric.hpp"

namespace corvanta::mod::zentro::modules::vlcelery_utils {

using detail::guarded;
using detail::memo_hit;
using detail::store;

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
  double total = 0.0;
  for (double value : values) total += value;
  return total;
}

double annualised(double total_return, int64_t days) {
  return std::pow(1 + total_return, 250.0 / static_cast<double>(days)) - 1;
}

}  // namespace

MeasureResult Yieldscope::win_times(const ValueSeries& value_list, MeasureMemo* measure_dict) {
  return guarded("calculateWinTimes", [&] {
    if (auto hit = memo_hit(measure_dict, "win_times")) return *hit;
    const auto count =
        static_cast<int64_t>(wins(detail::as_list(daily_changes(value_list, false, measure_dict))).size());
    store(measure_dict, "win_times", count);
    return MeasureResult::success(count);
  });
}

MeasureResult Yieldscope::loss_times(const ValueSeries& value_list, MeasureMemo* measure_dict) {
  return guarded("calculateLossTimes", [&] {
    if (auto hit = memo_hit(measure_dict, "loss_times")) return *hit;
    const auto count =
        static_cast<int64_t>(losses(detail::as_list(daily_changes(value_list, false, measure_dict))).size());
    store(measure_dict, "loss_times", count);
    return MeasureResult::success(count);
  });
}

MeasureResult Yieldscope::trade_times(const ValueSeries& value_list, MeasureMemo* measure_dict) {
  return guarded("calculateTradeTimes", [&] {
    if (auto hit = memo_hit(measure_dict, "trade_times")) return *hit;
    const int64_t count = static_cast<int64_t>(value_list.size()) - 1;
    store(measure_dict, "trade_times", count);
    return MeasureResult::success(count);
  });
}

MeasureResult Yieldscope::max_drawdown(const ValueSeries& value_list, MeasureMemo* measure_dict) {
  return guarded("calculateMaxDrawdown", [&] {
    if (auto hit = memo_hit(measure_dict, "max_drawdown")) return *hit;
    double peak = detail::element(value_list, 0).value;
    double largest = -INFINITY;
    bool saw_nan = false;
    for (const DatedValue& item : value_list) {
      if (item.value > peak) peak = item.value;
      if (peak == 0.0) throw host::ZeroDivisionError("float division by zero");
      const double down = 1 - item.value * 1.0 / peak;
      saw_nan = saw_nan || std::isnan(down);
      largest = std::max(largest, down);
    }
    const double value = saw_nan ? std::nan("") : largest;
    store(measure_dict, "max_drawdown", value);
    return MeasureResult::success(value);
  });
}

MeasureResult Yieldscope::average_win_yield(const ValueSeries& value_list, MeasureMemo* measure_dict) {
  return guarded("calculateAverageWinYield", [&] {
    if (auto hit = memo_hit(measure_dict, "average_win_yield")) return *hit;
    const MeasureResult daily = daily_changes(value_list, true, measure_dict);
    if (!daily.ok) {
      warn("getShouyiList error");
      return MeasureResult::failure("getShouyiList error");
    }
    const std::vector<double> kept = wins(detail::as_list(daily));
    const double value = kept.empty() ? std::nan("") : running_sum(kept) / static_cast<double>(kept.size());
    store(measure_dict, "average_win_yield", value);
    return MeasureResult::success(value);
  });
}

MeasureResult Yieldscope::average_loss_yield(const ValueSeries& value_list, MeasureMemo* measure_dict) {
  return guarded("calculateAverageLossYield", [&] {
    if (auto hit = memo_hit(measure_dict, "average_loss_yield")) return *hit;
    const MeasureResult daily = daily_changes(value_list, true, measure_dict);
    if (!daily.ok) {
      warn("getShouyiList error");
      return MeasureResult::failure("getShouyiList error");
    }
    const std::vector<double> kept = losses(detail::as_list(daily));
    const double value = kept.empty() ? std::nan("") : running_sum(kept) / static_cast<double>(kept.size());
    store(measure_dict, "average_loss_yield", value);
    return MeasureResult::success(value);
  });
}

MeasureResult Yieldscope::win_loss_ratio(const ValueSeries& value_list, MeasureMemo* measure_dict) {
  return guarded("calculateAssetWinLossRatio", [&] {
    if (auto hit = memo_hit(measure_dict, "win_loss_ratio")) return *hit;
    const MeasureResult daily = daily_changes(value_list, false, measure_dict);
    if (!daily.ok) {
      warn("getShouyiList error");
      return MeasureResult::failure("getShouyiList error");
    }
    const double all_win_money = running_sum(wins(detail::as_list(daily)));
    const double all_lose_money = std::fabs(running_sum(losses(detail::as_list(daily))));
    // The 0.001 is always added, so a series without a loss still has a ratio.
    const double value = all_win_money * 1.0 / (all_lose_money + 0.001);
    store(measure_dict, "win_loss_ratio", value);
    return MeasureResult::success(value);
  });
}

MeasureResult Yieldscope::average_win_loss_ratio(const ValueSeries& value_list, MeasureMemo* measure_dict) {
  return guarded("calculateAverageWinLossRatio", [&] {
    if (auto hit = memo_hit(measure_dict, "average_win_loss_ratio")) return *hit;
    const MeasureResult win = average_win_yield(value_list, measure_dict);
    if (!win.ok) {
      warn("calculateAverageWinYield error");
      return MeasureResult::failure("calculateAverageWinYield error");
    }
    const MeasureResult loss = average_loss_yield(value_list, measure_dict);
    if (!loss.ok) {
      warn("calculateAverageLossYield error");
      return MeasureResult::failure("calculateAverageLossYield error");
    }
    const double value = win.number() * 1.0 / (std::fabs(loss.number()) + 0.000001);
    store(measure_dict, "average_win_loss_ratio", value);
    return MeasureResult::success(value);
  });
}

MeasureResult Yieldscope::calmar_ratio(const ValueSeries& value_list, MeasureMemo* measure_dict) {
  return guarded("calculateCalmarRatio", [&] {
    if (auto hit = memo_hit(measure_dict, "calmar_ratio")) return *hit;
    const MeasureResult annual = annual_return(value_list, measure_dict);
    if (!annual.ok) {
      warn("calculateAnnualizedReturns error");
      return MeasureResult::failure("calculateAnnualizedReturns error");
    }
    const MeasureResult drawdown = max_drawdown(value_list, measure_dict);
    if (!drawdown.ok) {
      warn("calculateMaxDrawdown error");
      return MeasureResult::failure("calculateMaxDrawdown error");
    }
    // A series that never falls gives an infinite or NaN ratio, which the batch drops.
    const double value = annual.number() * 1.0 / drawdown.number();
    store(measure_dict, "calmar_ratio", value);
    return MeasureResult::success(value);
  });
}

MeasureResult Yieldscope::kelly_score(const ValueSeries& value_list, MeasureMemo* measure_dict) {
  return guarded("calculateKellyScore", [&] {
    if (auto hit = memo_hit(measure_dict, "kelly_score")) return *hit;
    const MeasureResult rate = win_rate(value_list, measure_dict);
    if (!rate.ok) {
      warn("calculateWinRate error");
      return MeasureResult::failure("calculateWinRate error");
    }
    const MeasureResult ratio = average_win_loss_ratio(value_list, measure_dict);
    if (!ratio.ok) {
      warn("calculateAverageWinLossRatio error");
      return MeasureResult::failure("calculateAverageWinLossRatio error");
    }
    const double p = rate.number();
    const double b = ratio.number();
    if (b == 0.0) return MeasureResult::failure_without_value();
    const double value = p - (1 - p) * 1.0 / b;
    store(measure_dict, "kelly_score", value);
    return MeasureResult::success(value);
  });
}

MeasureResult Yieldscope::top_share(const ValueSeries& value_list, double percent, MeasureMemo* measure_dict) {
  return guarded("calculateTopPercentIncomeRatio", [&] {
    const bool gain_mode = percent > 0;
    const char* key = gain_mode ? "top5Win_ratio" : "Low5WinRatio";
    if (auto hit = memo_hit(measure_dict, key)) return *hit;
    const MeasureResult daily = daily_changes(value_list, true, measure_dict);
    if (!daily.ok) {
      warn("getShouyiList error");
      return MeasureResult::failure("getShouyiList error");
    }
    std::vector<double> days = gain_mode ? wins(detail::as_list(daily)) : losses(detail::as_list(daily));
    if (gain_mode) {
      std::stable_sort(days.begin(), days.end(), std::greater<>());
    } else {
      std::stable_sort(days.begin(), days.end());
    }
    const double total = running_sum(days);
    if (days.empty() || total == 0.0) return MeasureResult::failure("No Trade list");
    // k + 1 days count: at least the best one, at most all of them.
    // Cut to the last day while still a float: a share of 1e19 counts every day, and an
    // endless or NaN one has no whole number of days.
    const double counted = std::trunc(static_cast<double>(days.size()) * std::fabs(percent));
    if (!std::isfinite(counted)) throw host::float_to_int_error(counted);
    const size_t last = days.size() - 1;
    const size_t k = counted >= static_cast<double>(last) ? last : static_cast<size_t>(counted);
    double top = 0.0;
    for (size_t i = 0; i <= k; ++i) top += days[i];
    const double share = top * 100.0 / total;
    store(measure_dict, key, share);
    return MeasureResult::success(share);
  });
}

namespace {

std::optional<double> income_share(const host::Value& record, const char* largest_key, const char* average_key,
                                   const char* count_key) {
  try {
    const double largest = host::py_float(record.at(largest_key));
    const double all = host::py_float(record.at(average_key)) * host::py_float(record.at(count_key));
    if (all == 0.0) return std::nullopt;
    return largest * 100.0 / all;
  } catch (const std::exception&) {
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
  return guarded("calculateYield", [&] {
    if (auto hit = memo_hit(measure_dict, "yield")) return *hit;
    // Computed before the length test, so an empty series or a zero first value fails.
    const double first = detail::element(value_list, 0).value;
    const double last = value_list.back().value;
    if (first == 0.0) throw host::ZeroDivisionError("float division by zero");
    const double r = (last - first) / first;
    const double value = value_list.size() <= 1 ? 0.0 : r;
    store(measure_dict, "yield", value);
    return MeasureResult::success(value);
  });
}

MeasureResult Yieldscope::annual_return(const ValueSeries& value_list, MeasureMemo* measure_dict) {
  return annual_return_over(value_list, measure_dict, nullptr);
}

MeasureResult Yieldscope::annual_return_over(const ValueSeries& value_list, MeasureMemo* measure_dict,
                                             const DaySpan* span) {
  return guarded("calculateAnnualizedReturns", [&] {
    if (auto hit = memo_hit(measure_dict, "annual_yield")) return *hit;
    if (value_list.size() <= 1) {
      store(measure_dict, "annual_yield", 0.0);
      return MeasureResult::success(0.0);
    }
    const MeasureResult total = total_return(value_list, measure_dict);
    if (!total.ok) {
      warn("getcalculateYield error");
      return MeasureResult::failure("getcalculateYield error");
    }
    const MeasureResult days = span != nullptr ? count_trading_days(span->first, span->second)
                                               : count_trading_days(value_list.front().date, value_list.back().date);
    if (!days.ok) {
      warn("getTradeDays error");
      return MeasureResult::failure("getTradeDays error");
    }
    const double value = annualised(total.number(), std::get<int64_t>(days.value));
    store(measure_dict, "annual_yield", value);
    return MeasureResult::success(value);
  });
}

MeasureResult Yieldscope::win_rate(const ValueSeries& value_list, MeasureMemo* measure_dict) {
  return guarded("calculateWinRate", [&] {
    if (auto hit = memo_hit(measure_dict, "win_rate")) return *hit;
    const MeasureResult daily = daily_changes(value_list, true, measure_dict);
    if (!daily.ok) return MeasureResult::failure("getShouyiList error");
    const std::vector<double>& returns = detail::as_list(daily);
    if (returns.empty()) return MeasureResult::failure("no shouyi list");
    // P / (n + 0.001): the offset keeps the rate below 1.
    const double value = static_cast<double>(wins(returns).size()) / (static_cast<double>(returns.size()) + 0.001);
    store(measure_dict, "win_rate", value);
    return MeasureResult::success(value);
  });
}

MeasureResult Yieldscope::volatility(const ValueSeries& value_list, MeasureMemo* measure_dict) {
  return guarded("calculateVolatility", [&] {
    if (auto hit = memo_hit(measure_dict, "volatility")) return *hit;
    const MeasureResult daily = daily_changes(value_list, true, measure_dict);
    if (!daily.ok) return MeasureResult::failure("getShouyiList error");
    const std::vector<double>& returns = detail::as_list(daily);
    const double mean = detail::mean_of(returns);
    double squares = 0.0;
    for (double r : returns) squares += (r - mean) * (r - mean);
    const size_t n = returns.size();
    const double value = n > 1 ? std::sqrt(squares / static_cast<double>(n - 1)) * detail::kSqrt250 : 0.0;
    store(measure_dict, "volatility", value);
    return MeasureResult::success(value);
  });
}

MeasureResult Yieldscope::range_volatility(const ValueSeries& value_list, MeasureMemo* measure_dict) {
  return guarded("calculateMaxVolatility", [&] {
    if (auto hit = memo_hit(measure_dict, "max_volatility")) return *hit;
    double largest = detail::element(value_list, 0).value;
    double smallest = largest;
    for (const DatedValue& item : value_list) {
      largest = std::max(largest, item.value);
      smallest = std::min(smallest, item.value);
    }
    const double value = (largest - smallest) / smallest;
    store(measure_dict, "max_volatility", value);
    return MeasureResult::success(value);
  });
}

MeasureResult Yieldscope::sharpe_ratio(const ValueSeries& value_list, MeasureMemo* measure_dict) {
  return guarded("calculateSharpeRatio", [&] {
    if (auto hit = memo_hit(measure_dict, "sharpe_ratio")) return *hit;
    const MeasureResult vol = volatility(value_list, nullptr);
    if (!vol.ok) return MeasureResult::failure("calculateVolatility error");
    const MeasureResult annual = annual_return(value_list, nullptr);
    if (!annual.ok) {
      warn("calculateAnnualizedReturns error");
      return MeasureResult::failure("calculateAnnualizedReturns error");
    }
    if (vol.number() == 0.0) throw host::ZeroDivisionError("float division by zero");
    const double value = (annual.number() - risk_free_rate_) * 1.0 / vol.number();
    store(measure_dict, "sharpe_ratio", value);
    return MeasureResult::success(value);
  });
}

MeasureResult Yieldscope::average_yield(const ValueSeries& value_list, MeasureMemo* measure_dict) {
  return guarded("calculateAverageYield", [&] {
    if (auto hit = memo_hit(measure_dict, "average_yield")) return *hit;
    const MeasureResult daily = daily_changes(value_list, true, measure_dict);
    if (!daily.ok) return MeasureResult::failure("getShouyiList error");
    const double value = detail::mean_of(detail::as_list(daily));
    store(measure_dict, "average_yield", value);
    return MeasureResult::success(value);
  });
}

namespace {

struct Input {
  MeasureResult (Yieldscope::*measure)(const ValueSeries&, MeasureMemo*);
  const char* failure;
};

// Each input on the series alone, no memo; the first failure ends the score with its text.
std::optional<std::vector<double>> score_inputs(Yieldscope& self, const ValueSeries& value_list,
                                                const std::vector<Input>& inputs, std::string& failure) {
  std::vector<double> values;
  for (const Input& input : inputs) {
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
  return guarded("calculateStockScore", [&] {
    if (auto hit = memo_hit(measure_dict, "stock_score")) return *hit;
    std::string failure;
    const auto inputs = score_inputs(*this, value_list,
                                     {{&Yieldscope::sharpe_ratio, "calculateSharpeRatio error"},
                                      {&Yieldscope::total_return, "calculateYield error"},
                                      {&Yieldscope::benchmark_return, "calculateBenchYield error"},
                                      {&Yieldscope::volatility, "calculateVolatility error"},
                                      {&Yieldscope::max_drawdown, "calculateMaxDrawdown error"}},
                                     failure);
    if (!inputs) return MeasureResult::failure(failure);
    const auto& v = *inputs;
    // Volatility and drawdown are added like the other terms, as the stored scores have it.
    const double score = v[0] * 0.3 + (v[1] - v[2]) * 0.3 + v[3] * 0.15 + v[4] * 0.25;
    store(measure_dict, "stock_score", score);
    return MeasureResult::success(score);
  });
}

MeasureResult Yieldscope::futures_score(const ValueSeries& value_list, MeasureMemo* measure_dict) {
  return guarded("calculateFuturesScore", [&] {
    if (auto hit = memo_hit(measure_dict, "futures_score")) return *hit;
    std::string failure;
    const auto inputs = score_inputs(*this, value_list,
                                     {{&Yieldscope::sharpe_ratio, "calculateSharpeRatio error"},
                                      {&Yieldscope::annual_return, "calculateAnnualizedReturns error"},
                                      {&Yieldscope::max_drawdown, "calculateMaxDrawdown error"}},
                                     failure);
    if (!inputs) return MeasureResult::failure(failure);
    const auto& v = *inputs;
    const double score = v[0] * 0.4 + v[1] * 0.4 + v[2] * 0.2;
    store(measure_dict, "futures_score", score);
    return MeasureResult::success(score);
  });
}

}  // namespace corvanta::mod::zentro::modules::vlcelery_utils

// The measures of a value series against the current benchmark: the excess-return
// series, beta and alpha with their up-day and down-day variants, Treynor, tracking
// error, information ratio, downside risk, Sortino, and the benchmark's own returns.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "corvanta/mod/zentro/modules/vlcelery_utils/Yieldscope.hpp"

namespace corvanta::mod::zentro::modules::vlcelery_utils {

using detail::memoised;

namespace {

// Equal neighbours count as not ascending, so true also proves that no date repeats and the
// callers can skip their by-date maps. Series of zero or one entry pass. The comparison is on
// text, which follows the calendar for dates of the form 20240105.
bool dates_ascend(const ValueSeries& series) {
  for (size_t i = 1; i < series.size(); ++i) {
    if (!(series[i - 1].date < series[i].date)) return false;
  }
  return true;
}

// The benchmark returns of the days above their mean (up) and of the others (down); a
// NaN mean puts no day on either side.
struct DaySplit {
  // Positions in the market vector; position k stands for the day at value_list[k + 1], because
  // the first value has no return.
  std::vector<size_t> up;
  std::vector<size_t> down;
};

// The border is the mean and not zero, so a day with a gain can be a down day. Returns 0.03, 0.01,
// 0.05 and -0.01 have the mean 0.02, which puts positions 0 and 2 up and 1 and 3 down.
DaySplit split_at_mean(const std::vector<double>& market) {
  const double mean = detail::mean_of(market);
  DaySplit split;
  split.up.reserve(market.size());
  split.down.reserve(market.size());
  for (size_t i = 0; i < market.size(); ++i) {
    if (market[i] > mean) {
      split.up.push_back(i);
    } else if (market[i] <= mean) {
      split.down.push_back(i);
    }
  }
  return split;
}

// The up-day and the down-day half of a dual measure as one pair. A failing half is
// logged under its text and fails the pair without a value, and the down half is then
// not computed.
template <class Half>
MeasureResult pair_of_halves(ztquant::Logger& logger, const DaySplit& split, Half&& half, const char* up_failure,
                             const char* down_failure) {
  const MeasureResult up = half(split.up);
  if (!up.ok) {
    logger.warn(host::Value(up_failure));
    return MeasureResult::failure_without_value();
  }
  const MeasureResult down = half(split.down);
  if (!down.ok) {
    logger.warn(host::Value(down_failure));
    return MeasureResult::failure_without_value();
  }
  // The up value comes first, in the order of the callers' key lists such as {"beta+", "beta-"}.
  return MeasureResult::success(std::make_pair(up.number(), down.number()));
}

// Compounds to a year of 250 trading days: a total return of 0.21 over 500 days gives 1.21^0.5 - 1
// = 0.10.
double annualised(double total_return, int64_t days) {
  return std::pow(1 + total_return, 250.0 / static_cast<double>(days)) - 1;
}

}  // namespace

// Looks up the benchmark's return by date for each value after the first, so the result has one
// entry fewer than the series. The first value is left out because it has no daily return to pair
// with.
std::vector<double> Yieldscope::benchmark_ratios_along(const ValueSeries& value_list) {
  const bool batch_series = &value_list == batch_series_;
  if (batch_series && batch_market_) return *batch_market_;
  std::vector<double> market;
  market.reserve(value_list.empty() ? 0 : value_list.size() - 1);
  size_t hint = 0;
  for (size_t i = 1; i < value_list.size(); ++i) market.push_back(market_ratio_dict_->at(value_list[i].date, &hint));
  // The batch series is recognised by its address alone, so its contents must not change while
  // this copy is kept, or later measures would read returns for the old dates.
  if (batch_series) batch_market_ = market;
  return market;
}

// Subtracts the benchmark's return from the strategy's day by day and is the base of the
// deviation, win rate, mean and curve below. Tracking error and information ratio do not use it;
// they pair the days by date.
MeasureResult Yieldscope::excess_returns(const ValueSeries& value_list, MeasureMemo* measure_dict) {
  return memoised("getDeltaShouyiList", {"DeltaShouyiList"}, measure_dict, [&] {
    const MeasureResult daily = daily_changes(value_list, true, measure_dict);
    if (!daily.ok) return MeasureResult::failure("getShouyiList error");
    const std::vector<double>& strategy = detail::as_list(daily);
    const ValueSeries& benchmark = *market_ratio_list_;
    // Days are paired by position, so the two lists must be of one length; a single
    // benchmark day is not spread over every strategy day.
    if (strategy.size() != benchmark.size()) {
      throw host::ValueError("the series has {} daily returns but the benchmark {}", strategy.size(), benchmark.size());
    }
    std::vector<double> excess(strategy.size());
    for (size_t k = 0; k < strategy.size(); ++k) excess[k] = strategy[k] - benchmark[k].value;
    return MeasureResult::success(std::move(excess));
  });
}

// Compounds the excess returns from the series' own first value. A start of 100 with excess
// returns 0.01 and -0.02 gives 100, 101 and 98.98.
MeasureResult Yieldscope::excess_value_curve(const ValueSeries& value_list, MeasureMemo* measure_dict) {
  return memoised("getDeltaValueList", {"DeltaValueList"}, measure_dict, [&] {
    const MeasureResult excess = excess_returns(value_list, measure_dict);
    if (!excess.ok) return MeasureResult::failure("get getDeltaShouyiList error");
    const std::vector<double>& daily = detail::as_list(excess);
    ValueSeries curve{detail::element(value_list, 0)};
    double running = value_list[0].value;
    for (size_t i = 1; i < value_list.size(); ++i) {
      running *= 1 + detail::element(daily, i - 1);
      curve.push_back({value_list[i].date, running});
    }
    return MeasureResult::success(std::move(curve));
  });
}

namespace {

// A statistic of the series' daily excess returns, which fails under a fixed text when
// they do.
template <class Statistic>
MeasureResult of_excess_returns(Yieldscope& calc, const ValueSeries& value_list, MeasureMemo* measure_dict,
                                Statistic statistic) {
  const MeasureResult excess = calc.excess_returns(value_list, measure_dict);
  if (!excess.ok) return MeasureResult::failure("get getDeltaShouyiList error");
  return MeasureResult::success(statistic(detail::as_list(excess)));
}

}  // namespace

// Stored under "standard" and not annualised, unlike tracking_error, which scales its deviation to
// a year.
MeasureResult Yieldscope::excess_deviation(const ValueSeries& value_list, MeasureMemo* measure_dict) {
  return memoised("calculateStandard", {"standard"}, measure_dict,
                  [&] { return of_excess_returns(*this, value_list, measure_dict, detail::population_std); });
}

// The share of days with a strictly positive excess, so a tie counts as a day not won: 0.01, 0,
// -0.02 and 0.03 give 2 / 4 = 0.5. An empty list fails before the division.
MeasureResult Yieldscope::benchmark_win_rate(const ValueSeries& value_list, MeasureMemo* measure_dict) {
  return memoised("calculateBenchmarkWinRate", {"benchmark_win_rate"}, measure_dict, [&] {
    const MeasureResult excess = excess_returns(value_list, measure_dict);
    if (!excess.ok) return MeasureResult::failure("getDeltaShouyiList error");
    const std::vector<double>& daily = detail::as_list(excess);
    if (daily.empty()) return MeasureResult::failure("no delta shouyi list");
    const auto beaten = std::count_if(daily.begin(), daily.end(), [](double x) { return x > 0; });
    const double value = static_cast<double>(beaten) / static_cast<double>(daily.size());
    return MeasureResult::success(value);
  });
}

MeasureResult Yieldscope::average_excess_return(const ValueSeries& value_list, MeasureMemo* measure_dict) {
  return memoised("calculateAverage_Extra_Yield", {"average_extra_yield"}, measure_dict,
                  [&] { return of_excess_returns(*this, value_list, measure_dict, detail::mean_of); });
}

// __calculateBetaMeta: covariance over the benchmark's variance, both with divisor n - 1.
MeasureResult Yieldscope::calculate_beta_meta(const std::vector<double>& market,
                                              const std::vector<double>& portfolio) const {
  // An exception from the statistics becomes a plain failure here, so the callers only have to
  // test ok. The common divisor n - 1 cancels in the quotient: a covariance of 0.0003 over a
  // variance of 0.0002 gives a beta of 1.5.
  try {
    return MeasureResult::success(detail::sample_covariance(market, portfolio) / detail::sample_variance(market));
  } catch (const std::exception&) {
    return MeasureResult::failure_without_value();
  }
}

MeasureResult Yieldscope::beta(const ValueSeries& value_list, MeasureMemo* measure_dict) {
  return beta_along(value_list, measure_dict, nullptr);
}

// The shared body of beta and alpha. A given market replaces the lookup by date and must hold one
// return for each value after the first, in the same order; dual_alpha uses this for its partial
// series.
MeasureResult Yieldscope::beta_along(const ValueSeries& value_list, MeasureMemo* measure_dict,
                                     const std::vector<double>* market) {
  return memoised(detail::kNoTrace, {"beta"}, measure_dict, [&] {
    std::vector<double> portfolio;
    portfolio.reserve(value_list.empty() ? 0 : value_list.size() - 1);
    for (size_t i = 1; i < value_list.size(); ++i) {
      portfolio.push_back(detail::daily_return(value_list[i - 1].value, value_list[i].value));
    }
    const MeasureResult core =
        calculate_beta_meta(market != nullptr ? *market : benchmark_ratios_along(value_list), portfolio);
    if (!core.ok) return warned_failure("__calculateBetaMeta error");
    return core;
  });
}

// Computes the returns over the whole series first and splits them afterwards, so each half uses
// true one-day returns even when its days are not neighbours. Days are judged by the benchmark's
// return, not the strategy's.
MeasureResult Yieldscope::dual_beta(const ValueSeries& value_list, MeasureMemo* measure_dict) {
  return memoised(detail::kNoTrace, {"beta+", "beta-"}, measure_dict, [&] {
    std::vector<double> portfolio;
    portfolio.reserve(value_list.empty() ? 0 : value_list.size() - 1);
    for (size_t i = 1; i < value_list.size(); ++i) {
      portfolio.push_back(detail::daily_return(value_list[i - 1].value, value_list[i].value));
    }
    const std::vector<double> market = benchmark_ratios_along(value_list);
    // A repeated date takes the return computed last for it, on every occurrence.
    if (!dates_ascend(value_list)) {
      std::unordered_map<std::string, double> by_date;
      // Later entries overwrite earlier ones. If one date occurs twice with returns 0.01 and 0.03,
      // both positions end up with 0.03.
      for (size_t i = 1; i < value_list.size(); ++i) by_date[value_list[i].date] = portfolio[i - 1];
      for (size_t i = 1; i < value_list.size(); ++i) portfolio[i - 1] = by_date[value_list[i].date];
    }
    const DaySplit split = split_at_mean(market);
    // Picks the same positions from both lists, which keeps each strategy return beside the
    // benchmark return of its day.
    auto half = [&](const std::vector<size_t>& days) {
      std::vector<double> m;
      std::vector<double> p;
      m.reserve(days.size());
      p.reserve(days.size());
      for (size_t day : days) {
        m.push_back(market[day]);
        p.push_back(portfolio[day]);
      }
      return calculate_beta_meta(m, p);
    };
    return pair_of_halves(logger(), split, half, "calculateBetaMeta error", "calculateBetaMeta error");
  });
}

MeasureResult Yieldscope::alpha(const ValueSeries& value_list, const ValueSeries* market_value_list,
                                MeasureMemo* measure_dict) {
  // Without a market series of its own, the strategy is measured against the loaded benchmark
  // closes.
  const ValueSeries& market_series = market_value_list != nullptr ? *market_value_list : *market_price_list_;
  return alpha_along(value_list, market_series, measure_dict, nullptr, nullptr);
}

// Compares the realised annual return with the one that beta would explain. A span, when given,
// sets the period for annualising both series in place of their own dates, and a market is handed
// on to beta_along.
MeasureResult Yieldscope::alpha_along(const ValueSeries& value_list, const ValueSeries& market_series,
                                      MeasureMemo* measure_dict, const std::vector<double>* market,
                                      const DaySpan* span) {
  return memoised("calculateAlpha", {"alpha"}, measure_dict, [&] {
    const MeasureResult realized = annual_return_over(value_list, measure_dict, span);
    if (!realized.ok) return warned_failure("calculateAnnualizedReturns error");
    // The benchmark is a different series, so it gets no memo; the one passed in belongs to
    // value_list.
    const MeasureResult benchmark = annual_return_over(market_series, nullptr, span);
    if (!benchmark.ok) return warned_failure("calculateAnnualizedReturns error");
    const MeasureResult b = beta_along(value_list, measure_dict, market);
    if (!b.ok) return MeasureResult::failure("calculateBeta error");
    const double rf = risk_free_rate_;
    // With returns of 0.20 and 0.10, a rate of 0.04 and a beta of 1.5, the expected return is 0.04
    // + 0.06 * 1.5 = 0.13 and alpha is 0.07.
    const double value = realized.number() - (rf + (benchmark.number() - rf) * b.number());
    return MeasureResult::success(value);
  });
}

// Builds a smaller value series and benchmark series for each day set and runs alpha_along on
// both. All the per-day vectors share one index, where position k belongs to value_list[k + 1].
MeasureResult Yieldscope::dual_alpha(const ValueSeries& value_list, MeasureMemo* measure_dict) {
  return memoised("calculateDualAlpha", {"alpha+", "alpha-"}, measure_dict, [&] {
    const std::vector<double> market = benchmark_ratios_along(value_list);
    // A repeated date keeps its last value.
    std::vector<double> values;
    values.reserve(market.size());
    for (size_t i = 1; i < value_list.size(); ++i) values.push_back(value_list[i].value);
    const bool ascending = dates_ascend(value_list);
    if (!ascending) {
      std::unordered_map<std::string, double> by_date;
      for (size_t i = 1; i < value_list.size(); ++i) by_date[value_list[i].date] = value_list[i].value;
      for (size_t i = 1; i < value_list.size(); ++i) values[i - 1] = by_date[value_list[i].date];
    }
    std::vector<double> closes;
    closes.reserve(market.size());
    size_t hint = 0;
    for (size_t i = 1; i < value_list.size(); ++i) closes.push_back(market_price_dict_->at(value_list[i].date, &hint));
    const DaySplit split = split_at_mean(market);
    // Both day sets are annualised over the trading days of the whole series, the count
    // that its own annual return uses, and not over each set's first and last day.
    std::optional<DaySpan> whole;
    if (!value_list.empty()) whole = DaySpan{value_list.front().date, value_list.back().date};
    // Takes the positions by value, since it may sort them while the split itself is const.
    auto alpha_of = [&](std::vector<size_t> days) {
      const auto by_date = [&](size_t a, size_t b) { return value_list[a + 1].date < value_list[b + 1].date; };
      // Rising dates keep the days of a set, taken in series order, in date order.
      if (!ascending && !std::is_sorted(days.begin(), days.end(), by_date)) {
        // The order matters because the annual return and beta read neighbouring entries; a stable
        // sort keeps repeated dates in series order.
        std::stable_sort(days.begin(), days.end(), by_date);
      }
      ValueSeries portfolio;
      ValueSeries benchmark;
      std::vector<double> ratios;  // the benchmark's one-day return on each later day of the set
      portfolio.reserve(days.size());
      benchmark.reserve(days.size());
      ratios.reserve(days.size());
      for (size_t day : days) {
        const std::string& date = value_list[day + 1].date;
        portfolio.push_back({date, values[day]});
        benchmark.push_back({date, closes[day]});
        // The first day of a set has no predecessor in it, so it adds no ratio. Positions 0, 3 and
        // 4 give three values and the two ratios market[3] and market[4], the count that
        // beta_along needs.
        if (portfolio.size() > 1) ratios.push_back(market[day]);
      }
      // No memo is passed, because both halves would otherwise store their results under the same
      // "alpha" key.
      return alpha_along(portfolio, benchmark, nullptr, &ratios, whole ? &*whole : nullptr);
    };
    return pair_of_halves(logger(), split, alpha_of, "calculateAlpha plus error", "calculateAlpha minus error");
  });
}

// Divides the annual return above the risk-free rate by beta: (0.20 - 0.04) / 0.8 = 0.20. The
// annual return and beta share the caller's memo with the other measures.
MeasureResult Yieldscope::treynor_ratio(const ValueSeries& value_list, MeasureMemo* measure_dict) {
  return memoised(detail::kNoTrace, {"treynor_ratio"}, measure_dict, [&] {
    const MeasureResult realized = annual_return(value_list, measure_dict);
    if (!realized.ok) return warned_failure("calculateAnnualizedReturns error");
    const MeasureResult b = beta(value_list, measure_dict);
    // Beta's own failure value is handed on unchanged, so the caller sees the original cause.
    if (!b.ok) return MeasureResult{false, b.value};
    const double value = (realized.number() - risk_free_rate_) / b.number();
    return MeasureResult::success(value);
  });
}

namespace {

// The daily excess returns, the benchmark's taken by the date of each day.
std::vector<double> excess_by_date(const ValueSeries& value_list, const std::vector<double>& market) {
  std::vector<double> excess;
  excess.reserve(market.size());
  for (size_t i = 1; i < value_list.size(); ++i) {
    // The market list starts at the second date of the series, hence the index i - 1.
    excess.push_back(detail::daily_return(value_list[i - 1].value, value_list[i].value) - market[i - 1]);
  }
  return excess;
}

// A statistic of the daily excess returns by date, of a series whose dates span at
// least one trading day.
template <class Statistic>
MeasureResult of_excess_by_date(Yieldscope& calc, const ValueSeries& value_list, const std::vector<double>& market,
                                Statistic statistic) {
  const std::vector<double> excess = excess_by_date(value_list, market);
  const std::string& first_date = detail::element(value_list, 0).date;
  // Only the success of the count is used; the number of days does not enter the statistic.
  if (!calc.count_trading_days(first_date, value_list.back().date).ok) {
    return MeasureResult::failure("no trading days");
  }
  return MeasureResult::success(statistic(excess));
}

}  // namespace

// The deviation uses the population form, with divisor n, while benchmark_volatility divides by n
// - 1, so the two are not on quite the same footing for short series.
MeasureResult Yieldscope::tracking_error(const ValueSeries& value_list, MeasureMemo* measure_dict) {
  return memoised("calculateTrackingError", {"tracking_error"}, measure_dict, [&] {
    return of_excess_by_date(
        *this, value_list, benchmark_ratios_along(value_list),
        [](const std::vector<double>& excess) { return detail::population_std(excess) * detail::kSqrt250; });
  });
}

// Scales the mean by 250 and the deviation by kSqrt250 before dividing, so both are yearly
// figures. The deviation is the same expression as in tracking_error, and a change to one should
// be made in both.
MeasureResult Yieldscope::information_ratio(const ValueSeries& value_list, MeasureMemo* measure_dict) {
  return memoised("calculateInformationRatio", {"information_ratio"}, measure_dict, [&] {
    return of_excess_by_date(*this, value_list, benchmark_ratios_along(value_list),
                             [](const std::vector<double>& excess) {
                               const double mean = detail::mean_of(excess) * 250;
                               const double spread = detail::population_std(excess) * detail::kSqrt250;
                               return mean * 1.0 / spread;
                             });
  });
}

// Measures only the days on which the strategy falls short of the benchmark, but divides by all
// days. A shortfall of 0.01 on one of two days gives sqrt(250 * 0.0001 / 2), about 0.112.
MeasureResult Yieldscope::downside_risk(const ValueSeries& value_list, MeasureMemo* measure_dict) {
  return memoised("calculateDownsideRisk", {"downside_risk"}, measure_dict, [&] {
    int64_t count = 0;
    double sum = 0.0;
    size_t hint = 0;
    for (size_t i = 1; i < value_list.size(); ++i) {
      const double r = detail::daily_return(value_list[i - 1].value, value_list[i].value);
      ++count;
      const double b = market_ratio_dict_->at(value_list[i].date, &hint);
      if (r < b) sum += (r - b) * (r - b);
    }
    // Reached with a zero count when the series has fewer than two values, which leaves no daily
    // return.
    if (count == 0) throw host::ZeroDivisionError("float division by zero");
    const double value = std::sqrt(250 * sum / static_cast<double>(count));
    return MeasureResult::success(value);
  });
}

// Divides the annual return above the risk-free rate by downside_risk, so the risk is counted
// against the benchmark and not against the rate. A strategy that never falls short has zero risk
// and ends in the exception below.
MeasureResult Yieldscope::sortino(const ValueSeries& value_list, MeasureMemo* measure_dict) {
  return memoised("calculateSortino", {"sortino"}, measure_dict, [&] {
    const MeasureResult annual = annual_return(value_list, measure_dict);
    if (!annual.ok) return MeasureResult::failure("getAnnualYield error");
    const std::string& first_date = detail::element(value_list, 0).date;
    const auto [rate_ok, rate] = risk_free_rate_for(first_date, value_list.back().date);
    if (!rate_ok) warn("getRiskFreeRate error");
    const MeasureResult risk = downside_risk(value_list, measure_dict);
    if (!risk.ok) return MeasureResult::failure("getdownside_risk error");
    // Raised only after downside_risk has run, so a failure of that measure is reported ahead of
    // the missing rate.
    if (!rate_ok) throw host::TypeError("unsupported operand type(s) for -: 'float' and 'str'");
    if (risk.number() == 0.0) throw host::ZeroDivisionError("float division by zero");
    const double value = (annual.number() - rate) / risk.number();
    return MeasureResult::success(value);
  });
}

// Uses only the loaded closes; the series argument is there for the common signature. Closes
// running from 4000 to 4400 give 0.10.
MeasureResult Yieldscope::benchmark_return(const ValueSeries& /*value_list*/, MeasureMemo* measure_dict) {
  return memoised("calculateBenchYield", {"benchmark_yield"}, measure_dict, [&] {
    const ValueSeries& closes = *market_price_list_;
    const double first = detail::element(closes, 0).value;
    if (first == 0.0) throw host::ZeroDivisionError("float division by zero");
    const double r = (closes.back().value - first) / first;
    // A single close counts as no return, but the zero check above still applies to it.
    const double value = closes.size() <= 1 ? 0.0 : r;
    return MeasureResult::success(value);
  });
}

// Annualises over the trading days between the first and last benchmark close, not over the
// strategy's dates. Fewer than two closes give 0 before any division.
MeasureResult Yieldscope::benchmark_annual_return(const ValueSeries& /*value_list*/, MeasureMemo* measure_dict) {
  return memoised("calculateBenchAnnuaReturns", {"benchmark_annual_yield"}, measure_dict, [&] {
    const ValueSeries& closes = *market_price_list_;
    if (closes.size() <= 1) return MeasureResult::success(0.0);
    // The memo is shared, so the total return is also left under its own key for a later request.
    const MeasureResult total = benchmark_return(closes, measure_dict);
    if (!total.ok) return warned_failure("getBenchYield error");
    const MeasureResult days = count_trading_days(closes.front().date, closes.back().date);
    if (!days.ok) return warned_failure("getTradeDays error");
    const double value = annualised(total.number(), std::get<int64_t>(days.value));
    return MeasureResult::success(value);
  });
}

MeasureResult Yieldscope::benchmark_volatility(const ValueSeries& /*value_list*/, MeasureMemo* measure_dict) {
  return memoised("calculateBenchmarkVolatility", {"benchmark_volatility"}, measure_dict, [&] {
    std::vector<double> ratios;
    ratios.reserve(market_ratio_list_->size());
    for (const DatedValue& ratio : *market_ratio_list_) ratios.push_back(ratio.value);
    double value = 0.0;
    // One ratio or none keeps the value 0, because the divisor n - 1 would be zero for a single
    // ratio.
    if (ratios.size() > 1) {
      const double mean = detail::mean_of(ratios);
      double squares = 0.0;
      for (double x : ratios) squares += (x - mean) * (x - mean);
      value = std::sqrt(squares / static_cast<double>(ratios.size() - 1)) * detail::kSqrt250;
    }
    return MeasureResult::success(value);
  });
}

// Both total returns come first and share the memo; the days are then counted over the strategy's
// dates, also for the benchmark's part.
MeasureResult Yieldscope::excess_annual_return(const ValueSeries& value_list, MeasureMemo* measure_dict) {
  return memoised("calcExceedAnnualYield", {"exceed_annual_yield"}, measure_dict, [&] {
    if (value_list.size() <= 1) return MeasureResult::success(0.0);
    const MeasureResult y = total_return(value_list, measure_dict);
    if (!y.ok) return MeasureResult::failure("getcalculateYield error");
    const MeasureResult b = benchmark_return(value_list, measure_dict);
    if (!b.ok) return MeasureResult::failure("getBenchYield error");
    const MeasureResult days = count_trading_days(value_list.front().date, value_list.back().date);
    if (!days.ok) return MeasureResult::failure("getTradeDays error");
    // The excess is taken on the total returns, before annualising.
    const double base = 1 + y.number() - b.number();
    // With returns of 0.20 and 0.10 over 125 days, the base is 1.10 and the result 1.10^2 - 1 =
    // 0.21, which differs from the gap between two separately annualised returns.
    const double value = std::pow(base, 250.0 / static_cast<double>(std::get<int64_t>(days.value))) - 1;
    return MeasureResult::success(value);
  });
}

}  // namespace corvanta::mod::zentro::modules::vlcelery_utils

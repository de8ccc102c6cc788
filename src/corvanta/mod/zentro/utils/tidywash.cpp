#include "corvanta/mod/zentro/utils/tidywash.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "host/error.hpp"
#include "host/numeric.hpp"
#include "host/text.hpp"

namespace corvanta::mod::zentro::utils {
namespace {

constexpr double kMissing = std::numeric_limits<double>::quiet_NaN();

// The working table of a chain: the float columns' values, changed in place step by step.
using Columns = std::vector<std::vector<double>>;

// The median of `values`, reordering them; missing when there are none.
double median_in_place(std::vector<double>& values) {
  if (values.empty()) return kMissing;
  const size_t middle = values.size() / 2;
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(middle), values.end());
  const double upper = values[middle];
  if (values.size() % 2 == 1) return upper;
  const double lower = *std::max_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(middle));
  return (lower + upper) / 2.0;
}

// The present values of a column, into `out`.
void gather_present(std::span<const double> column, std::vector<double>& out) {
  out.clear();
  for (double value : column) {
    if (!std::isnan(value)) out.push_back(value);
  }
}

double median_of_present(std::span<const double> column, std::vector<double>& scratch) {
  gather_present(column, scratch);
  return median_in_place(scratch);
}

// The median of |x − center| over the present values; a deviation that is itself NaN
// (an infinity less the same infinity) counts as missing.
double median_deviation(std::span<const double> column, double center, std::vector<double>& scratch) {
  scratch.clear();
  for (double value : column) {
    const double deviation = std::fabs(value - center);
    if (!std::isnan(deviation)) scratch.push_back(deviation);
  }
  return median_in_place(scratch);
}

struct Moments {
  double mean = kMissing;
  double sd = kMissing;
  double min = kMissing;
  double max = kMissing;
};

// Mean, sample standard deviation, minimum and maximum of the present values. The mean is
// corrected once by the mean of the deviations from it, so that a column of equal values
// has the value itself as its mean and exactly zero deviations.
Moments moments_of(std::span<const double> column, std::vector<double>& scratch) {
  gather_present(column, scratch);
  Moments moments;
  const size_t count = scratch.size();
  if (count == 0) return moments;
  const auto [lowest, highest] = std::minmax_element(scratch.begin(), scratch.end());
  moments.min = *lowest;
  moments.max = *highest;
  const double n = static_cast<double>(count);
  moments.mean = host::pairwise_sum(scratch) / n;
  // An infinite mean stays as it is: its deviations are all infinite or missing.
  if (std::isfinite(moments.mean)) {
    const double first = moments.mean;
    for (double& value : scratch) value -= first;
    moments.mean = first + host::pairwise_sum(scratch) / n;
  }
  if (count < 2) return moments;
  gather_present(column, scratch);
  for (double& value : scratch) {
    const double deviation = value - moments.mean;
    value = deviation * deviation;
  }
  moments.sd = std::sqrt(host::pairwise_sum(scratch) / (n - 1.0));
  return moments;
}

// Values at or below `low` become `low`, at or above `high` become `high`; a missing
// bound compares false and moves nothing.
void clip(std::vector<double>& column, double low, double high) {
  for (double& value : column) {
    if (value <= low) {
      value = low;
    } else if (value >= high) {
      value = high;
    }
  }
}

void median_extremum(Columns& columns) {
  std::vector<double> scratch;
  for (std::vector<double>& column : columns) {
    const double median = median_of_present(column, scratch);
    const double mad = median_deviation(column, median, scratch);
    clip(column, median - 5.2 * mad, median + 5.2 * mad);
  }
}

void triple_deviation(Columns& columns) {
  std::vector<double> scratch;
  for (std::vector<double>& column : columns) {
    const Moments moments = moments_of(column, scratch);
    clip(column, moments.mean - 3.0 * moments.sd, moments.mean + 3.0 * moments.sd);
  }
}

// The p-th percentile by linear interpolation between the two nearest ranks of the sorted
// values, given the values reordered so far that every value before `from` is at most
// every value from it on; the values are reordered further.
double percentile_from(std::vector<double>& values, size_t from, double p) {
  const double h = static_cast<double>(values.size() - 1) * p / 100.0;
  const auto rank = static_cast<size_t>(std::floor(h));
  const auto at = values.begin() + static_cast<std::ptrdiff_t>(rank);
  std::nth_element(values.begin() + static_cast<std::ptrdiff_t>(from), at, values.end());
  const double fraction = h - static_cast<double>(rank);
  if (fraction == 0.0) return *at;
  const double next = *std::min_element(at + 1, values.end());
  return *at + fraction * (next - *at);
}

void four_point(Columns& columns) {
  std::vector<double> all;
  for (const std::vector<double>& column : columns) all.insert(all.end(), column.begin(), column.end());
  if (all.empty() || std::any_of(all.begin(), all.end(), [](double value) { return std::isnan(value); })) return;
  const double q25 = percentile_from(all, 0, 25.0);
  const auto from = static_cast<size_t>(std::floor(static_cast<double>(all.size() - 1) * 25.0 / 100.0));
  const double q75 = percentile_from(all, from, 75.0);
  for (std::vector<double>& column : columns) {
    const double median = median_of_present(column, all);
    clip(column, q25 - 1.5 * (median - q25), q75 + 1.5 * (q75 - median));
  }
}

void standardize(Columns& columns) {
  std::vector<double> scratch;
  for (std::vector<double>& column : columns) {
    const Moments moments = moments_of(column, scratch);
    for (double& value : column) value = (value - moments.mean) / moments.sd;
  }
}

void range_standardize(Columns& columns) {
  std::vector<double> scratch;
  for (std::vector<double>& column : columns) {
    const Moments moments = moments_of(column, scratch);
    const double range = moments.max - moments.min;
    for (double& value : column) value = (value - moments.mean) / range;
  }
}

void range_normalization(Columns& columns) {
  for (std::vector<double>& column : columns) {
    double low = std::numeric_limits<double>::infinity();
    double high = -low;
    bool any = false;
    for (double value : column) {
      if (std::isnan(value)) continue;
      low = std::min(low, value);
      high = std::max(high, value);
      any = true;
    }
    if (!any) continue;
    const double range = high - low;
    for (double& value : column) value = (value - low) / range;
  }
}

// Rank over k present values, ties sharing the average of the positions they take, / k.
void percentage_score(Columns& columns) {
  std::vector<std::pair<double, uint32_t>> order;
  for (std::vector<double>& column : columns) {
    order.clear();
    for (size_t row = 0; row < column.size(); ++row) {
      if (!std::isnan(column[row])) order.emplace_back(column[row], static_cast<uint32_t>(row));
    }
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    const double count = static_cast<double>(order.size());
    for (size_t first = 0; first < order.size();) {
      size_t last = first + 1;
      while (last < order.size() && order[last].first == order[first].first) ++last;
      const double rank = (static_cast<double>(first + 1) + static_cast<double>(last)) / 2.0;
      for (size_t i = first; i < last; ++i) column[order[i].second] = rank / count;
      first = last;
    }
  }
}

struct Step {
  std::string_view name;
  void (*apply)(Columns&);
};

constexpr std::array<Step, 7> kSteps = {{
    {"median_extremum", median_extremum},
    {"triple_deviation", triple_deviation},
    {"four_point", four_point},
    {"standardize", standardize},
    {"range_standardize", range_standardize},
    {"range_normalization", range_normalization},
    {"percentage_score", percentage_score},
}};

const Step& step_named(std::string_view name) {
  for (const Step& step : kSteps) {
    if (step.name == name) return step;
  }
  throw host::AttributeError("module 'corvanta.mod.zentro.utils.tidywash' has no attribute '_{}'", name);
}

// A step on its own: every column must be float64.
host::Frame apply_alone(const host::Frame& df, std::string_view name) {
  Columns columns;
  columns.reserve(df.columns().size());
  for (const host::Column& column : df.columns()) columns.push_back(column.floats());
  step_named(name).apply(columns);
  std::vector<host::Column> out;
  out.reserve(columns.size());
  for (size_t i = 0; i < columns.size(); ++i) out.emplace_back(df.columns()[i].name(), std::move(columns[i]));
  return host::Frame(df.index(), std::move(out));
}

}  // namespace

host::Frame factor_clean(const host::Frame& df, std::string_view clean_ty) {
  if (clean_ty.empty()) return df;
  std::vector<const Step*> steps;
  for (const std::string& name : host::split(clean_ty, '-')) steps.push_back(&step_named(name));

  std::vector<host::Column> out;
  std::vector<const host::Column*> floats;
  Columns columns;
  for (const host::Column& column : df.columns()) {
    if (column.type() == host::ColumnType::Float64) {
      floats.push_back(&column);
      columns.push_back(column.floats());
    } else {
      out.push_back(column);
    }
  }
  for (const Step* step : steps) step->apply(columns);
  for (size_t i = 0; i < columns.size(); ++i) out.emplace_back(floats[i]->name(), std::move(columns[i]));
  return host::Frame(df.index(), std::move(out));
}

host::Frame _median_extremum(const host::Frame& df) { return apply_alone(df, "median_extremum"); }
host::Frame _triple_deviation(const host::Frame& df) { return apply_alone(df, "triple_deviation"); }
host::Frame _four_point(const host::Frame& df) { return apply_alone(df, "four_point"); }
host::Frame _standardize(const host::Frame& df) { return apply_alone(df, "standardize"); }
host::Frame _range_standardize(const host::Frame& df) { return apply_alone(df, "range_standardize"); }
host::Frame _range_normalization(const host::Frame& df) { return apply_alone(df, "range_normalization"); }
host::Frame _percentage_score(const host::Frame& df) { return apply_alone(df, "percentage_score"); }

}  // namespace corvanta::mod::zentro::utils

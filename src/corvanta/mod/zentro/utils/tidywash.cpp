#include "corvanta/mod/zentro/utils/tidywash.hpp"

#include <algorithm>
#include <array>
#include <bit>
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

// A key of a double whose unsigned order is the double's order (no NaN among them).
uint64_t order_key(double value) {
  const auto bits = std::bit_cast<uint64_t>(value);
  return (bits >> 63) != 0 ? ~bits : bits | (uint64_t{1} << 63);
}

// Order statistics of long columns by radix: a count of the leading bits of every value's
// key finds the bucket that holds the wanted rank, and only that bucket's values are looked
// at again, by their next bits, until few are left for a selection by partition. About two
// passes over a column, without the mispredicted branches of partitioning it many times.
class RankSelector {
 public:
  struct Selected {
    double value = kMissing;
    size_t count = 0;
  };

  // Of the present values of transform(x) over `column` (a transformed value that is NaN
  // is missing), their count and the one of rank rank_of(count), from 0; none when there
  // is no present value.
  template <class Transform, class Rank>
  Selected select(std::span<const double> column, Rank rank_of, Transform transform) {
    candidates_.clear();
    if (column.size() <= kFewEnough) {
      for (double x : column) {
        const double value = transform(x);
        if (!std::isnan(value)) candidates_.push_back(value);
      }
      const size_t count = candidates_.size();
      return count == 0 ? Selected{} : Selected{partitioned(rank_of(count)), count};
    }
    const int shift = 64 - digit_bits(column.size());
    counts_.assign(size_t{1} << (64 - shift), 0);
    size_t count = 0;
    for (double x : column) {
      const double value = transform(x);
      if (std::isnan(value)) continue;
      ++counts_[order_key(value) >> shift];
      ++count;
    }
    if (count == 0) return {};
    size_t k = rank_of(count);
    const uint64_t bucket = bucket_of(k);
    for (double x : column) {
      const double value = transform(x);
      if (!std::isnan(value) && order_key(value) >> shift == bucket) candidates_.push_back(value);
    }
    return {narrowed(k, shift), count};
  }

 private:
  // Below this many values a selection by partition, in cache, is as fast.
  static constexpr size_t kFewEnough = 1024;

  // Wide digits for long columns, narrow ones where clearing and scanning the counts of a
  // wide one would cost more than the values.
  static int digit_bits(size_t count) { return count >= (size_t{1} << 18) ? 16 : 12; }

  // The bucket that holds rank `k`; `k` becomes the rank within it.
  uint64_t bucket_of(size_t& k) const {
    size_t before = 0;
    uint64_t bucket = 0;
    while (k >= before + counts_[bucket]) before += counts_[bucket++];
    k -= before;
    return bucket;
  }

  // The k-th smallest of the candidates, whose keys agree but for their `undecided` low bits.
  double narrowed(size_t k, int undecided) {
    while (candidates_.size() > kFewEnough && undecided > 0) {
      const int bits = std::min(digit_bits(candidates_.size()), undecided);
      undecided -= bits;
      const uint64_t mask = (uint64_t{1} << bits) - 1;
      auto digit = [undecided, mask](double value) { return (order_key(value) >> undecided) & mask; };
      counts_.assign(mask + 1, 0);
      for (double value : candidates_) ++counts_[digit(value)];
      const uint64_t bucket = bucket_of(k);
      size_t kept = 0;
      for (double value : candidates_) {
        if (digit(value) == bucket) candidates_[kept++] = value;
      }
      candidates_.resize(kept);
    }
    return partitioned(k);
  }

  double partitioned(size_t k) {
    const auto at = candidates_.begin() + static_cast<std::ptrdiff_t>(k);
    std::nth_element(candidates_.begin(), at, candidates_.end());
    return *at;
  }

  std::vector<uint32_t> counts_;
  std::vector<double> candidates_;
};

// The median of the present values of transform(x) over `column`: the middle one, or the
// mean of the two middle ones; missing when there are none.
template <class Transform>
double median_of(std::span<const double> column, RankSelector& selector, Transform transform) {
  const auto [upper, count] = selector.select(
      column, [](size_t n) { return n / 2; }, transform);
  if (count % 2 == 1 || count == 0) return upper;
  // The value just below the middle: the upper one itself when it is tied there.
  size_t below = 0;
  double lower = -std::numeric_limits<double>::infinity();
  for (double x : column) {
    const double value = transform(x);
    if (value < upper) {
      ++below;
      lower = std::max(lower, value);
    }
  }
  return ((below < count / 2 ? upper : lower) + upper) / 2.0;
}

double median_of_present(std::span<const double> column, RankSelector& selector) {
  return median_of(column, selector, [](double x) { return x; });
}

// The median of |x − center| over the present values; a deviation that is itself NaN
// (an infinity less the same infinity) counts as missing.
double median_deviation(std::span<const double> column, double center, RankSelector& selector) {
  return median_of(column, selector, [center](double x) { return std::fabs(x - center); });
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
  Moments moments;
  scratch.clear();
  double low = std::numeric_limits<double>::infinity();
  double high = -low;
  for (double value : column) {
    if (std::isnan(value)) continue;
    scratch.push_back(value);
    low = std::min(low, value);
    high = std::max(high, value);
  }
  const size_t count = scratch.size();
  if (count == 0) return moments;
  moments.min = low;
  moments.max = high;
  const double n = static_cast<double>(count);
  moments.mean = host::pairwise_sum(scratch) / n;
  // The scratch values less `offset` are the deviations from the mean.
  double offset = moments.mean;
  // An infinite mean stays as it is: its deviations are all infinite or missing.
  if (std::isfinite(moments.mean)) {
    const double first = moments.mean;
    for (double& value : scratch) value -= first;
    offset = host::pairwise_sum(scratch) / n;
    moments.mean = first + offset;
  }
  if (count < 2) return moments;
  for (double& value : scratch) {
    const double deviation = value - offset;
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
  RankSelector selector;
  for (std::vector<double>& column : columns) {
    const double median = median_of_present(column, selector);
    const double mad = median_deviation(column, median, selector);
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

// Where the p-th percentile of `count` sorted values lies: h = (count − 1) × p / 100, its
// whole part the rank of the lower of the two values it falls between.
struct PercentilePlace {
  size_t rank;
  double fraction;
};

PercentilePlace percentile_place(size_t count, double p) {
  const double h = static_cast<double>(count - 1) * p / 100.0;
  const double whole = std::floor(h);
  return {static_cast<size_t>(whole), h - whole};
}

// The percentile at `place` by linear interpolation between the two nearest ranks, given
// the values reordered so far that every value before `from` is at most every value from
// it on (`from` at most the place's rank); the values are reordered further.
double percentile_at(std::vector<double>& values, size_t from, PercentilePlace place) {
  const auto at = values.begin() + static_cast<std::ptrdiff_t>(place.rank);
  std::nth_element(values.begin() + static_cast<std::ptrdiff_t>(from), at, values.end());
  if (place.fraction == 0.0) return *at;
  const double next = *std::min_element(at + 1, values.end());
  return *at + place.fraction * (next - *at);
}

void four_point(Columns& columns) {
  std::vector<double> all;
  for (const std::vector<double>& column : columns) all.insert(all.end(), column.begin(), column.end());
  if (all.empty() || std::any_of(all.begin(), all.end(), [](double value) { return std::isnan(value); })) return;
  const PercentilePlace lower = percentile_place(all.size(), 25.0);
  const double q25 = percentile_at(all, 0, lower);
  const double q75 = percentile_at(all, lower.rank, percentile_place(all.size(), 75.0));
  RankSelector selector;
  for (std::vector<double>& column : columns) {
    const double median = median_of_present(column, selector);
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

// A present value by its order key, with its row.
struct Keyed {
  uint64_t key;
  uint32_t row;
};

// Sorts by key, least significant digit first, skipping the digits that every key shares
// (the leading ones, mostly): a few passes of counting and moving, where sorting by
// comparison takes many times as long on a long column.
void sort_by_key(std::vector<Keyed>& items, std::vector<Keyed>& buffer) {
  constexpr int kBits = 11;
  constexpr size_t kBuckets = size_t{1} << kBits;
  constexpr int kPasses = (64 + kBits - 1) / kBits;
  std::vector<std::array<uint32_t, kBuckets>> counts(kPasses);
  for (const Keyed& item : items) {
    for (int pass = 0; pass < kPasses; ++pass) ++counts[pass][(item.key >> (pass * kBits)) & (kBuckets - 1)];
  }
  buffer.resize(items.size());
  for (int pass = 0; pass < kPasses; ++pass) {
    std::array<uint32_t, kBuckets>& count = counts[pass];
    if (items.empty() || count[(items.front().key >> (pass * kBits)) & (kBuckets - 1)] == items.size()) continue;
    uint32_t next = 0;
    for (uint32_t& slot : count) next += std::exchange(slot, next);
    for (const Keyed& item : items) buffer[count[(item.key >> (pass * kBits)) & (kBuckets - 1)]++] = item;
    items.swap(buffer);
  }
}

// Rank over k present values, ties sharing the average of the positions they take, / k.
void percentage_score(Columns& columns) {
  std::vector<Keyed> order;
  std::vector<Keyed> buffer;
  for (std::vector<double>& column : columns) {
    order.clear();
    for (size_t row = 0; row < column.size(); ++row) {
      // Adding 0.0 makes -0.0 the 0.0 it ties with.
      if (!std::isnan(column[row])) order.push_back({order_key(column[row] + 0.0), static_cast<uint32_t>(row)});
    }
    sort_by_key(order, buffer);
    const double count = static_cast<double>(order.size());
    for (size_t first = 0; first < order.size();) {
      size_t last = first + 1;
      while (last < order.size() && order[last].key == order[first].key) ++last;
      const double rank = (static_cast<double>(first + 1) + static_cast<double>(last)) / 2.0;
      for (size_t i = first; i < last; ++i) column[order[i].row] = rank / count;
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

// Factor tables cleaned of extreme values and rescaled by a chain of named steps, for the
// research environment. Only the float64 columns hold factor values and are cleaned;
// every other column is carried through unchanged, in front of them.
#pragma once

#include <string_view>

#include "host/frame.hpp"

namespace corvanta::mod::zentro::utils {

// df数据清理，clean_ty清洗方式: cleans `df` by the steps named in `clean_ty`, joined by
// "-" ("median_extremum-standardize"), left to right; a step may come more than once.
// The result has the input's row labels, its columns of other types in input order, then
// its float64 columns in input order with the steps applied. Rows are matched by
// position; labels never take part, and may repeat. An empty `clean_ty` gives a copy of
// `df` as it is. A name that is not a step (a capital letter, a space, the empty name of
// a leading, trailing or doubled "-") fails with an AttributeError naming `_` and the
// name, before any column is touched.
host::Frame factor_clean(const host::Frame& df, std::string_view clean_ty);

// The steps. Each takes a table of float64 columns only (another column type fails with
// a TypeError) and gives a new table of the same shape. Statistics are taken per column
// over its present values; a missing value (NaN) stays missing. A constant column has
// exactly zero deviations from its mean.

// 去极值:中位数法 (extreme values, median method): clips each column to
// median ± 5.2 × MAD, MAD being the median of |x − median| without a scale factor.
host::Frame _median_extremum(const host::Frame& df);
// 去极值：3倍标准差法 (extreme values, three standard deviations): clips each column to
// mean ± 3 × sd, sd the sample standard deviation (n − 1); fewer than two values stay.
host::Frame _triple_deviation(const host::Frame& df);
// 去极值：四分位法 (extreme values, quartile method): clips each column to
// q25 − 1.5 × (median − q25) … q75 + 1.5 × (q75 − median), with q25 and q75 the linear
// percentiles of all values of the whole table together and the median the column's own.
// A table with a missing value anywhere, or with no value at all, comes back unchanged.
host::Frame _four_point(const host::Frame& df);
// 因子无量纲化处理:标准化法 (standardisation): (x − mean) / sd.
host::Frame _standardize(const host::Frame& df);
// 因子无量纲化处理：极差标准化法 (range standardisation): (x − mean) / (max − min).
host::Frame _range_standardize(const host::Frame& df);
// 因子无量纲化处理：极差正规化法 (range normalisation): (x − min) / (max − min).
host::Frame _range_normalization(const host::Frame& df);
// 因子无量纲化处理：百分比打分法 (percentage score): the value's rank among the column's k
// present values, ties given the average of their ranks, divided by k.
host::Frame _percentage_score(const host::Frame& df);

}  // namespace corvanta::mod::zentro::utils

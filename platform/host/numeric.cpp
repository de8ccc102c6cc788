/*
 * Adds doubles in a fixed grouping, since rounding makes a sum depend on the order in which its
 * terms meet.
 */
#include "host/numeric.hpp"

#include <algorithm>
#include <cstddef>

namespace host {

double pairwise_sum(std::span<const double> values) {
  constexpr size_t kLanes = 8;
  constexpr size_t kBlock = 128;
  const size_t count = values.size();
  if (count < kLanes) {
    double sum = 0.0;
    for (double value : values) sum += value;
    return sum;
  }
  if (count <= kBlock) {
    double lanes[kLanes];
    std::copy_n(values.begin(), kLanes, lanes);
    size_t i = kLanes;
    for (; i < count - count % kLanes; i += kLanes) {
      for (size_t lane = 0; lane < kLanes; ++lane) lanes[lane] += values[i + lane];
    }
    double sum = ((lanes[0] + lanes[1]) + (lanes[2] + lanes[3])) + ((lanes[4] + lanes[5]) + (lanes[6] + lanes[7]));
    for (; i < count; ++i) sum += values[i];
    return sum;
  }
  size_t half = count / 2;
  // Cutting at a multiple of eight keeps the first part in whole lanes: 200 values split into 96
  // and 104, and each then fits one block.
  half -= half % kLanes;
  return pairwise_sum(values.first(half)) + pairwise_sum(values.subspan(half));
}

}  // namespace host

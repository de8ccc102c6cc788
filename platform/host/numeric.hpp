// Sums in the order of the host runtime's numeric arrays, so that means, averages and
// statistics computed here agree with the host's to the last bit.
#pragma once

#include <span>

namespace host {

// The sum of `values` as the host's arrays add them: eight running sums over blocks of up
// to 128 values, the halves of longer runs summed apart. A plain running sum can differ in
// the last digit, and a mean or a weighted price shows it.
double pairwise_sum(std::span<const double> values);

}  // namespace host

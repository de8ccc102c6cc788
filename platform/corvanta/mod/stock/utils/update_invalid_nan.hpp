// The package's guard around the computation of a position's figures (prices, values,
// profits, margins), the one place that decides what an unavailable figure reads as.
//
// The policy, for the whole project: NaN stands for a figure that is not available and
// stays NaN. A finite number, NaN and an infinity come back unchanged; a computation that
// fails with a ZeroDivisionError (a ratio over a zero base) gives NaN. Every other error
// reaches the caller. Figures that must read 0 in place of NaN guard themselves, where
// their own rules say so.
#pragma once

#include <limits>
#include <utility>

#include "host/error.hpp"

namespace corvanta::mod::stock::utils {

template <class Compute>
double update_invalid_nan(Compute&& compute) {
  try {
    return std::forward<Compute>(compute)();
  } catch (const host::Error& error) {
    if (error.kind() != host::ErrorKind::ZeroDivisionError) throw;
    return std::numeric_limits<double>::quiet_NaN();
  }
}

}  // namespace corvanta::mod::stock::utils

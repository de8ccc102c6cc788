// Small checks of the engine that several of its users share.
#pragma once

#include <cmath>
#include <optional>

namespace ztquant {

// A price that can be traded at: a number above 0 (not NaN, not infinite).
inline bool is_valid_price(double price) { return std::isfinite(price) && price > 0; }
inline bool is_valid_price(const std::optional<double>& price) { return price && is_valid_price(*price); }

}  // namespace ztquant

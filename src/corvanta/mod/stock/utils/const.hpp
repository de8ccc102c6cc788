// Market-data field tables and the position effects of orders and trades.
#pragma once

#include "ztquant/const.hpp"

namespace corvanta::mod::stock::utils {

// One enumeration with the engine's, so that members of the same name are equal.
using POSITION_EFFECT = ztquant::POSITION_EFFECT;

}  // namespace corvanta::mod::stock::utils

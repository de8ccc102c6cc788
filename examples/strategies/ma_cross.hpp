// A moving-average cross over every stock of the universe: 100 shares are bought when
// the 10-day average of the closes crosses above the 30-day one, and the whole holding
// is sold when it crosses below. Suspended days take no part in the averages.
#pragma once

#include "ztquant/strategy_loader.hpp"

namespace corvanta::examples {

class MovingAverageCross final : public ztquant::StrategyProgram {
 public:
  static constexpr int kShort = 10;
  static constexpr int kLong = 30;
  // A build of its own may buy another lot: the end-to-end check builds one of 200 shares,
  // whose fills tell the library's code from the program's.
#ifdef CORVANTA_MA_CROSS_LOT
  static constexpr double kLot = CORVANTA_MA_CROSS_LOT;
#else
  static constexpr double kLot = 100;
#endif

  void handle_bar(ztquant::UserContext& context, ztquant::BarMap& bar_dict) override;
};

}  // namespace corvanta::examples

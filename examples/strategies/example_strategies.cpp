/*
 * Files a factory under "ma_cross" in the shared registry; each call of it makes a new
 * MovingAverageCross.
 */
#include "examples/strategies/example_strategies.hpp"

#include <memory>

#include "examples/strategies/ma_cross.hpp"
#include "ztquant/strategy_loader.hpp"

namespace corvanta::examples {

void register_example_strategies() {
  ztquant::StrategyRegistry::instance().add("ma_cross", [] { return std::make_unique<MovingAverageCross>(); });
}

}  // namespace corvanta::examples

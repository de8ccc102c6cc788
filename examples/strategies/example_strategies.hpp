// The example strategies under the names a run locates them by (`--strategy ma_cross`).
#pragma once

namespace corvanta::examples {

// Enters them into the engine's strategy registry; called once at program start.
void register_example_strategies();

}  // namespace corvanta::examples

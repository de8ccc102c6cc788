// What the mods of one run hand back to the run's caller beside the engine's result.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace corvanta::run {

// The benchmark a run's benchmark account followed: its code, the benchmark portfolio's
// unit net value after each settlement, and whether the account ever held the benchmark.
struct FollowedBenchmark {
  std::string code;
  std::vector<double> unit_values;
  bool held = false;
};

// One run's outcome: made by the caller of the run, whose own table of mods
// (system_mods) fills it as they end.
struct RunOutcome {
  // None while the run follows no benchmark.
  std::optional<FollowedBenchmark> benchmark;
};

}  // namespace corvanta::run

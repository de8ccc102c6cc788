// What the mods of one run hand back to the run's caller beside the engine's result, and
// the scope through which the caller's own outcome reaches the mods the engine makes.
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

// One run's outcome: made by the caller of the run, filled by the run's mods as they end.
struct RunOutcome {
  // None while the run follows no benchmark.
  std::optional<FollowedBenchmark> benchmark;
};

// While it lives, the mods the engine makes hand what they find to `outcome`. The engine
// makes a run's mods from the program's one table of factories, which take nothing from
// the run: this is how a run's own outcome reaches them. Outside a scope there is none,
// so nothing a run found outlives its caller's outcome. One run at a time, as the engine
// keeps one environment at a time: a second scope while one lives is a RuntimeError.
class OutcomeScope {
 public:
  explicit OutcomeScope(RunOutcome& outcome);
  ~OutcomeScope();
  OutcomeScope(const OutcomeScope&) = delete;
  OutcomeScope& operator=(const OutcomeScope&) = delete;

  // The outcome of the scope that lives; null outside every scope.
  static RunOutcome* current();
};

}  // namespace corvanta::run

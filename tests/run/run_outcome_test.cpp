// The scope through which a run's own outcome reaches the mods the engine makes for it.
#include "run/run_outcome.hpp"

#include <gtest/gtest.h>

#include "host/error.hpp"
#include "support/expect_error.hpp"

namespace {

using corvanta::run::OutcomeScope;
using corvanta::run::RunOutcome;

TEST(OutcomeScopeTest, NamesItsOutcomeWhileItLivesAndNoneAfter) {
  EXPECT_EQ(OutcomeScope::current(), nullptr);
  RunOutcome outcome;
  {
    const OutcomeScope scope(outcome);
    EXPECT_EQ(OutcomeScope::current(), &outcome);
  }
  EXPECT_EQ(OutcomeScope::current(), nullptr);
}

// One run at a time: a second scope would hand the first run's mods another outcome.
TEST(OutcomeScopeTest, RefusesASecondScopeWhileOneLives) {
  RunOutcome first;
  RunOutcome second;
  const OutcomeScope scope(first);
  test_support::expect_error([&] { const OutcomeScope again(second); }, host::ErrorKind::RuntimeError,
                             "a run's outcome is being collected already: one run at a time");
  EXPECT_EQ(OutcomeScope::current(), &first);
}

}  // namespace

#include "run/run_outcome.hpp"

#include "host/error.hpp"

namespace corvanta::run {
namespace {

// The living scope's outcome: no more than a pointer to the caller's own object.
RunOutcome* scoped = nullptr;

}  // namespace

OutcomeScope::OutcomeScope(RunOutcome& outcome) {
  if (scoped != nullptr) throw host::RuntimeError("a run's outcome is being collected already: one run at a time");
  scoped = &outcome;
}

OutcomeScope::~OutcomeScope() { scoped = nullptr; }

RunOutcome* OutcomeScope::current() { return scoped; }

}  // namespace corvanta::run

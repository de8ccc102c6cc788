/*
 * Keeps the entered phases on one stack: constructors push and destructors pop, so the objects
 * must be destroyed in reverse order of creation.
 */
#include "ztquant/execution_context.hpp"

#include <vector>

namespace ztquant {
namespace {

std::vector<EXECUTION_PHASE>& phases() {
  static std::vector<EXECUTION_PHASE> stack;
  return stack;
}

}  // namespace

ExecutionContext::ExecutionContext(EXECUTION_PHASE phase) { phases().push_back(phase); }

ExecutionContext::~ExecutionContext() { phases().pop_back(); }

EXECUTION_PHASE ExecutionContext::phase() { return phases().empty() ? EXECUTION_PHASE::GLOBAL : phases().back(); }

}  // namespace ztquant

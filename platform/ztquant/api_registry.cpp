/*
 * Keeps the strategy API as a table from name to callable, and wraps callables so that a phase
 * check or error marking runs around the call. The wrappers nest: with enforce_phase innermost,
 * its refusal passes through the handlers of decorate_api_exc too.
 */
#include "ztquant/api_registry.hpp"

#include <algorithm>
#include <utility>

#include "host/enum_names.hpp"
#include "host/error.hpp"
#include "ztquant/exception.hpp"
#include "ztquant/execution_context.hpp"

namespace ztquant {

void ApiRegistry::add(const std::string& name, ApiFunction function) {
  // Tested before the map is written, since the assignment below makes the name present; a
  // rebinding so keeps its first place in names_.
  if (!contains(name)) names_.push_back(name);
  functions_[name] = std::move(function);
}

host::Value ApiRegistry::call(std::string_view name, const host::List& args, const host::Dict& kwargs) const {
  auto found = functions_.find(name);
  if (found == functions_.end()) throw host::no_attribute("module", name);
  return found->second(args, kwargs);
}

ApiRegistry& strategy_api() {
  static ApiRegistry registry;
  return registry;
}

ApiFunction decorate_api_exc(ApiFunction function) {
  return [function = std::move(function)](const host::List& args, const host::Dict& kwargs) {
    try {
      // A UserError meets its own handler first and goes on unchanged; an exception that is no
      // host::Error passes unmarked.
      return function(args, kwargs);
    } catch (const UserError&) {
      throw;
    } catch (const host::Error& error) {
      throw patch_user_exc(error);
    }
  };
}

ApiFunction export_as_api(std::vector<std::string>& all, const std::string& name, ApiFunction function) {
  all.push_back(name);
  return decorate_api_exc(std::move(function));
}

ApiFunction enforce_phase(std::vector<EXECUTION_PHASE> phases, std::string name, ApiFunction function) {
  return [phases = std::move(phases), name = std::move(name), function = std::move(function)](
             const host::List& args, const host::Dict& kwargs) {
    // Read at each call, not at wrapping, so one wrapper follows the run from phase to phase.
    EXECUTION_PHASE phase = ExecutionContext::phase();
    if (std::find(phases.begin(), phases.end(), phase) == phases.end()) {
      throw host::RuntimeError("{} cannot be called while executing {}", name, host::name_of(phase));
    }
    return function(args, kwargs);
  };
}

}  // namespace ztquant

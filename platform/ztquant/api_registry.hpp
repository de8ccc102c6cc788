// The strategy API: the functions that strategies call by name, with the host's
// positional and keyword arguments, and the engine's wrappers that such functions wear
// (the error marking of API calls and the execution-phase guard).
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "host/value.hpp"
#include "ztquant/const.hpp"

namespace ztquant {

using ApiFunction = std::function<host::Value(const host::List& args, const host::Dict& kwargs)>;

class ApiRegistry {
 public:
  // Binds `name`, replacing an earlier binding.
  void add(const std::string& name, ApiFunction function);
  bool contains(std::string_view name) const { return functions_.find(name) != functions_.end(); }
  // An AttributeError for a name nothing bound.
  host::Value call(std::string_view name, const host::List& args = {}, const host::Dict& kwargs = {}) const;
  // In the order of their first binding.
  const std::vector<std::string>& names() const { return names_; }

 private:
  std::map<std::string, ApiFunction, std::less<>> functions_;
  std::vector<std::string> names_;
};

// The process's strategy API.
ApiRegistry& strategy_api();

// Errors raised inside an API call leave it marked as the user's (patch_user_exc).
ApiFunction decorate_api_exc(ApiFunction function);

// `export_as_api`: appends the name to the module's `__all__` and wraps the function.
ApiFunction export_as_api(std::vector<std::string>& all, const std::string& name, ApiFunction function);

// `ExecutionContext.enforce_phase`: the wrapper raises unless the strategy is executing
// one of `phases`; `name` is the function's, for the message.
ApiFunction enforce_phase(std::vector<EXECUTION_PHASE> phases, std::string name, ApiFunction function);

}  // namespace ztquant

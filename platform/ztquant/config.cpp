#include "ztquant/config.hpp"

#include "host/error.hpp"

namespace ztquant {
namespace {

host::Value default_config() {
  using host::Value;
  return Value::dict({
      {"base", Value::dict({
                   {"start_date", host::None},
                   {"end_date", host::None},
                   {"frequency", "1d"},
                   {"run_type", "b"},
                   {"accounts", host::Dict()},
                   {"benchmark", host::None},
                   {"resume_mode", false},
                   {"persist", false},
                   {"source_code", host::None},
               })},
      {"extra", Value::dict({
                    {"log_level", "info"},
                    {"enable_profiler", false},
                })},
      {"mod", host::Dict()},
  });
}

}  // namespace

void deep_update(const host::Value& from, host::Value& to) {
  if (!from.is_dict() || !to.is_dict()) return;
  host::Dict& target = to.as_dict();
  for (const auto& [key, value] : from.as_dict()) {
    host::Value* existing = target.find(key);
    if (existing != nullptr && existing->is_dict() && value.is_dict()) {
      deep_update(value, *existing);
    } else {
      target.set(key, value);
    }
  }
}

host::Value parse_config(const host::Value& config, std::optional<std::string> source_code) {
  if (!config.is_dict()) throw host::ValueError("the run configuration must be a dictionary");
  for (const char* section : {"base", "extra", "mod"}) {
    if (config.contains(section) && !config.at(section).is_dict()) {
      throw host::ValueError(std::string("configuration section '") + section + "' must be a dictionary");
    }
  }
  host::Value parsed = default_config();
  deep_update(config, parsed);
  if (source_code) parsed["base"]["source_code"] = *source_code;
  return parsed;
}

host::Dict merge_dicts(std::initializer_list<host::Dict> dicts) {
  host::Dict merged;
  for (const host::Dict& dict : dicts) {
    for (const auto& [key, value] : dict) merged.set(key, value);
  }
  return merged;
}

}  // namespace ztquant

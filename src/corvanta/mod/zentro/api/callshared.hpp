// The strategy API's run helpers: `record` and `record_json` collect values that the
// result stream writes to the run log once a day, `set_benchmark` picks the benchmark
// while the strategy initialises, and `enable_profile` switches the line profiler on;
// with the two run-mode guards that turn a call into a no-op in one of the run modes.
//
// Every function takes the host's positional and keyword arguments, as strategies call
// them through the engine's strategy API.
#pragma once

#include <string>
#include <vector>

#include "host/value.hpp"
#include "ztquant/api_registry.hpp"

namespace corvanta::mod::zentro::api {

// `__all__`: enable_profile, set_benchmark, record, record_json.
const std::vector<std::string>& api_names();
// Binds every name of api_names() to its function, as the engine's import of the module
// into the strategy API does.
void export_api(ztquant::ApiRegistry& registry = ztquant::strategy_api());

// Accepts anything, does nothing, returns None.
host::Value noop(const host::List& args, const host::Dict& kwargs);
// The run mode is read at every call, from config.base.resume_mode of the current
// environment (any true value is resume mode); without a run the read fails.
// `resume_mode_noeffect`: `func` in backtest mode, noop in resume mode.
ztquant::ApiFunction resume_mode_noeffect(ztquant::ApiFunction func);
// `backtest_mode_noeffect`: `func` in resume mode, noop in backtest mode.
ztquant::ApiFunction backtest_mode_noeffect(ztquant::ApiFunction func);

// enable_profile(func_list=[]): a list switches the profiler on for it (the list itself
// is kept); anything else is reported through the shown log's error and changes nothing.
// No effect in resume mode.
host::Value enable_profile(const host::List& args, const host::Dict& kwargs);
// set_benchmark(order_book_id): only while the strategy initialises; in resume mode it
// does nothing else. A code the run does not know raises the engine's argument error.
host::Value set_benchmark(const host::List& args, const host::Dict& kwargs);
// record(**kwargs): merges the keywords into the environment's record_dict; nothing
// without a run. Positional arguments are a TypeError.
host::Value record(const host::List& args, const host::Dict& kwargs);
// record_json(**kwargs): records each value as the text of the host's default JSON
// writer; a value it cannot write raises and nothing of the call is recorded.
host::Value record_json(const host::List& args, const host::Dict& kwargs);

}  // namespace corvanta::mod::zentro::api

/*
 * Holds the strategy API functions as wrapped callables in one `Module` object, built on first use
 * and shared by the public functions and by `export_api`. A call passes the wrappers first, then a
 * body that checks its arguments by hand in the host's style and writes into the current
 * environment: the config for the profiler and the benchmark, `record_dict` for recorded values.
 * The guards are put on once, while the run mode they test is read at call time.
 */
#include "corvanta/mod/zentro/api/callshared.hpp"

#include <utility>

#include "corvanta/mod/zentro/utils/recorder.hpp"
#include "host/error.hpp"
#include "host/json.hpp"
#include "ztquant/arg_checker.hpp"
#include "ztquant/environment.hpp"

namespace corvanta::mod::zentro::api {
namespace {

using ztquant::ApiFunction;
using ztquant::Environment;
using ztquant::export_as_api;

// The one optional argument `name` of `function`, from the call's arguments.
host::Value one_argument(const char* function, const char* name, const host::List& args, const host::Dict& kwargs,
                         const std::optional<host::Value>& fallback) {
  // The tests run in a fixed order: too many positionals, an unknown keyword, the argument given
  // twice, then a missing one. The fallback also changes the wording: two positionals give "takes
  // 1 positional argument but 2 were given" without it and "takes from 0 to 1 positional arguments
  // but 2 were given" with it.
  if (args.size() > 1) {
    throw host::TypeError("{}() takes {} positional argument{} but {} were given", function,
                          fallback ? "from 0 to 1" : "1", fallback ? "s" : "", args.size());
  }
  for (const auto& [key, value] : kwargs) {
    if (key != name) throw host::TypeError("{}() got an unexpected keyword argument '{}'", function, key);
  }
  const host::Value* keyword = kwargs.find(name);
  if (!args.empty() && keyword) throw host::TypeError("{}() got multiple values for argument '{}'", function, name);
  if (!args.empty()) return args.front();
  if (keyword) return *keyword;
  if (fallback) return *fallback;
  throw host::TypeError("{}() missing 1 required positional argument: '{}'", function, name);
}

void keywords_only(const char* function, const host::List& args) {
  if (!args.empty()) {
    throw host::TypeError("{}() takes 0 positional arguments but {} {} given", function, args.size(),
                          args.size() == 1 ? "was" : "were");
  }
}

bool resume_mode() {
  return Environment::get_instance().config().at("base").get("resume_mode").truthy();
}

host::Value enable_profile_body(const host::List& args, const host::Dict& kwargs) {
  // The default list is built anew at each call, so the list one call leaves in the config is not
  // the default of the next.
  host::Value func_list = one_argument("enable_profile", "func_list", args, kwargs, host::Value(host::List{}));
  if (!func_list.is_list()) {
    utils::log.error("enable_profile 参数不是 list() 类型");
    return host::None;
  }
  // A call without arguments gets here too, switching the profiler on with an empty function list.
  Environment::get_instance().config()["extra"]["enable_profiler"] = true;
  Environment::get_instance().config()["extra"]["profiler_functions"] = func_list;
  return host::None;
}

host::Value set_benchmark_body(const host::List& args, const host::Dict& kwargs) {
  host::Value order_book_id = one_argument("set_benchmark", "order_book_id", args, kwargs, std::nullopt);
  // The check comes before the write, so a refused code leaves the earlier benchmark in place.
  ztquant::verify_that("order_book_id").is_valid_instrument("set_benchmark", order_book_id);
  Environment::get_instance().config()["base"]["benchmark"] = order_book_id;
  // The recorder writes the message alone; the entry's type ("BENCHMARK") is not kept.
  utils::in_log.info(order_book_id);
  return host::None;
}

host::Value record_body(const host::List& args, const host::Dict& kwargs) {
  keywords_only("record", args);
  Environment* env = Environment::instance();
  if (env == nullptr) return host::None;
  // After record(a=1), record(a=2, b=3) leaves a=2 and b=3: a repeated key takes the newer value
  // and the others stay.
  if (env->record_dict.empty()) {
    env->record_dict = kwargs;
  } else {
    for (const auto& [key, value] : kwargs) env->record_dict.set(key, value);
  }
  return host::None;
}

// Members initialise in declaration order, so `all` must stay first: the exports below append to
// it while the object is being built. The order of the exports is also the order of the names.
struct Module {
  // `__all__`, which starts with enable_profile and grows at each export below.
  std::vector<std::string> all{"enable_profile"};
  ApiFunction enable_profile = resume_mode_noeffect(enable_profile_body);
  // The phase check wraps the run-mode guard, so it applies in resume mode as well; the guard then
  // skips only the body.
  ApiFunction set_benchmark = export_as_api(
      all, "set_benchmark",
      ztquant::enforce_phase({ztquant::EXECUTION_PHASE::ON_INIT}, "set_benchmark",
                             resume_mode_noeffect(set_benchmark_body)));
  ApiFunction record = export_as_api(all, "record", record_body);
  // The lambda keeps `this` to reach the `record` member, so a `Module` must not be copied or
  // moved once built.
  ApiFunction record_json = export_as_api(all, "record_json", [this](const host::List& args, const host::Dict& kwargs) {
    keywords_only("record_json", args);
    host::Dict texts;
    // Every value is turned into text before `record` is called, which is why a failing value
    // leaves `record_dict` untouched.
    for (const auto& [key, value] : kwargs) texts.set(key, host::json_dumps(value));
    record(host::List{}, texts);
    return host::Value(host::None);
  });
};

const Module& module() {
  static const Module loaded;
  return loaded;
}

}  // namespace

const std::vector<std::string>& api_names() { return module().all; }

void export_api(ztquant::ApiRegistry& registry) {
  const Module& loaded = module();
  // A new export needs a line here as well as a member in `Module`: a name without a matching test
  // is passed over silently.
  for (const std::string& name : loaded.all) {
    if (name == "enable_profile") registry.add(name, loaded.enable_profile);
    if (name == "set_benchmark") registry.add(name, loaded.set_benchmark);
    if (name == "record") registry.add(name, loaded.record);
    if (name == "record_json") registry.add(name, loaded.record_json);
  }
}

host::Value noop(const host::List& /*args*/, const host::Dict& /*kwargs*/) { return host::None; }

ApiFunction resume_mode_noeffect(ApiFunction func) {
  return [func = std::move(func)](const host::List& args, const host::Dict& kwargs) {
    // The mode has to be read inside the lambda, because the wrapping happens once while the
    // current environment may change. The skipped branch ignores its arguments, so wrong ones go
    // unreported there.
    return resume_mode() ? noop(args, kwargs) : func(args, kwargs);
  };
}

ApiFunction backtest_mode_noeffect(ApiFunction func) {
  return [func = std::move(func)](const host::List& args, const host::Dict& kwargs) {
    return resume_mode() ? func(args, kwargs) : noop(args, kwargs);
  };
}

host::Value enable_profile(const host::List& args, const host::Dict& kwargs) {
  return module().enable_profile(args, kwargs);
}
host::Value set_benchmark(const host::List& args, const host::Dict& kwargs) {
  return module().set_benchmark(args, kwargs);
}
host::Value record(const host::List& args, const host::Dict& kwargs) { return module().record(args, kwargs); }
host::Value record_json(const host::List& args, const host::Dict& kwargs) {
  return module().record_json(args, kwargs);
}

}  // namespace corvanta::mod::zentro::api

/*
 * Gives a strategy one function that copies the bound real account into its portfolio, and
 * registers it with the strategy API. A call goes through the wrapped function to sync_body, which
 * checks the arguments, the binding and the signal mode in that order before the relay copies.
 * Registration and direct calls share one static Module, built on first use.
 */
#include "corvanta/mod/realtime/equitycalls.hpp"

#include <fmt/format.h>

#include <exception>
#include <utility>

#include "host/error.hpp"
#include "ztquant/environment.hpp"
#include "ztquant/logger.hpp"
#include "ztquant/order_relay.hpp"

namespace corvanta::mod::realtime {
namespace {

using ztquant::ApiFunction;
using ztquant::Environment;
using ztquant::export_as_api;

// The relay, looked up anew at each step; a run without the real-time mod has none.
ztquant::OrderRelay& dealrelay(Environment& env) {
  if (!env.dealrelay) throw host::no_attribute("Environment", "_dealrelay");
  return *env.dealrelay;
}

host::Value sync_body(const host::List& args, const host::Dict& kwargs) {
  if (!args.empty() || !kwargs.empty()) {
    throw host::TypeError("sync_trade_api() takes 0 positional arguments but {} were given",
                          args.size() + kwargs.size());
  }
  Environment& env = Environment::get_instance();
  if (!dealrelay(env).has_trade_api()) {
    ztquant::user_system_log().warn("暂未绑定trade_api接口, 同步不生效.");
    return false;
  }
  if (!dealrelay(env).signal_mode()) {
    ztquant::user_system_log().warn("非signal_mode时, 同步不生效.");
    return false;
  }
  try {
    // This check sits inside the try block, so a missing portfolio ends in the warnings and false
    // like a failed copy, whereas a missing relay has already thrown in the checks above.
    if (!env.portfolio) throw host::no_attribute("Environment", "portfolio");
    dealrelay(env).sync_to_portfolio(*env.portfolio);
    return true;
  } catch (const std::exception& failure) {
    ztquant::user_system_log().warn("同步资金和持仓失败,请检查绑定trade_api是否正常.");
    ztquant::system_log().warn(fmt::format("同步资金和持仓失败,失败原因: {}", failure.what()));
    return false;
  }
}

struct Module {
  // Must stay declared before the function below: members are initialised in declaration order,
  // and that initialiser is handed this vector.
  std::vector<std::string> all;
  ApiFunction sync_trade_api = export_as_api(all, "sync_trade_api", sync_body);
};

const Module& module() {
  static const Module loaded;
  return loaded;
}

}  // namespace

const std::vector<std::string>& equity_api_names() { return module().all; }

void export_equity_api(ztquant::ApiRegistry& registry) {
  const Module& loaded = module();
  for (const std::string& name : loaded.all) {
    if (name == "sync_trade_api") registry.add(name, loaded.sync_trade_api);
  }
}

host::Value sync_trade_api(const host::List& args, const host::Dict& kwargs) {
  return module().sync_trade_api(args, kwargs);
}

}  // namespace corvanta::mod::realtime

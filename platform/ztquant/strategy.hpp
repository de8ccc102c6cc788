// The user's strategy as the engine holds it: the names its script defines (its scope)
// and the context object that its callbacks receive.
#pragma once

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "host/value.hpp"

namespace ztquant {

class AbstractOrder;
class AbstractTrade;

// The context handed to a strategy's callbacks; strategies derive their own.
class UserContext {
 public:
  virtual ~UserContext() = default;
  // The strategy's state that outlives the run: a persisting run stores it at its end and
  // a resumed run restores it before its first event. Plain values only.
  host::Dict persisted;
};

// The callbacks that the engine looks up by name in a strategy's scope.
using OrderCallback = std::function<void(UserContext& context, const AbstractOrder& order)>;  // `on_order`
using TradeCallback = std::function<void(UserContext& context, const AbstractTrade& trade)>;  // `on_trade`

// What a strategy's script defines, by name: callbacks and any other value.
class StrategyScope {
 public:
  void set(std::string name, std::any value) { names_[std::move(name)] = std::move(value); }
  // The value under `name`, or null for a name the script does not define.
  const std::any* get(std::string_view name) const {
    auto found = names_.find(name);
    return found == names_.end() ? nullptr : &found->second;
  }

 private:
  std::map<std::string, std::any, std::less<>> names_;
};

class UserStrategy {
 public:
  StrategyScope scope;
  // Replaceable while the run goes on; callers read it afresh at each use.
  std::shared_ptr<UserContext> user_context = std::make_shared<UserContext>();
};

// The engine's line profiler: writes its statistics as text.
class LineProfiler {
 public:
  virtual ~LineProfiler() = default;
  virtual void print_stats(std::string& stream) const = 0;
};

}  // namespace ztquant

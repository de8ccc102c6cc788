// Binds a strategy's optional `on_order` and `on_trade` to the engine's order and trade
// events once the engine announces that the strategy is about to run: `on_order` gets
// the context and the order of every order event and of every fill, `on_trade` the
// context and the fill.
#pragma once

#include <any>
#include <map>
#include <optional>
#include <string>

#include "ztquant/environment.hpp"
#include "ztquant/events.hpp"

namespace corvanta::mod::zentro {

class HookReg {
 public:
  explicit HookReg(ztquant::Environment& env) : env_(env) {}

  // Appends load_strategy to PRE_STRATEGY_RUN. The object must outlive the event bus.
  void register_event();
  // Appends one listener per callback the strategy's scope defines (a name holding an
  // empty value binds nothing); each call binds once more. A value under the name that
  // is not the callback's function type fails when the event comes, to the publisher.
  void load_strategy(const ztquant::Event& event);

  // `register`: installs `function` for the class under `name`, or under `function_name`
  // when `name` is absent or empty, replacing what was there; gives back the function.
  template <class F>
  static F register_function(const std::optional<std::string>& name, const std::string& function_name, F function) {
    registered()[name && !name->empty() ? *name : function_name] = function;
    return function;
  }
  // What register_function installed under `name`, or null.
  static const std::any* find_registered(const std::string& name) {
    auto found = registered().find(name);
    return found == registered().end() ? nullptr : &found->second;
  }

 private:
  static std::map<std::string, std::any>& registered() {
    static std::map<std::string, std::any> functions;
    return functions;
  }

  ztquant::Environment& env_;
};

}  // namespace corvanta::mod::zentro

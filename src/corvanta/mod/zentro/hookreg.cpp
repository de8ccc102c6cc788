/*
 * Connects a strategy's callbacks to the event bus in two stages. register_event adds one listener
 * for PRE_STRATEGY_RUN; when that event comes, load_strategy looks up the callbacks in the
 * strategy's scope and adds listeners for those that are set. The type of a callback is checked
 * when its event arrives, not when it is bound, and a mismatch is thrown from the listener.
 */
#include "corvanta/mod/zentro/hookreg.hpp"

#include <cstdint>
#include <memory>

#include "host/error.hpp"
#include "ztquant/abstract_trade.hpp"
#include "ztquant/strategy.hpp"
#include "ztquant/trading_model.hpp"

namespace corvanta::mod::zentro {
namespace {

using ztquant::EVENT;

// TRADE belongs to this list too, so a fill reaches `on_order` as well, and its event must carry
// an "order" beside the "trade".
constexpr EVENT kOrderEvents[] = {
    EVENT::ORDER_PENDING_NEW,        EVENT::ORDER_CREATION_PASS,
    EVENT::ORDER_CREATION_REJECT,    EVENT::ORDER_PENDING_CANCEL,
    EVENT::ORDER_CANCELLATION_PASS,  EVENT::ORDER_CANCELLATION_REJECT,
    EVENT::ORDER_UNSOLICITED_UPDATE, EVENT::TRADE,
};

// A scope value binds when it is true: a function that is not empty, or any other value
// that is not false, none, zero or empty (which then fails as no function at the first
// event).
template <class Callback>
bool is_set(const std::any* value) {
  if (value == nullptr || !value->has_value()) return false;
  // An empty std::function counts as unset, so binding it cannot lead to a call of an empty
  // function later.
  if (const Callback* callback = std::any_cast<Callback>(value)) return static_cast<bool>(*callback);
  if (const host::Value* held = std::any_cast<host::Value>(value)) return held->truthy();
  if (const bool* flag = std::any_cast<bool>(value)) return *flag;
  if (const std::string* text = std::any_cast<std::string>(value)) return !text->empty();
  if (const char* const* text = std::any_cast<const char*>(value)) return *text != nullptr && **text != '\0';
  if (const int* number = std::any_cast<int>(value)) return *number != 0;
  if (const int64_t* number = std::any_cast<int64_t>(value)) return *number != 0;
  if (const double* number = std::any_cast<double>(value)) return *number != 0;
  // This is a pointer cast: it gives null unless the value holds a nullptr_t. A held nullptr thus
  // yields false, and a value of a type not tested above yields true.
  return std::any_cast<std::nullptr_t>(value) == nullptr;
}

// The reference points into `value`, so it is good only while that std::any lives; the listeners
// pass the copy they captured.
template <class Callback>
const Callback& callable(const std::any& value, const char* name) {
  const Callback* callback = std::any_cast<Callback>(&value);
  if (callback == nullptr)
    throw host::TypeError("{} of the strategy is not a function of its context and {}", name,
                          std::is_same_v<Callback, ztquant::OrderCallback> ? "an order" : "a trade");
  return *callback;
}

const ztquant::AbstractOrder& order_of(const ztquant::Event& event) {
  // The order may be stored under either type, so the second lookup runs when the first finds
  // nothing.
  if (const auto* order = event.get<ztquant::EngineOrder>("order")) return *order;
  if (const auto* order = event.get<ztquant::AbstractOrder>("order")) return *order;
  throw host::no_attribute("Event", "order");
}

const ztquant::AbstractTrade& trade_of(const ztquant::Event& event) {
  if (const auto* trade = event.get<const ztquant::AbstractTrade>("trade")) return *trade;
  throw host::no_attribute("Event", "trade");
}

}  // namespace

void HookReg::register_event() {
  env_.event_bus.add_listener(EVENT::PRE_STRATEGY_RUN, [this](ztquant::Event& event) { load_strategy(event); });
}

void HookReg::load_strategy(const ztquant::Event& /*event*/) {
  std::shared_ptr<ztquant::UserStrategy> strategy = env_.user_strategy;
  if (!strategy) throw host::no_attribute("Environment", "user_strategy");
  // The listeners hold the scope's value as it is now and read the context at each call.
  if (const std::any* on_order = strategy->scope.get("on_order"); is_set<ztquant::OrderCallback>(on_order)) {
    // Capturing the shared pointer keeps the strategy, and with it the context pointer read at
    // each call, alive as long as the listener is.
    auto listener = [strategy, callback = *on_order](ztquant::Event& event) {
      callable<ztquant::OrderCallback>(callback, "on_order")(*strategy->user_context, order_of(event));
    };
    for (EVENT type : kOrderEvents) env_.event_bus.add_listener(type, listener);
  }
  // Independent of the binding above: a strategy that defines both callbacks has two listeners on
  // TRADE.
  if (const std::any* on_trade = strategy->scope.get("on_trade"); is_set<ztquant::TradeCallback>(on_trade)) {
    env_.event_bus.add_listener(EVENT::TRADE, [strategy, callback = *on_trade](ztquant::Event& event) {
      callable<ztquant::TradeCallback>(callback, "on_trade")(*strategy->user_context, trade_of(event));
    });
  }
}

}  // namespace corvanta::mod::zentro

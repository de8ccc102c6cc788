// The engine's events and its event bus. A listener may return a bool: true means the
// event is handled and the listeners after it are not called; a listener returning
// nothing (or false) lets the event go on to the next one.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "host/enum_names.hpp"
#include "host/timestamp.hpp"
#include "host/value.hpp"

namespace ztquant {

enum class EVENT {
  POST_SYSTEM_INIT,
  POST_USER_INIT,
  PRE_STRATEGY_RUN,
  SPLIT_AND_DIVIDEND,
  PRE_BEFORE_TRADING,
  BEFORE_TRADING,
  POST_BEFORE_TRADING,
  OPEN_AUCTION,
  PRE_BAR,
  BAR,
  TICK,
  AFTER_TRADING,
  SETTLEMENT,
  POST_SETTLEMENT,
  ORDER_PENDING_NEW,
  ORDER_CREATION_PASS,
  ORDER_CREATION_REJECT,
  ORDER_PENDING_CANCEL,
  ORDER_CANCELLATION_PASS,
  ORDER_CANCELLATION_REJECT,
  ORDER_UNSOLICITED_UPDATE,
  TRADE,
  ON_LINE_PROFILER_RESULT,
};

// One published event: its type, its clocks, plain keyword values and the live objects
// it carries by name ("order", "trade", "bar_dict", "tick"), which it does not own.
class Event {
 public:
  explicit Event(EVENT type) : event_type(type) {}
  Event(EVENT type, host::Timestamp calendar, host::Timestamp trading)
      : event_type(type), calendar_dt(calendar), trading_dt(trading) {}

  EVENT event_type;
  std::optional<host::Timestamp> calendar_dt;
  std::optional<host::Timestamp> trading_dt;
  host::Dict values;

  template <class T>
  Event& with(std::string_view name, T* object) {
    const void* pointer = object;
    carry(name, const_cast<void*>(pointer), typeid(T*));
    return *this;
  }
  // The object carried under `name`, or null when the event has none of that type.
  template <class T>
  T* get(std::string_view name) const {
    const Carried* carried = find(name);
    if (carried == nullptr || *carried->type != typeid(T*)) return nullptr;
    return static_cast<T*>(carried->object);
  }

 private:
  // An event carries a handful of objects, so a scan of their names beats hashing them;
  // the matcher refills the same few names on every fill.
  struct Carried {
    std::string name;
    void* object;
    const std::type_info* type;
  };
  void carry(std::string_view name, void* object, const std::type_info& type);
  const Carried* find(std::string_view name) const;

  std::vector<Carried> objects_;
};

class EventBus {
 public:
  using Listener = std::function<bool(Event&)>;
  // The number of event types, the last one's number and one.
  static constexpr size_t kEventTypes = static_cast<size_t>(EVENT::ON_LINE_PROFILER_RESULT) + 1;

  template <class F>
  void add_listener(EVENT type, F listener) {
    auto list = copy_of(type);
    list->push_back(std::make_shared<Listener>(wrap(std::move(listener))));
    slot(type) = std::move(list);
  }
  template <class F>
  void prepend_listener(EVENT type, F listener) {
    auto list = copy_of(type);
    list->insert(list->begin(), std::make_shared<Listener>(wrap(std::move(listener))));
    slot(type) = std::move(list);
  }
  // Calls the listeners of the event's type in order until one returns true.
  void publish_event(Event& event);
  size_t listener_count(EVENT type) const;

 private:
  template <class F>
  static Listener wrap(F listener) {
    if constexpr (std::is_same_v<std::invoke_result_t<F&, Event&>, void>) {
      return [listener = std::move(listener)](Event& event) mutable {
        listener(event);
        return false;
      };
    } else {
      return Listener(std::move(listener));
    }
  }

  // Each listener is held once and shared by the lists that name it, so that one keeping
  // state of its own keeps it when a list is replaced while it runs.
  using Listeners = std::vector<std::shared_ptr<Listener>>;
  using ListenerList = std::shared_ptr<const Listeners>;
  std::shared_ptr<Listeners> copy_of(EVENT type) const;
  ListenerList& slot(EVENT type) { return listeners_[static_cast<size_t>(type)]; }
  const ListenerList& slot(EVENT type) const { return listeners_[static_cast<size_t>(type)]; }

  // One list a type, null for a type without listeners, found by the type's number: the
  // broker asks at every order whether a type has any. Replaced whole on each
  // registration, so that a publish walks the list it found without copying it: the hot
  // path publishes far more often than listeners change.
  std::array<ListenerList, kEventTypes> listeners_;
};

}  // namespace ztquant

template <>
struct host::EnumNames<ztquant::EVENT> {
  static constexpr std::array<std::string_view, 23> names{
      "POST_SYSTEM_INIT",
      "POST_USER_INIT",
      "PRE_STRATEGY_RUN",
      "SPLIT_AND_DIVIDEND",
      "PRE_BEFORE_TRADING",
      "BEFORE_TRADING",
      "POST_BEFORE_TRADING",
      "OPEN_AUCTION",
      "PRE_BAR",
      "BAR",
      "TICK",
      "AFTER_TRADING",
      "SETTLEMENT",
      "POST_SETTLEMENT",
      "ORDER_PENDING_NEW",
      "ORDER_CREATION_PASS",
      "ORDER_CREATION_REJECT",
      "ORDER_PENDING_CANCEL",
      "ORDER_CANCELLATION_PASS",
      "ORDER_CANCELLATION_REJECT",
      "ORDER_UNSOLICITED_UPDATE",
      "TRADE",
      "ON_LINE_PROFILER_RESULT",
  };
};

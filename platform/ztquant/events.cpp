#include "ztquant/events.hpp"

namespace ztquant {

void Event::carry(std::string_view name, void* object, const std::type_info& type) {
  for (Carried& carried : objects_) {
    if (carried.name == name) {
      carried.object = object;
      carried.type = &type;
      return;
    }
  }
  objects_.push_back(Carried{std::string(name), object, &type});
}

const Event::Carried* Event::find(std::string_view name) const {
  for (const Carried& carried : objects_) {
    if (carried.name == name) return &carried;
  }
  return nullptr;
}

void EventBus::publish_event(Event& event) {
  auto it = listeners_.find(event.event_type);
  if (it == listeners_.end()) return;
  // A listener may add listeners to this very event; those take effect from the next one.
  const ListenerList listeners = it->second;
  for (const std::shared_ptr<Listener>& listener : *listeners) {
    if ((*listener)(event)) return;
  }
}

size_t EventBus::listener_count(EVENT type) const {
  auto it = listeners_.find(type);
  return it == listeners_.end() ? 0 : it->second->size();
}

std::shared_ptr<EventBus::Listeners> EventBus::copy_of(EVENT type) const {
  auto it = listeners_.find(type);
  if (it == listeners_.end()) return std::make_shared<Listeners>();
  return std::make_shared<Listeners>(*it->second);
}

}  // namespace ztquant

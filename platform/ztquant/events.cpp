/*
 * Keeps the objects an event carries by name and passes events to their listeners. Listener lists
 * are not changed once installed: a registration fills the copy made by copy_of() and swaps it in.
 */
#include "ztquant/events.hpp"

namespace ztquant {

// A name already carried is overwritten in place, type included, so names stay unique.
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

// Every type has its slot.
static_assert(host::EnumNames<EVENT>::names.size() == EventBus::kEventTypes);

// The local shared_ptr keeps the old list alive if a listener's registration replaces the slot
// during the walk.
void EventBus::publish_event(Event& event) {
  // A listener may add listeners to this very event; those take effect from the next one.
  const ListenerList listeners = slot(event.event_type);
  if (!listeners) return;
  for (const std::shared_ptr<Listener>& listener : *listeners) {
    if ((*listener)(event)) return;
  }
}

size_t EventBus::listener_count(EVENT type) const {
  const ListenerList& listeners = slot(type);
  return listeners ? listeners->size() : 0;
}

std::shared_ptr<EventBus::Listeners> EventBus::copy_of(EVENT type) const {
  const ListenerList& listeners = slot(type);
  if (!listeners) return std::make_shared<Listeners>();
  return std::make_shared<Listeners>(*listeners);
}

}  // namespace ztquant

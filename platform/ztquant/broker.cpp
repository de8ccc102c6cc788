/*
 * Finds the run's Broker behind the environment's broker pointer, and fails open-order queries on
 * brokers that do not override them.
 */
#include "ztquant/broker.hpp"

#include "host/error.hpp"
#include "host/kept_cast.hpp"
#include "ztquant/environment.hpp"

namespace ztquant {

OpenOrderList Broker::get_open_orders(const std::string& /*order_book_id*/) const {
  throw host::NotImplementedError("Broker.get_open_orders");
}

Broker* broker_of(const Environment& env) {
  // One per thread, so what the cast keeps between calls is not shared among threads.
  thread_local host::KeptCast<Broker, AbstractBroker> cast;
  return cast(env.broker);
}

Broker& current_broker() {
  Broker* broker = broker_of(Environment::get_instance());
  if (broker == nullptr) throw host::RuntimeError("the run has no broker");
  return *broker;
}

}  // namespace ztquant

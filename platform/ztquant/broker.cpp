#include "ztquant/broker.hpp"

#include "host/error.hpp"
#include "ztquant/environment.hpp"

namespace ztquant {

OpenOrderList Broker::get_open_orders(const std::string& /*order_book_id*/) const {
  throw host::NotImplementedError("Broker.get_open_orders");
}

Broker& current_broker() {
  auto* broker = dynamic_cast<Broker*>(Environment::get_instance().broker.get());
  if (broker == nullptr) throw host::RuntimeError("the run has no broker");
  return *broker;
}

}  // namespace ztquant

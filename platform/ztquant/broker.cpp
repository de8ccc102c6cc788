#include "ztquant/broker.hpp"

#include "host/error.hpp"
#include "ztquant/environment.hpp"

namespace ztquant {

Broker& current_broker() {
  auto* broker = dynamic_cast<Broker*>(Environment::get_instance().broker.get());
  if (broker == nullptr) throw host::Error(host::ErrorKind::RuntimeError, "the run has no broker");
  return *broker;
}

}  // namespace ztquant

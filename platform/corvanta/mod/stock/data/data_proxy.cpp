#include "corvanta/mod/stock/data/data_proxy.hpp"

#include "host/error.hpp"
#include "ztquant/environment.hpp"

namespace corvanta::mod::stock::data {

DataProxy& current_data_proxy() {
  auto* proxy = dynamic_cast<DataProxy*>(ztquant::Environment::get_instance().data_proxy.get());
  if (proxy == nullptr) throw host::Error(host::ErrorKind::RuntimeError, "the run has no data proxy");
  return *proxy;
}

}  // namespace corvanta::mod::stock::data

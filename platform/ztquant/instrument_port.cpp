#include "ztquant/instrument_port.hpp"

#include "host/error.hpp"
#include "ztquant/environment.hpp"

namespace ztquant {

InstrumentPort& instruments_of(const Environment& env) {
  if (!env.instruments) throw host::RuntimeError("the run has no instrument lookup");
  return *env.instruments;
}

InstrumentPort& current_instruments() { return instruments_of(Environment::get_instance()); }

}  // namespace ztquant

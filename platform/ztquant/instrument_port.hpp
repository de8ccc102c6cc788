// What the engine's own code asks of the run's instruments: whether a code names one,
// and a field of its record. The engine keeps no instrument model of its own: the
// package's data proxy answers these, installed into the run's environment.
#pragma once

#include <string>
#include <string_view>

#include "host/value.hpp"

namespace ztquant {

class Environment;

class InstrumentPort {
 public:
  virtual ~InstrumentPort() = default;
  // Whether an order_book_id (or a symbol, where the run's data knows symbols) names an
  // instrument of the run.
  virtual bool knows(const std::string& id_or_symbol) const = 0;
  // The field `name` of the instrument's record. Fails with a LookupError naming the code
  // when the run knows no such instrument, and with an AttributeError naming the field
  // when the record has none.
  virtual host::Value attribute(const std::string& order_book_id, std::string_view name) const = 0;
};

// The instrument port of `env`; fails with a RuntimeError when none is installed.
InstrumentPort& instruments_of(const Environment& env);
// The current run's instrument port.
InstrumentPort& current_instruments();

}  // namespace ztquant

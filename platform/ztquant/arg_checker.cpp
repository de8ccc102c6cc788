/*
 * Refuses a strategy API argument that is not text or not a code current_instruments() knows,
 * naming the function, the argument and the value.
 */
#include "ztquant/arg_checker.hpp"

#include "host/error.hpp"
#include "ztquant/instrument_port.hpp"

namespace ztquant {

void ArgumentChecker::is_valid_instrument(std::string_view func_name, const host::Value& value) const {
  if (value.is_str() && current_instruments().knows(value.as_str())) return;
  throw host::ZTInvalidArgument("function {}: invalid {} argument, expected a known instrument code, got {}",
                                func_name, arg_name_, value.py_repr());
}

}  // namespace ztquant

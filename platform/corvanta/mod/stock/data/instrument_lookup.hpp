// The instrument record of a code as the run gives it, for the callers that cannot go on
// without one. The engine environment's instrument lookup is its data proxy's.
#pragma once

#include <string>

#include "corvanta/mod/stock/data/data_proxy.hpp"
#include "corvanta/mod/stock/model.hpp"

namespace corvanta::mod::stock::data {

// Fails with a LookupError naming the code when the data proxy knows no such instrument.
inline model::InstrumentPtr require_instrument(const std::string& order_book_id) {
  return current_data_proxy().instrument_of(order_book_id);
}

}  // namespace corvanta::mod::stock::data

#include "ztquant/base_position.hpp"

#include <limits>
#include <utility>

#include "corvanta/mod/stock/data/instrument_lookup.hpp"

namespace ztquant {

BasePosition::BasePosition(std::string order_book_id)
    : order_book_id_(std::move(order_book_id)), last_price_(std::numeric_limits<double>::quiet_NaN()) {}

BasePosition::~BasePosition() = default;

Environment& BasePosition::env() { return Environment::get_instance(); }

corvanta::mod::stock::model::InstrumentPtr BasePosition::instrument() const {
  return corvanta::mod::stock::data::require_instrument(order_book_id_);
}

}  // namespace ztquant

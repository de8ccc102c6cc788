/*
 * Holds the one relay factory in a function-local static, built on first use, so registration
 * works even during static initialization.
 */
#include "ztquant/order_relay.hpp"

#include <utility>

namespace ztquant {
namespace {

OrderRelayFactory& factory_slot() {
  static OrderRelayFactory factory;
  return factory;
}

}  // namespace

void set_order_relay_factory(OrderRelayFactory factory) { factory_slot() = std::move(factory); }

const OrderRelayFactory& order_relay_factory() { return factory_slot(); }

}  // namespace ztquant

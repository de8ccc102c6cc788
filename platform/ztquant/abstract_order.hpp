// The engine's view of one order, as the positions read it from the order events and from
// the broker's open-order lists; the system's order record implements it.
#pragma once

#include <optional>
#include <string>

#include "host/number.hpp"
#include "ztquant/const.hpp"

namespace ztquant {

class AbstractOrder {
 public:
  virtual ~AbstractOrder() = default;

  virtual const std::string& order_book_id() const = 0;
  // Empty only on a record that was made empty and not yet restored.
  virtual std::optional<SIDE> side() const = 0;
  // The position effect, under the name strategies know.
  virtual std::optional<POSITION_EFFECT> offset_flag() const = 0;
  virtual host::Number quantity() const = 0;
  virtual host::Number unfilled_quantity() const = 0;
};

}  // namespace ztquant

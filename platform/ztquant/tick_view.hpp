// The engine's view of one tick, as the listeners of TICK read it from the event's
// "tick"; the system's tick object implements it.
#pragma once

#include <optional>
#include <string>

namespace ztquant {

class AbstractTick {
 public:
  virtual ~AbstractTick() = default;
  virtual const std::string& order_book_id() const = 0;
  // The tick's last price; none when the record holds none.
  virtual std::optional<double> last() const = 0;
};

}  // namespace ztquant

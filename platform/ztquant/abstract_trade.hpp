// The engine's view of one fill, as the order it fills, the commission and tax deciders
// and the positions read it; the system's trade record implements it.
#pragma once

#include <optional>
#include <string>

#include "host/error.hpp"
#include "host/number.hpp"
#include "host/timestamp.hpp"
#include "host/value.hpp"
#include "ztquant/const.hpp"

namespace ztquant {

class AbstractTrade {
 public:
  virtual ~AbstractTrade() = default;

  virtual const std::string& order_book_id() const = 0;
  virtual host::Timestamp trading_datetime() const = 0;
  virtual double last_price() const = 0;
  // Not signed: the side gives the direction.
  virtual host::Number last_quantity() const = 0;
  virtual double commission() const = 0;
  virtual double tax() const = 0;
  virtual double transaction_cost() const = 0;
  // Empty only on a record that was made empty and not yet restored.
  virtual std::optional<SIDE> side() const = 0;
  virtual std::optional<POSITION_EFFECT> position_effect() const = 0;
  // The part of the quantity that closes positions opened on the same trading day.
  virtual host::Number close_today_amount() const = 0;
  // The fill's result row; an AttributeError for a fill that gives none.
  virtual host::Dict output_json() const { throw host::no_attribute("Trade", "output_json"); }
};

}  // namespace ztquant

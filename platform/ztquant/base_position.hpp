// The engine's base of the positions of one instrument in one account: the instrument
// code, the run it belongs to and the last known price.
#pragma once

#include <string>

#include "host/error.hpp"
#include "host/value.hpp"
#include "ztquant/environment.hpp"

namespace ztquant {

class BasePosition {
 public:
  explicit BasePosition(std::string order_book_id);
  virtual ~BasePosition();

  const std::string& order_book_id() const { return order_book_id_; }
  // `output_json`: the position's result rows, those with a quantity above 0; an
  // AttributeError for a position that gives none.
  virtual host::List result_rows() const { throw host::no_attribute("Position", "output_json"); }

 protected:
  // The current run's environment, Environment::get_instance(): a position is made and
  // read inside one run, and the run's services are looked up afresh on each use.
  static Environment& env();
  std::string order_book_id_;
  // NaN while no price is known.
  double last_price_;
};

}  // namespace ztquant

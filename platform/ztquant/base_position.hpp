// The engine's base of the positions of one instrument in one account: the instrument
// code, the run it belongs to, the instrument record and the last known price.
//
// Layering: the engine here has no instrument model of its own and reads the package's
// (corvanta/mod/stock/model.hpp). So this header stays in the engine's folder, where the
// positions expect it, while its .cpp is built into corvanta_package, the platform library
// that links both the engine and the package stand-ins; the ztquant library itself does
// not depend on the package.
#pragma once

#include <string>

#include "corvanta/mod/stock/model.hpp"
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
  // The instrument of order_book_id_, looked up on each call through the run's data
  // proxy; fails with a LookupError when the run knows no such instrument.
  corvanta::mod::stock::model::InstrumentPtr instrument() const;

  std::string order_book_id_;
  // NaN while no price is known.
  double last_price_;
};

}  // namespace ztquant

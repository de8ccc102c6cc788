// The engine's base of price boards that answer from the run's bar map.
#pragma once

#include <memory>

#include "ztquant/bar.hpp"
#include "ztquant/environment.hpp"
#include "ztquant/interfaces.hpp"

namespace ztquant {

class BarDictPriceBoard : public AbstractPriceBoard {
 public:
  // Takes the current environment and its bar map; fails with a RuntimeError when
  // there is no run or the run has no bar map yet.
  BarDictPriceBoard();

 protected:
  Environment& env_;
  // `_bar_dict`: the run's bar map.
  std::shared_ptr<BarMap> bar_dict_;
};

}  // namespace ztquant

#include "ztquant/price_board.hpp"

#include "host/error.hpp"

namespace ztquant {
namespace {

std::shared_ptr<BarMap> bar_map_of(Environment& env) {
  if (!env.bar_dict) throw host::Error(host::ErrorKind::RuntimeError, "the run has no bar map");
  return env.bar_dict;
}

}  // namespace

BarDictPriceBoard::BarDictPriceBoard() : _env(Environment::get_instance()), _bar_dict(bar_map_of(_env)) {}

}  // namespace ztquant

/*
 * Binds a price board to the current environment's bar map; env_ is declared first, so bar_map_of
 * can use it.
 */
#include "ztquant/price_board.hpp"

#include "host/error.hpp"

namespace ztquant {
namespace {

std::shared_ptr<BarMap> bar_map_of(Environment& env) {
  if (!env.bar_dict) throw host::RuntimeError("the run has no bar map");
  return env.bar_dict;
}

}  // namespace

BarDictPriceBoard::BarDictPriceBoard() : env_(Environment::get_instance()), bar_dict_(bar_map_of(env_)) {}

}  // namespace ztquant

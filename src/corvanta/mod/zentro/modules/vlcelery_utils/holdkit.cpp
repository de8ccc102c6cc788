/*
 * Looks a market up in a fixed table of makers and calls the one found, so that each request gets
 * a new calculator owned by its caller.
 */
#include "corvanta/mod/zentro/modules/vlcelery_utils/holdkit.hpp"

#include "host/error.hpp"

namespace corvanta::mod::zentro::modules::vlcelery_utils {

const std::vector<std::pair<MeasureMarket, CalculatorMaker>>& market_yieldscope() {
  static const std::vector<std::pair<MeasureMarket, CalculatorMaker>> table = [] {
    const CalculatorMaker stock = [] { return std::make_unique<YieldscopeSTOCK>(); };
    return std::vector<std::pair<MeasureMarket, CalculatorMaker>>{
        {std::nullopt, stock}, {"STOCK", stock}, {"FUTURES", stock}, {"STKFUS", stock}};
  }();
  return table;
}

std::unique_ptr<Yieldscope> get_yieldscope(const MeasureMarket& market) {
  // Optionals compare by presence first, so an absent market matches the nullopt row and an empty
  // text does not.
  for (const auto& [key, make] : market_yieldscope()) {
    if (key == market) return make();
  }
  throw host::KeyError(market ? "'" + *market + "'" : std::string("None"));
}

}  // namespace corvanta::mod::zentro::modules::vlcelery_utils

// The factory through which task workers get a measure calculator for a market name.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "corvanta/mod/zentro/modules/vlcelery_utils/YieldscopeZT.hpp"

namespace corvanta::mod::zentro::modules::vlcelery_utils {

// A market key; nullopt is the host's None, itself a key.
using MeasureMarket = std::optional<std::string>;
using CalculatorMaker = std::function<std::unique_ptr<Yieldscope>()>;

// Market_Yieldscope: None, "STOCK", "FUTURES" and "STKFUS", every one the stock variant.
const std::vector<std::pair<MeasureMarket, CalculatorMaker>>& market_yieldscope();

// get_yieldscope: a new calculator for the market; a KeyError naming a market that is no
// key (keys compare exactly, so "stock" is none).
std::unique_ptr<Yieldscope> get_yieldscope(const MeasureMarket& market = "STOCK");

}  // namespace corvanta::mod::zentro::modules::vlcelery_utils

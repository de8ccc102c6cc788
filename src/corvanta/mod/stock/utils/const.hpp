// Market-data field tables of the stores by instrument kind and frequency, futures
// symbol lists, and the position effects of orders and trades.
#pragma once

#include <string>
#include <vector>

#include "ztquant/const.hpp"

namespace corvanta::mod::stock::utils {

// One enumeration with the engine's, so that members of the same name are equal.
using POSITION_EFFECT = ztquant::POSITION_EFFECT;

using FieldList = std::vector<std::string>;

extern const FieldList FUTURES_INDEX_SYMBOL;
extern const FieldList FUTURES_DAILY_FIELDS;
extern const FieldList FUTURES_MINUTE_FIELDS;
extern const FieldList STOCK_DAILY_FIELDS;
extern const FieldList STOCK_MINUTE_FIELDS;
extern const FieldList STOCK_TICK_FIELDS;
extern const FieldList FUND_DAILY_FIELDS;
extern const FieldList FUND_MINUTE_FIELDS;
extern const FieldList FUND_TICK_FIELDS;
// "IC" and "IH" stand twice; importers rely on the list as it is.
extern const FieldList CLOSE_TODAY_CODE;
extern const FieldList REPO_DAILY_FIELDS;
extern const FieldList REPO_MINUTE_FIELDS;
// Option daily bars carry their time under "date", not "trade_date".
extern const FieldList OPTION_DAILY_FIELDS;
extern const FieldList OPTION_MINUTE_FIELDS;

}  // namespace corvanta::mod::stock::utils

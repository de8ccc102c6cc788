/*
 * Holds the column names of the market-data bars and ticks, together with two lists of futures
 * symbols, as constant vectors of strings that other code reads through the header. No function
 * works on them here. They are filled at run time during static initialization, so a global object
 * in another source file must not read them from its own constructor, since the order between
 * files is unspecified. A comma lost between two names would silently join them into one string.
 */
#include "corvanta/mod/stock/utils/const.hpp"

namespace corvanta::mod::stock::utils {

// Empty on purpose of the braces alone: a loop over it does nothing and a search in it finds
// nothing.
const FieldList FUTURES_INDEX_SYMBOL{};
const FieldList FUTURES_DAILY_FIELDS{
    "trade_date",    "open",          "high",           "low",           "close",          "high_limit",
    "low_limit",     "volume",        "turnover",       "change",        "change1",        "quote_rate",
    "open_interest", "avg_price",     "settle",         "prev_settle",   "pos_change",     "amp_rate",
    "prev_close",    "main_contract", "buy_margin",     "sell_margin",   "flat_fee",       "float_fee",
    "float_today",   "d1_buy_margin", "d1_sell_margin", "d2_buy_margin", "d2_sell_margin", "d3_buy_margin",
    "d3_sell_margin"};
// Not a subset of the daily list: "out_size", "in_size" and "deal_cnt" stand only here.
const FieldList FUTURES_MINUTE_FIELDS{"trade_date", "open",     "high",    "low",      "close",        "volume",
                                      "turnover",   "out_size", "in_size", "deal_cnt", "open_interest"};
// The fund daily list has the same names in the same order, short of the closing "is_st".
const FieldList STOCK_DAILY_FIELDS{"trade_date", "open",       "high",       "low",        "close",         "volume",
                                   "is_paused",  "high_limit", "low_limit",  "quote_rate", "turnover_rate", "amp_rate",
                                   "factor",     "avg_price",  "prev_close", "turnover",   "is_st"};
const FieldList STOCK_MINUTE_FIELDS{"trade_date", "open",     "high",          "low",    "close",
                                    "volume",     "turnover", "turnover_rate", "factor", "is_paused"};
// Ticks have one price, "latest", where bars have open, high, low and close.
const FieldList STOCK_TICK_FIELDS{"trade_date", "latest",     "volume",    "turnover",  "quote_rate", "amp_rate",
                                  "prev_close", "high_limit", "low_limit", "is_paused", "factor",     "turnover_rate"};
const FieldList FUND_DAILY_FIELDS{"trade_date", "open",       "high",       "low",        "close",         "volume",
                                  "is_paused",  "high_limit", "low_limit",  "quote_rate", "turnover_rate", "amp_rate",
                                  "factor",     "avg_price",  "prev_close", "turnover"};
const FieldList FUND_MINUTE_FIELDS{"trade_date", "open",     "high",          "low",    "close",
                                   "volume",     "turnover", "turnover_rate", "factor", "is_paused"};
const FieldList FUND_TICK_FIELDS{"trade_date", "latest",     "volume",    "turnover",  "quote_rate", "amp_rate",
                                 "prev_close", "high_limit", "low_limit", "is_paused", "factor",     "turnover_rate"};
// size() gives 8 for 6 distinct codes. Compare whole codes, since "T" is also a prefix of "TF" and
// "TS".
const FieldList CLOSE_TODAY_CODE{"IF", "IC", "IH", "T", "TF", "TS", "IC", "IH"};
const FieldList REPO_DAILY_FIELDS{"trade_date", "open",       "high",   "low",        "close",
                                  "volume",     "quote_rate", "factor", "prev_close", "turnover"};
// The same ten names in the same order as the daily list.
const FieldList REPO_MINUTE_FIELDS{"trade_date", "open",       "high",   "low",        "close",
                                   "volume",     "quote_rate", "factor", "prev_close", "turnover"};
const FieldList OPTION_DAILY_FIELDS{"date",           "prev_settle", "open",       "high",   "low",
                                    "close",          "settle",      "prev_close", "change", "change1",
                                    "quote_rate",     "volume",      "turnover",   "delta",  "implied_volatility",
                                    "exercise_amount"};
// Time stands under "trade_date" here, so no single time column fits both option lists.
const FieldList OPTION_MINUTE_FIELDS{"trade_date", "prev_close", "open",  "high",   "low",        "close",
                                     "avg_price",  "quote_rate", "quote", "volume", "volume_num", "turnover"};

}  // namespace corvanta::mod::stock::utils

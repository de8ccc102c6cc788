// Calendar questions by market: the trading days (as date-times or "%Y%m%d" texts), the
// trading day before or after a moment, whether a date is a trading day or the market
// has opened, and runs of trading days between two dates or from one date.
//
// Every market reads the research module's calendar; the market only selects a cache
// entry. Each list handed out is the caller's own copy; the cached days are never given
// out and never change. A market that is no key fails with a KeyError, every time.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/timestamp.hpp"

namespace corvanta::mod::zentro::modules::vlcelery_utils {

// A market key; nullopt is the host's null value, itself a key.
using Market = std::optional<std::string>;
using CalendarSource = std::function<std::vector<host::Timestamp>()>;

// `Market_Calendar_API`: None, "A", "STOCK", "FUTURES", "STKFUS", "METAL", "FUND", each
// bound to the research module's get_all_trade_days.
const std::vector<std::pair<Market, CalendarSource>>& market_calendar_api();

// Where a time is absent the process's current local date-time stands in (host::clock()).
using OptionalTime = std::optional<host::Timestamp>;

// `getRawTradeDays`: the ascending trading-day date-times.
std::vector<host::Timestamp> raw_trade_days(const Market& market = "A");
// The last trading day strictly before `my_time` (whole date-times compared); the first
// trading day when none is earlier.
host::Timestamp prev_trade_day(OptionalTime my_time = std::nullopt, const Market& market = "A");
// The first trading day strictly after `my_time`; an IndexError when there is none.
host::Timestamp next_trade_day(OptionalTime my_time = std::nullopt, const Market& market = "A");

// `getAllTradeDays`: the ascending "%Y%m%d" texts of the trading days.
std::vector<std::string> all_trade_days(const Market& market = "A");
// `judgeTradeDay`: whether the date of `my_time` is a trading day.
bool is_trade_day(OptionalTime my_time = std::nullopt, const Market& market = "A");
// `isMarketOpen`: a trading day from 09:30 on; there is no closing time.
bool is_market_open(OptionalTime my_time = std::nullopt, const Market& market = "A");
// `getLastTradeDay`: the last trading day before the date of `my_time`; the first trading
// day when none is earlier.
std::string last_trade_day(OptionalTime my_time = std::nullopt, const Market& market = "A");
// `getDateRange`: the trading days from the date of `start_time` to that of `end_time`,
// both included; empty when the start is later.
std::vector<std::string> date_range(host::Timestamp start_time, host::Timestamp end_time,
                                    const Market& market = "A");
// `getDateCount`: `count` trading days from the date of `start_time` on (counting it when
// it is one), or -count up to it when count is negative; only days that exist.
std::vector<std::string> date_count(host::Timestamp start_time, int64_t count, const Market& market = "A");

}  // namespace corvanta::mod::zentro::modules::vlcelery_utils

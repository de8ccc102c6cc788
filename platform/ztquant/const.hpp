// The engine's constant enumerations. Members carry their names (host::name_of) and are
// found by name with host::enum_from_name, which fails with a KeyError.
#pragma once

#include <array>
#include <string_view>

#include "host/enum_names.hpp"

namespace ztquant {

enum class SIDE { BUY, SELL };
enum class ORDER_STATUS { PENDING_NEW, ACTIVE, FILLED, REJECTED, PENDING_CANCEL, CANCELLED };
enum class ORDER_TYPE { MARKET, LIMIT };
enum class POSITION_EFFECT { OPEN, CLOSE, CLOSE_TODAY, CLOSE_ONLY_TODAY };
enum class DEFAULT_ACCOUNT_TYPE { STOCK, FUTURE, OPTION };
enum class COMMISSION_TYPE { BY_MONEY, BY_VOLUME };
enum class HEDGE_TYPE { HEDGE, SPECULATION, ARBITRAGE };
// The values index the code table behind run_type_code: BACKTEST is 0 and gives "b". A reordering
// here must be carried into that table, whose size check notices a changed count but not a changed
// order.
enum class RUN_TYPE { BACKTEST, PAPER_TRADING, LIVE_TRADING };
enum class BAR_STATUS { LIMIT_UP, LIMIT_DOWN, NORMAL, ERROR };
enum class EXECUTION_PHASE {
  GLOBAL,
  ON_INIT,
  BEFORE_TRADING,
  OPEN_AUCTION,
  ON_BAR,
  ON_TICK,
  AFTER_TRADING,
  FINALIZED,
  SCHEDULED,
};

// The short codes that run configurations use for run types: "b", "p", "r".
std::string_view run_type_code(RUN_TYPE type);
// Takes a code or a member name; fails with a KeyError.
RUN_TYPE run_type_from_text(std::string_view text);

namespace DAYS_CNT {
// Both counts are ints, so dividing an int by one truncates: 126 / TRADING_DAYS_A_YEAR is 0, while
// 126.0 / TRADING_DAYS_A_YEAR is 0.5.
inline constexpr int DAYS_A_YEAR = 365;
inline constexpr int TRADING_DAYS_A_YEAR = 252;
}  // namespace DAYS_CNT

}  // namespace ztquant

// The name tables stand after ztquant is closed because a specialization of a host template must
// be declared in a namespace that encloses host. In each table names[i] spells the enumerator of
// value i, as SELL, value 1, is names[1], so an enumerator added or moved needs the same change in
// its table.
template <>
struct host::EnumNames<ztquant::SIDE> {
  static constexpr std::array<std::string_view, 2> names{"BUY", "SELL"};
};
template <>
struct host::EnumNames<ztquant::ORDER_STATUS> {
  // The length is written by hand: one text too many does not compile, while one too few leaves an
  // empty last name.
  static constexpr std::array<std::string_view, 6> names{"PENDING_NEW", "ACTIVE",         "FILLED",
                                                         "REJECTED",    "PENDING_CANCEL", "CANCELLED"};
};
template <>
struct host::EnumNames<ztquant::ORDER_TYPE> {
  static constexpr std::array<std::string_view, 2> names{"MARKET", "LIMIT"};
};
template <>
struct host::EnumNames<ztquant::POSITION_EFFECT> {
  static constexpr std::array<std::string_view, 4> names{"OPEN", "CLOSE", "CLOSE_TODAY", "CLOSE_ONLY_TODAY"};
};
template <>
struct host::EnumNames<ztquant::DEFAULT_ACCOUNT_TYPE> {
  static constexpr std::array<std::string_view, 3> names{"STOCK", "FUTURE", "OPTION"};
};
template <>
struct host::EnumNames<ztquant::COMMISSION_TYPE> {
  static constexpr std::array<std::string_view, 2> names{"BY_MONEY", "BY_VOLUME"};
};
template <>
struct host::EnumNames<ztquant::HEDGE_TYPE> {
  static constexpr std::array<std::string_view, 3> names{"HEDGE", "SPECULATION", "ARBITRAGE"};
};
template <>
struct host::EnumNames<ztquant::RUN_TYPE> {
  // run_type_from_text turns to these names once no code has matched.
  static constexpr std::array<std::string_view, 3> names{"BACKTEST", "PAPER_TRADING", "LIVE_TRADING"};
};
template <>
struct host::EnumNames<ztquant::BAR_STATUS> {
  static constexpr std::array<std::string_view, 4> names{"LIMIT_UP", "LIMIT_DOWN", "NORMAL", "ERROR"};
};
template <>
struct host::EnumNames<ztquant::EXECUTION_PHASE> {
  // The texts run across the rows in value order: ON_BAR, value 4, is the second text of the
  // second row.
  static constexpr std::array<std::string_view, 9> names{"GLOBAL",        "ON_INIT",   "BEFORE_TRADING",
                                                         "OPEN_AUCTION",  "ON_BAR",    "ON_TICK",
                                                         "AFTER_TRADING", "FINALIZED", "SCHEDULED"};
};

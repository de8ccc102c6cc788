// TradeAPI: reads one stock account that is open in the local trading client (funds,
// positions, trades, orders, instruction orders) and hands pushed order updates to a
// callback. It places no orders. Beside it live the vocabularies that turn the trading
// client's side codes, bare security codes and price-type codes into the system's names.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "corvanta/mod/tradeapi/sdk/trade_account.hpp"
#include "corvanta/mod/tradeapi/sdk/utils.hpp"
#include "corvanta/mod/tradeapi/sdk/vdport.hpp"
#include "corvanta/mod/zentro/utils/ratelimit.hpp"
#include "corvanta/utils/exception.hpp"
#include "corvanta/utils/logger.hpp"
#include "host/value.hpp"

namespace corvanta::mod::tradeapi::api {

using sdk::NameDict;
using sdk::PositionMap;
using utils::TradeException;

// Gives an enumeration `revert`: a side code to its member's name.
class SideMixin {
 public:
  struct Member {
    std::string_view name;
    int64_t value;
  };
  virtual ~SideMixin() = default;
  virtual const std::vector<Member>& members() const = 0;
  // The name of the member whose value equals `num` as a number (1.0 and true find 1),
  // or `num` unchanged: a number of no member, or a value of another kind such as text.
  host::Value revert(const host::Value& num) const;
};

// The side codes of the stock and margin accounts' trade and order records.
class SIDE final : public SideMixin {
 public:
  static constexpr int64_t BUY = 0;
  static constexpr int64_t SALE = 1;
  static constexpr int64_t PURCHASE = 4;
  static constexpr int64_t REDEEM = 5;
  static constexpr int64_t FINANCE_BUY = 6;
  static constexpr int64_t STOCK_SALE = 7;
  static constexpr int64_t SALE_REPAY = 8;
  static constexpr int64_t BUY_REPAY = 9;
  static constexpr int64_t DIRECT_REPAY = 10;
  static constexpr int64_t STOCK_REPAY = 11;
  static constexpr int64_t STOCK_REPAY_TRANSFER = 14;
  static constexpr int64_t STOCK_LEFT_TRANSFER = 15;
  static constexpr int64_t IPO = 16;

  const std::vector<Member>& members() const override;
  static const SIDE& get();
};

// Market numbers of suffixed symbols and exchange suffixes of bare codes. Each rule is a
// small matcher of the whole text; the first rule that matches decides.
class MARKET {
 public:
  // "<prefix><at least one more character>.<suffix>" to a market number.
  struct ConvertRule {
    std::string_view prefix;
    std::string_view suffix;
    int market;
  };
  // "<one of the prefixes><one or more digits>" to an exchange suffix.
  struct RevertRule {
    std::vector<std::string_view> prefixes;
    std::string_view suffix;
  };

  virtual ~MARKET() = default;
  virtual const std::vector<ConvertRule>& re_convert() const;
  virtual const std::vector<RevertRule>& re_revert() const;
  // "000001.SZ" -> 1; none when no rule matches. A symbol that is no text is a TypeError.
  std::optional<int> convert(const host::Value& symbol) const;
  // "000001" -> "SZ"; none when no rule matches. A code that is no text is a TypeError.
  std::optional<std::string> revert(const host::Value& symbol) const;
  static const MARKET& get();
};

// Labels of instruction orders' price-type codes: 0 a limit order, 3 a market order.
class PRICETYPE {
 public:
  virtual ~PRICETYPE() = default;
  // The label of a code equal to `num` as a number; none for any other value or a text.
  std::optional<std::string> revert(const host::Value& num) const;
  static const PRICETYPE& get();
};

// What an API object sends through: the process's one link to the local trading client.
class TraderChannel {
 public:
  using PushCallback = sdk::VexdeskClient::PushCallback;
  virtual ~TraderChannel() = default;
  virtual host::Value call_rpc_json(const host::Value& args) = 0;
  // Routes pushes to `callback` first, then sends `request`, so that no push between
  // the trading client's reply and the routing is lost; gives the reply.
  virtual host::Value subscribe(const host::Value& request, PushCallback callback) = 0;
  // Ends the newest push route again, for a subscription the trading client refused.
  virtual void withdraw_callback() = 0;
};

// A channel over a VexdeskClient at this address, connected and authenticated now. A
// client whose link has broken is replaced at the next request, once, and the newest
// subscription is routed and sent again on the new link.
std::shared_ptr<TraderChannel> make_vexdesk_channel(std::string ip = "127.0.0.1", int port = 9999);

// The process's one channel, made at its first use by the factory (the local trading
// client on 127.0.0.1 port 9999 by default); a failed making leaves none, so the next
// use tries again.
class TraderRPC {
 public:
  using Factory = std::function<std::shared_ptr<TraderChannel>()>;
  static std::shared_ptr<TraderChannel> get();
  // Drops the process's channel and sets the factory of the next one (the default one
  // when none is given), for tests and for programs that reach another address.
  static void reset(Factory factory = nullptr);
};

// The options of one call of a rate-limited query.
struct LimitOptions {
  bool raise_on_limit = true;
  bool sleep_on_limit = false;
};

// rate_limit: runs `query` through `limiter`. A refused call runs nothing; it fails with
// the limiter's message, or gives none when raise_on_limit is false; with sleep_on_limit
// it waits on host::clock() until admitted.
template <class Query>
std::optional<std::invoke_result_t<Query>> rate_limit(zentro::utils::RateLimiter& limiter, LimitOptions options,
                                                      Query&& query) {
  if (options.sleep_on_limit) return zentro::utils::sleep_and_retry(limiter, std::forward<Query>(query));
  if (!limiter.try_admit()) {
    if (options.raise_on_limit) throw host::Exception(limiter.raise_message());
    return std::nullopt;
  }
  return std::forward<Query>(query)();
}

inline constexpr const char* kOrdersLimitMessage = "该查询函数使用最小间隔为3秒，请稍后重试。";

using Records = std::vector<NameDict>;
using OrderPush = std::function<void(const NameDict& record)>;

// The frame that every account query shares: request codes, log tags and failure phrase.
struct QueryFrame {
  int64_t req_type;
  int64_t fun_id;
  std::string_view success_tag;
  std::string_view fail_tag;
  std::string_view phrase;
};

// How one field of a record comes from its row: copied (a missing member fails the
// query), copied or None, copied or 0, the suffixed symbol of a code, the side's name, or
// the price type's label, or the date-time of a date member (which may be absent) and a
// time member.
struct FieldRule {
  enum class Kind { Copy, Optional, ZeroWhenAbsent, Symbol, Side, PriceType, DateTime };
  std::string_view field;
  Kind kind;
  std::string_view member;
  std::string_view time_member = {};
};
using RecordTable = std::vector<FieldRule>;

// The members of a position row that its record copies or computes with.
struct PositionMembers {
  std::string_view name;
  std::string_view frozen_amount;
  std::string_view available_amount;
  std::string_view market_value;
  std::string_view cost_basis;
  std::string_view last_price;
};

class TradeAPI : public sdk::TradeAccount {
 public:
  explicit TradeAPI(std::string account_id);
  virtual ~TradeAPI();

  // The class vocabularies (SIDE, MARKET, PRICETYPE); a subclass may replace them.
  virtual const SideMixin& side() const { return SIDE::get(); }
  virtual const MARKET& market() const { return MARKET::get(); }
  virtual const PRICETYPE& pricetype() const { return PRICETYPE::get(); }

  // Every read sends one query; a failure is a TradeException.
  NameDict portfolio() override;
  PositionMap positions() override;
  // Positions keyed by order book id: a strategy's stock account can be synchronised with them.
  bool holds_stock_positions() const override { return true; }
  // The stock and margin accounts are read here; they take no orders.
  bool takes_orders() const override { return false; }
  virtual Records get_tradelogs();
  // At most one call in 3 seconds for all objects of the class together.
  virtual std::optional<Records> secondary_orders(LimitOptions options = {});
  // Instruction orders, of one instruction or in a time range (both ends given).
  Records get_orders(const host::Value& order_id = host::None, const host::Value& start_time = host::None,
                     const host::Value& end_time = host::None);
  // Hands every later order push to `orderpush` on the link's callback thread.
  void register_push(OrderPush orderpush = nullptr);

  // _get_account_token: this account's fund token, looked up once.
  std::string get_account_token(bool force = false);
  NameDict trans_inst(const host::Value& item) const;   // _trans_inst
  NameDict trans_order(const host::Value& item) const;  // _trans_order

  const std::string& account_id() const { return account_id_; }
  const std::shared_ptr<TraderChannel>& trader_rpc() const { return trader_rpc_; }

 protected:
  std::string type_name() const override { return "TradeAPI"; }
  // Runs one account query: sends the request, checks `result`, logs and builds with
  // `build`; every failure after the token lookup is logged and wrapped. The reply is
  // dropped afterwards, so `build` may move members out of the result.
  void account_query(const QueryFrame& frame, const std::function<void(host::Value& result)>& build);
  // "000001" -> "000001.SZ" through this object's MARKET; the bare code without a suffix.
  std::string symbol_of(const host::Value& code) const;
  NameDict build_record(const host::Value& row, const RecordTable& table) const;
  // The record of the first row; a result without rows fails.
  NameDict first_row_query(const QueryFrame& frame, const RecordTable& table);
  // One record per row, in reply order.
  Records list_query(const QueryFrame& frame, const RecordTable& table);
  PositionMap positions_query(const QueryFrame& frame, const PositionMembers& members);
  // The list `Array` of a result, empty when it has none.
  static std::span<host::Value> rows_of(host::Value& result);

  std::string account_id_;
  std::shared_ptr<TraderChannel> trader_rpc_;
  std::string trade_type_ = "0";
  std::string account_token_;
};

// Pieces the margin API shares with this one.
namespace detail {
// The trace text of a caught failure in `class_name`.`where`: its last line names the
// failure's kind and message.
std::string trace_text(const std::exception& failure, std::string_view class_name, std::string_view where);
// The row's `date` and `time` members joined by one blank (none when the date text is
// empty), read as a date-time; a time alone falls on the clock's day.
host::Value row_datetime(const host::Value& row, std::string_view date_key, std::string_view time_key);
// The member or None when the row lacks it.
host::Value optional_member(const host::Value& row, std::string_view key);
// Taken to 4 decimal places; an integer stays an integer.
host::Value round4(const host::Value& value);
// `pnl` and `profit_rate` of a position from its latest price, cost and amount.
host::Value position_pnl(const host::Value& net_money, const host::Value& last, const host::Value& cost,
                         const host::Value& amount);
host::Value profit_rate(const host::Value& last, const host::Value& cost);
}  // namespace detail

}  // namespace corvanta::mod::tradeapi::api

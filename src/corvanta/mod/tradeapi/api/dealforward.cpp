/*
 * Sends orders and cancellations for one account through a gateway client that a factory makes,
 * and turns the gateway's rows into records. Replies pass through `made_return`, whose answer
 * carries success, msg and result. Order methods meet in `order`, which builds the request and
 * leaves the sending to `send_order`; order failures then go to `handle_exception`, which throws
 * or gives None by the object's setting. Cancellations and queries run inside `guarded`, which
 * logs and wraps failures, and the streamed queries read their rows through `each_body`. The
 * constructor must have connected the gateway before a call is made, since the methods use
 * `trader_rpc_` unchecked.
 */
#include "corvanta/mod/tradeapi/api/dealforward.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <utility>

#include "corvanta/mod/tradeapi/sdk/gatewire.hpp"
#include "corvanta/mod/zentro/research/studybench.hpp"
#include "corvanta/mod/zentro/utils/paths.hpp"
#include "corvanta/utils/logger.hpp"
#include "host/clock.hpp"
#include "host/datetime_text.hpp"
#include "host/error.hpp"
#include "host/number.hpp"
#include "host/text.hpp"

namespace corvanta::mod::tradeapi::api {
namespace {

using sdk::client::GatewayReply;

// Stands in for the reason when a refusal carries no message of its own.
constexpr const char* kBadInputText = "参数输入有误";
// Matched as a part of the refusal's message, so text before or after it does no harm; `each_body`
// takes such a refusal for an empty list.
constexpr const char* kEmptyResult = "结果为空";

// The refusals this class raises itself, so that a handler tells them from other failures.
class OrderRefusal final : public host::Error {
 public:
  // `send_order` recognises this type by a cast and passes it on unwrapped, because its message
  // already names the symbol. Its kind is OrderException, which is what `handle_exception` tests.
  explicit OrderRefusal(const std::string& message) : Error(host::ErrorKind::OrderException, message) {}
};
class QueryRefusal final : public host::Error {
 public:
  // `guarded` rethrows this type as it is; another failure gets the query's phrase and a trace
  // added.
  explicit QueryRefusal(const std::string& message) : Error(host::ErrorKind::TradeException, message) {}
};

// Owns the client and hides its two reply forms: `call_rpc` gives a variant, and the adapter takes
// out the alternative that fits the kind of call. A variant holding the other one would make
// std::get throw std::bad_variant_access.
class GatewireGateway final : public ForwardGateway {
 public:
  explicit GatewireGateway(std::unique_ptr<sdk::gatewire::GatewayClient> client) : client_(std::move(client)) {}

  GatewayReply call(std::string_view method, const host::Dict& args) override {
    return std::get<GatewayReply>(client_->call_rpc(method, args));
  }

  void call_stream(std::string_view method, const host::Dict& args, const EachReply& each) override {
    // The third argument asks for the streamed form. Replies are handled one by one as they are
    // read, so an exception from `each` ends the reading and destroys the stream on the way out.
    auto stream = std::get<sdk::client::ReplyStream>(client_->call_rpc(method, args, true));
    while (std::optional<GatewayReply> reply = stream.next()) each(*reply);
  }

 private:
  std::unique_ptr<sdk::gatewire::GatewayClient> client_;
};

host::Value made_return(const GatewayReply& reply) {
  return sdk::gatewire::GatewayClient::make_return(reply.meta, reply.body);
}

// Tests for truth rather than presence, so an empty message gets the fallback text as well.
std::string refusal_text(const host::Value& answer) {
  host::Value message = answer.get("msg");
  return message.truthy() ? message.py_str() : std::string(kBadInputText);
}

// The status goes in first and the request's fields after it, so a request field named "status"
// would replace it.
host::Dict log_fields(std::string_view status, const host::Dict& params) {
  host::Dict fields{{"status", status}};
  for (const auto& [key, value] : params) fields.set(key, value);
  return fields;
}

std::string now_text() { return host::clock().now().py_str(); }

// Adds through host::Number, because the gateway's values are dynamic and may be integers or
// floats.
host::Value sum(const host::Value& left, const host::Value& right) {
  return (host::Number::from_value(left) + host::Number::from_value(right)).to_value();
}

// Adds `value` to the record's field `key`, which counts from the integer 0.
void add_to(host::Dict& record, std::string_view key, const host::Value& value) {
  // `current` points into the record, so the sum is finished as an argument before `set` changes
  // the record; the pointer is not used after that.
  const host::Value* current = record.find(key);
  record.set(key, sum(current != nullptr ? *current : host::Value(0), value));
}

// Records and position keys use upper case, so ids that differ only in case name the same symbol.
host::Value upper_symbol(const host::Value& instrument_id) { return host::ascii_upper(instrument_id.as_str()); }

// Long only for the number 2 (2.0 too): a text "2" or true is short.
bool is_long(const host::Value& direction) {
  return (direction.is_int() && direction.as_int() == 2) || (direction.is_float() && direction.as_float() == 2.0);
}

// The instrument id of an order: the security record's symbol_hq, or the symbol as passed.
host::Value instrument_id(const std::string& symbol) {
  // The lookup uses the upper-case symbol, but without a usable symbol_hq the order carries the
  // caller's own spelling, case included.
  std::optional<host::Dict> record = zentro::research::get_security_info(host::ascii_upper(symbol));
  const host::Value* symbol_hq = record ? record->find("symbol_hq") : nullptr;
  return symbol_hq != nullptr && symbol_hq->truthy() ? *symbol_hq : host::Value(symbol);
}

// The whole lots of a quantity, cut toward zero; NaN, an infinity or a quantity past the
// 64-bit counts cannot be sent.
int64_t whole_lots(double amount) {
  // The sign is dropped here because `order` sends it as the direction: 2.9 and -2.9 both give 2
  // lots, and -0.5 gives 0, which `order` then declines. The range test must come before the cast,
  // as casting a double outside the 64-bit range is undefined in C++.
  double size = std::fabs(amount);
  if (std::isnan(size) || std::isinf(size)) throw host::float_to_int_error(amount);
  if (!host::fits_int64(size)) throw host::OverflowError("the quantity {} has too many lots", amount);
  return static_cast<int64_t>(size);
}

// Gives year, month and day without separators: 5 March 2024 becomes "20240305", and a time of day
// is dropped.
host::Value transfer_date(const host::Value& date) {
  if (date.is_datetime()) return date.as_datetime().strftime("%Y%m%d");
  if (date.is_str()) return host::read_datetime_text(date.as_str()).strftime("%Y%m%d");
  throw host::TypeError("a transfer date is a date-time or a date text, not {}", host::type_name(date.type()));
}

// Fields read with `at` are required: a row lacking one fails the whole trade query, not just its
// own record.
NameDict trade_record(const host::Value& body) {
  host::Dict record;
  record.set("symbol", upper_symbol(body.at("instrument_id")));
  record.set("secondary_order_id", body.at("order_no"));
  record.set("amount", body.at("volume"));
  record.set("offset_flag", body.at("offset_flag"));
  record.set("side", DealForward::SIDE::get().revert(body.at("direction")));
  record.set("trade_price", body.at("price"));
  record.set("datetime", detail::row_datetime(body, "trade_date", "trade_time"));
  record.set("commission", body.at("commission"));
  return NameDict(std::move(record));
}

// The price type and the message may be missing and are then None; the other members are required.
// `amount` is the quantity ordered and `trade_amount` the part traded so far.
NameDict order_record(const host::Value& body) {
  host::Dict record;
  record.set("symbol", upper_symbol(body.at("instrument_id")));
  record.set("secondary_order_id", body.at("order_no"));
  record.set("amount", body.at("volume_total_original"));
  record.set("side", DealForward::SIDE::get().revert(body.at("direction")));
  record.set("price", body.at("limit_price"));
  record.set("price_type", detail::optional_member(body, "order_price_type"));
  record.set("datetime", detail::row_datetime(body, "insert_date", "insert_time"));
  record.set("status", body.at("order_status"));
  record.set("trade_amount", body.at("volume_traded"));
  record.set("message", detail::optional_member(body, "message"));
  return NameDict(std::move(record));
}

// Type and status are passed on as the gateway's own codes, without translation into names.
NameDict transfer_record(const host::Value& body) {
  host::Dict record;
  record.set("transfer_id", body.at("future_serial"));
  record.set("transfer_type", body.at("trade_direction"));
  record.set("transfer_status", body.at("results"));
  record.set("cash", body.at("trade_amount"));
  record.set("bank_name", body.at("bank_name"));
  record.set("currency", body.at("currency_id"));
  record.set("total_cash", detail::optional_member(body, "trade_amount"));
  record.set("datetime", detail::row_datetime(body, "trade_date", "trade_time"));
  return NameDict(std::move(record));
}

// The record key and the row field of each per-direction field of a position.
constexpr std::pair<std::string_view, std::string_view> kSideFields[] = {{"amount", "position"},
                                                                         {"today_amount", "today_position"},
                                                                         {"margin", "use_margin"},
                                                                         {"frozen_margin", "frozen_margin"},
                                                                         {"avg_price", "average_position_cost"},
                                                                         {"pnl", "position_profit"}};

// One symbol's position as its rows come: the record, and per direction what the mean of
// the rows' average costs, weighted by position, needs.
struct PositionMerge {
  // `rows` counts the rows merged for this direction, `weighted_cost` sums position times average
  // cost, and `held` sums the positions. `average_cost` updates all three, so it must run exactly
  // once per row.
  struct Side {
    int rows = 0;
    double weighted_cost = 0;
    host::Value held = 0;
  };
  host::Dict record;
  Side long_side;
  Side short_side;

  // The three plain totals add long and short rows together: 3 long and 2 short give an amount of
  // 5. The prefixed fields are written just for the row's own direction, so a symbol with long
  // rows alone has no `short_` fields, and readers must allow for that.
  void merge(const std::string& symbol, const host::Value& row) {
    record.set("symbol", symbol);
    add_to(record, "amount", row.at("position"));
    add_to(record, "open_amount", row.at("open_volume"));
    add_to(record, "close_amount", row.at("close_volume"));
    bool long_row = is_long(row.at("posi_direction"));
    std::string_view word = long_row ? "long" : "short";
    Side& side = long_row ? long_side : short_side;
    // An average price cannot be summed like the other fields, so it is set anew at each row to
    // the mean of the rows so far.
    for (const auto& [key, member] : kSideFields) {
      std::string name = fmt::format("{}_{}", word, key);
      if (key == "avg_price") {
        record.set(name, average_cost(side, row));
      } else {
        add_to(record, name, row.at(member));
      }
    }
  }

  // One row gives its own value; several the mean weighted by position, or the last
  // row's value when their positions sum to 0.
  static host::Value average_cost(Side& side, const host::Value& row) {
    const host::Value& cost = row.at("average_position_cost");
    const host::Value& position = row.at("position");
    ++side.rows;
    side.held = sum(side.held, position);
    side.weighted_cost += host::Number::real_of(position) * host::Number::real_of(cost);
    double held = host::Number::real_of(side.held);
    // With one row the cost is returned untouched, keeping its own number type and avoiding
    // rounding from multiplying and dividing. The zero test guards the division below. Example: 2
    // lots at 100 and then 3 at 110 give (200 + 330) / 5 = 106.
    if (side.rows == 1 || held == 0) return cost;
    return side.weighted_cost / held;
  }
};

// Runs the guarded region of a cancellation or a query: a failure logs `stem`_fail with
// the request and leaves as the refusal itself or as a TradeException of `phrase` with
// the failure's trace.
template <class Body>
auto guarded(std::string_view stem, std::string_view phrase, const host::Dict& params, Body&& body) {
  // `stem` names the log event and the place in the trace, so "cancel" gives "cancel_fail". The
  // body runs before this returns, which is why callers may capture their locals by reference.
  try {
    return body();
  } catch (const std::exception& failure) {
    utils::system_log().error(fmt::format("{}_fail", stem), log_fields("fail", params));
    // The bare `throw` passes on the caught object itself, keeping its type and its ready message.
    if (dynamic_cast<const QueryRefusal*>(&failure) != nullptr) throw;
    throw host::TradeException("{}: {}", phrase, detail::trace_text(failure, "DealForward", stem));
  }
}

// Hands the body of every successful reply of a streamed call to `each`; a refusal that
// reports an empty result is skipped, any other ends the stream with its QueryRefusal.
void each_body(ForwardGateway& gateway, std::string_view method, const host::Dict& params, std::string_view phrase,
               const std::function<void(const host::Value& body)>& each) {
  // The refusal is thrown from inside the stream callback, so rows already handed to `each` stay
  // handled. Callers collect into locals, which the exception discards, so they give no partial
  // result.
  gateway.call_stream(method, params, [&](const GatewayReply& reply) {
    host::Value answer = made_return(reply);
    if (answer.get("success").truthy()) {
      each(answer.at("result"));
      return;
    }
    // Returning skips this one reply and lets the stream go on; if no other reply brings a row,
    // the query gives an empty list and counts as a success.
    if (answer.get("msg").py_str().find(kEmptyResult) != std::string::npos) return;
    throw QueryRefusal(fmt::format("{}: {}", phrase, refusal_text(answer)));
  });
}

}  // namespace

// The returned factory builds a new client at each call and hands its ownership to the adapter.
// Another factory in the constructor's options replaces the gateway without a change to this
// class.
GatewayFactory futures_gateway_factory() {
  return [](const std::string& broker_id, const std::string& account_id,
            const std::string& password) -> std::unique_ptr<ForwardGateway> {
    return std::make_unique<GatewireGateway>(
        std::make_unique<sdk::gatewire::GatewayClient>(broker_id, account_id, password));
  };
}

// Trade and order records take their side names from this list. It is a function-local static,
// built once at first use, so the returned reference stays valid between calls.
const std::vector<SideMixin::Member>& DealForward::SIDE::members() const {
  static const std::vector<Member> all_members{
      {"BUY", BUY}, {"SALE", SALE}, {"PURCHASE", PURCHASE}, {"REDEEM", REDEEM}};
  return all_members;
}

// One shared instance is enough, since the vocabulary has no state that belongs to an account.
const DealForward::SIDE& DealForward::SIDE::get() {
  static const SIDE instance;
  return instance;
}

// The field names that a caller of `order` may override. They match the keys that `order` writes
// into the request and are spelled out again in its error message, so a new field has to be added
// in all three places. `dry_run` is accepted separately because it is not sent.
const std::vector<std::string_view>& DealForward::order_fields() {
  static const std::vector<std::string_view> fields{"limit_price",           "direction",     "order_price_type",
                                                    "volume_total_original", "instrument_id", "comb_offset_flag",
                                                    "comb_hedge_flag"};
  return fields;
}

// Ids are taken as text, so a numeric account id works too. The password is not among the members
// set here; it goes straight to the factory. Connecting comes last because `connect_rpc` reads the
// broker and account ids, and its failure makes the construction fail.
DealForward::DealForward(const host::Value& broker_id, const host::Value& account_id, const host::Value& password,
                         ForwardOptions options)
    : broker_id_(broker_id.py_str()),
      account_id_(account_id.py_str()),
      encoding_(std::move(options.encoding)),
      user_id_(zentro::utils::get_user_id()),
      order_policy_(std::move(options.order_policy)),
      ignore_order_exception_(std::move(options.ignore_order_exception)) {
  connect_rpc(options.gateway_factory, password.py_str());
}

// The new gateway replaces the member after the factory has succeeded, so a failure leaves the
// previous one in place.
void DealForward::connect_rpc(const GatewayFactory& factory, const std::string& password) {
  std::unique_ptr<ForwardGateway> gateway = factory(broker_id_, account_id_, password);
  if (!gateway) throw host::RuntimeError("the gateway factory made no gateway client");
  trader_rpc_ = std::move(gateway);
}

// Rethrows the stored failure to learn its type. An OrderException becomes a user-log line and
// None when the ignore setting is true; otherwise it leaves as it came. Failures that are no
// host::Error match no handler here and pass straight through.
host::Value DealForward::handle_exception(const std::exception_ptr& failure) const {
  try {
    std::rethrow_exception(failure);
  } catch (const host::Error& error) {
    if (!error.is(host::ErrorKind::OrderException) || !ignore_order_exception_.truthy()) throw;
    utils::user_log().error(error.what());
    return host::None;
  }
}

// Builds the request in layers: defaults from amount and price, then the caller's fields on top.
// Gives the order number, the request itself for a dry run, or None for zero lots or an ignored
// failure. Unknown field names and unusable quantities throw directly, so the ignore setting does
// not cover them.
host::Value DealForward::order(const std::string& symbol, double amount, std::optional<double> price,
                               host::Dict fields) {
  const auto& known = order_fields();
  // Checked before the policy runs or anything is sent, so a misspelled field name cannot be
  // dropped unnoticed.
  for (const std::string& key : fields.keys()) {
    if (key != "dry_run" && std::find(known.begin(), known.end(), key) == known.end()) {
      throw host::ValueError(
          "DealForward.order: '{}' is not an order field; the fields are limit_price, direction, order_price_type, "
          "volume_total_original, instrument_id, comb_offset_flag and comb_hedge_flag",
          key);
    }
  }
  // The policy may change both amount and price, so it has to run before the checks below, which
  // then judge the values really sent. When it gives nothing, the caller's values stand.
  if (order_policy_) {
    if (std::optional<realtime::OrderPolicy> policy = order_policy_(symbol, amount, price)) {
      amount = policy->get_vary_amount();
      price = policy->get_vary_price();
    }
  }
  // NaN is true here as it is to the host runtime's truth test, so the price test sees it.
  bool priced = price.has_value() && *price != 0;
  // Catches NaN and both infinities. A missing price or a price of 0 does not reach this test; it
  // means an order without a limit price.
  if (priced && !std::isfinite(*price)) {
    return handle_exception(
        std::make_exception_ptr(host::OrderException("委托失败: 价格输入格式错误 {}", host::Value(*price).py_str())));
  }
  // Uses the amount after the policy. Zero lots end the call with a warning and None, even for a
  // dry run.
  int64_t lots = whole_lots(amount);
  if (lots == 0) {
    utils::user_log().warn(fmt::format("Symbol {} 委托失败: 委托数量不能为0", symbol));
    return host::None;
  }
  // Taken out of the fields before they are copied into the request, since it steers this method
  // and is no gateway field.
  host::Value dry_run = fields.contains("dry_run") ? fields.at("dry_run") : host::Value(false);
  fields.erase("dry_run");
  host::Dict request;
  if (priced) request.set("limit_price", *price);
  // These defaults follow from sign and price: -3.7 without a price gives direction 2,
  // order_price_type 4 and a volume of 3, with no limit_price at all. With a price of 3500 the
  // type is 1 and limit_price is 3500.
  request.set("direction", amount < 0 ? 2 : 1);
  request.set("order_price_type", priced ? 1 : 4);
  request.set("volume_total_original", lots);
  request.set("instrument_id", instrument_id(symbol));
  request.set("comb_offset_flag", "0");
  request.set("comb_hedge_flag", "0");
  // Must come after the defaults so that the caller's values win; `shortcut` relies on this to set
  // direction and offset.
  for (const auto& [key, value] : fields) request.set(key, value);
  // The caller sees the finished request, with the policy, the symbol lookup and the overrides
  // applied; nothing has been sent.
  if (dry_run.truthy()) return host::Value(std::move(request));
  return send_order(symbol, request);
}

// A refusal by the gateway and a failure of the call itself both end as an OrderException, so the
// ignore setting can turn either into None.
host::Value DealForward::send_order(const std::string& symbol, const host::Dict& request) {
  try {
    host::Value answer = made_return(trader_rpc_->call("insert_order", request));
    if (!answer.get("success").truthy()) {
      throw OrderRefusal(fmt::format("Symbol {} 委托失败: {}", symbol, refusal_text(answer)));
    }
    host::Value order_no = answer.at("result").at("order").get("order_no");
    utils::user_log().info(
        fmt::format("Symbol {} 已委托, 委托时间 {}, 委托编号 {}", symbol, now_text(), order_no.py_str()));
    host::Dict fields{{"status", "success"}, {"order_id", order_no}};
    for (const auto& [key, value] : request) fields.set(key, value);
    utils::system_log().info("order_success", fields);
    return order_no;
  } catch (const std::exception& failure) {
    // Every failed order is logged, a refusal that the policy turns into a user-log
    // line too: the system log must not miss the refused real orders.
    host::Dict fields{{"status", "fail"}, {"reason", detail::trace_text(failure, "DealForward", "order")}};
    for (const auto& [key, value] : request) fields.set(key, value);
    utils::system_log().error("order_fail", fields);
    // A refusal's text already begins with the symbol and the failure phrase; wrapping it below
    // would repeat them.
    if (dynamic_cast<const OrderRefusal*>(&failure) != nullptr) return handle_exception(std::current_exception());
    return handle_exception(
        std::make_exception_ptr(host::OrderException("Symbol {} 委托失败: {}", symbol, failure.what())));
  }
}

// Lays the caller's fields over the direction and offset, so an explicit field still wins. Because
// the direction is set here, the amount's sign no longer matters: 5 and -5 send the same request,
// and a policy that flips the sign does not flip the side.
host::Value DealForward::shortcut(const std::string& symbol, double amount, std::optional<double> price,
                                  int64_t direction, std::string_view offset, const host::Dict& fields) {
  host::Dict merged{{"direction", direction}, {"comb_offset_flag", offset}};
  for (const auto& [key, value] : fields) merged.set(key, value);
  return order(symbol, amount, price, std::move(merged));
}

// Opening orders send offset "0", the same value that `order` uses by default.
host::Value DealForward::buy_open(const std::string& symbol, double amount, std::optional<double> price,
                                  host::Dict fields) {
  return shortcut(symbol, amount, price, SIDE::BUY, "0", fields);
}

host::Value DealForward::sell_open(const std::string& symbol, double amount, std::optional<double> price,
                                   host::Dict fields) {
  return shortcut(symbol, amount, price, SIDE::SALE, "0", fields);
}

// Closing sends offset "1", or "3" when `close_today` is true. The caller chooses; the position is
// not looked up here.
host::Value DealForward::sell_close(const std::string& symbol, double amount, std::optional<double> price,
                                    bool close_today, host::Dict fields) {
  return shortcut(symbol, amount, price, SIDE::SALE, close_today ? "3" : "1", fields);
}

host::Value DealForward::buy_close(const std::string& symbol, double amount, std::optional<double> price,
                                   bool close_today, host::Dict fields) {
  return shortcut(symbol, amount, price, SIDE::BUY, close_today ? "3" : "1", fields);
}

// A true flag overrides a `dry_run` among the fields, while a false flag leaves that entry as it
// is, so either one can ask for a dry run.
host::Value DealForward::order(sdk::OrderRequest request) {
  if (request.dry_run) request.fields.set("dry_run", true);
  return order(request.symbol, request.amount, request.price, std::move(request.fields));
}

// Failures leave as a TradeException. The ignore setting for orders is not consulted here, so a
// refused cancellation throws even when refused orders are ignored.
NameDict DealForward::cancel_order(const host::Value& order_id) {
  const host::Dict request{{"order_no", order_id}};
  return guarded("cancel", "撤单失败", request, [&] {
    host::Value answer = made_return(trader_rpc_->call("cancel_order", request));
    if (!answer.get("success").truthy()) throw QueryRefusal(fmt::format("撤单失败: {}", refusal_text(answer)));
    host::Value confirmed = answer.at("result").at("order").get("order_no");
    // A reply without an order number still counts as a success, and the record then carries the
    // id that the caller passed.
    if (!confirmed.truthy()) confirmed = order_id;
    utils::user_log().info(fmt::format("Order {} 撤单成功, 撤单时间 {}", confirmed.py_str(), now_text()));
    utils::system_log().info("cancel_success", log_fields("success", request));
    return NameDict(host::Dict{{"order_id", confirmed}});
  });
}

// Reads one reply rather than a stream, so a refusal that reports an empty result is a failure
// here.
NameDict DealForward::portfolio() {
  const host::Dict params;
  return guarded("portfolio", "账号资金查询失败", params, [&] {
    host::Value answer = made_return(trader_rpc_->call("query_asset", params));
    if (!answer.get("success").truthy()) {
      throw QueryRefusal(fmt::format("账号资金查询失败: {}", refusal_text(answer)));
    }
    const host::Value& result = answer.at("result");
    host::Dict record;
    record.set("available_cash", result.at("available"));
    record.set("margin", result.at("curr_margin"));
    record.set("market_value", result.at("market_value"));
    // Cash available plus margin in use: 700 and 300 give 1000. Frozen cash is reported separately
    // and is not part of this sum.
    record.set("total_value", sum(result.at("available"), result.at("curr_margin")));
    record.set("transaction_cost", result.at("commission"));
    record.set("frozen_cash", result.at("frozen_cash"));
    record.set("pnl", result.at("position_profit"));
    record.set("realized_pnl", detail::optional_member(result, "close_profit"));
    // Logged once the record is built: a reply that lacks a field is no success.
    utils::system_log().info("portfolio_success", log_fields("success", params));
    return NameDict(std::move(record));
  });
}

// The gateway may send several rows for one symbol, for example one per direction; they are merged
// into one record under the upper-case symbol.
PositionMap DealForward::positions() {
  const host::Dict params;
  return guarded("positions", "账号持仓查询失败", params, [&] {
    std::vector<std::pair<std::string, PositionMerge>> merged;
    // Maps a symbol to its index in `merged`, which keeps the order of first appearance. An index
    // stays right when the vector grows and moves its elements; a pointer would not.
    std::unordered_map<std::string, size_t> places;
    each_body(*trader_rpc_, "query_position", params, "账号持仓查询失败", [&](const host::Value& row) {
      std::string symbol = upper_symbol(row.at("instrument_id")).as_str();
      // `merged.size()` is read before the append, so for a new symbol it is the index that the
      // next line fills; for a known symbol the stored index is kept.
      auto [place, added] = places.try_emplace(symbol, merged.size());
      if (added) merged.emplace_back(symbol, PositionMerge{});
      merged[place->second].second.merge(symbol, row);
    });
    PositionMap positions;
    // Just the record is moved out; the per-direction sums served the averages and end with
    // `merged`.
    for (auto& [symbol, position] : merged) positions.set(symbol, NameDict(std::move(position.record)));
    utils::system_log().info("positions_success", log_fields("success", params));
    return positions;
  });
}

// Frame of the list queries: `build` gets one row and appends what it wants, or nothing to leave
// the row out. The success line is logged after the stream has ended, so a failure halfway logs
// the failure alone.
Records DealForward::list_query(std::string_view method, const host::Dict& params, std::string_view stem,
                                std::string_view phrase,
                                const std::function<void(const host::Value& body, Records& out)>& build) {
  return guarded(stem, phrase, params, [&] {
    Records records;
    each_body(*trader_rpc_, method, params, phrase, [&](const host::Value& body) { build(body, records); });
    utils::system_log().info(fmt::format("{}_success", stem), log_fields("success", params));
    return records;
  });
}

Records DealForward::get_tradelogs() {
  return list_query("query_trade", {}, "tradelogs", "账号成交查询失败",
                    [](const host::Value& body, Records& out) { out.push_back(trade_record(body)); });
}

// The id is not sent to the gateway: all orders are fetched and filtered here, so asking for one
// order costs as much as asking for the whole list. None or an empty id keeps every row, and an
// unknown id gives an empty list.
Records DealForward::get_orders(const host::Value& order_id) {
  return list_query("query_order", {}, "orders", "账号委托查询失败",
                    [&order_id](const host::Value& body, Records& out) {
                      if (order_id.truthy() && !(body.at("order_no") == order_id)) return;
                      out.push_back(order_record(body));
                    });
}

// The range is sent when both dates are given; a single date is ignored and the request goes out
// without a range. Dates are converted before `guarded` starts, so a bad one leaves as its own
// error, neither logged nor wrapped as a TradeException.
Records DealForward::get_transfers(const host::Value& start_date, const host::Value& end_date) {
  host::Dict params;
  if (start_date.truthy() && end_date.truthy()) {
    params.set("start_date", transfer_date(start_date));
    params.set("end_date", transfer_date(end_date));
  }
  return list_query("query_transfer_serial", params, "transfers", "银证转账查询失败",
                    [](const host::Value& body, Records& out) { out.push_back(transfer_record(body)); });
}

}  // namespace corvanta::mod::tradeapi::api

/*
 * Turns account queries and order pushes into named records over one trading channel that the
 * process shares. A query first obtains the account's fund token, sends its request through the
 * channel, and reads the reply's rows through a table of field rules, with the side, market and
 * price type vocabularies translating codes. Failures after the token is obtained are logged and
 * rethrown as a TradeException that carries a trace text. Pushes run the other way:
 * `register_push` leaves a handler with the channel, which routes it again whenever a broken
 * client is replaced.
 */
#include "corvanta/mod/tradeapi/api/dealdesk.hpp"

#include <fmt/format.h>

#include <mutex>

#include "host/clock_time_text.hpp"
#include "host/datetime_text.hpp"
#include "host/error.hpp"
#include "host/number.hpp"
#include "host/pyformat.hpp"

namespace corvanta::mod::tradeapi::api {
namespace {

constexpr const char* kNoAccountText = "该账户不存在!";
constexpr const char* kBadInputText = "参数输入有误";
constexpr int64_t kTokenReqType = 594177;
constexpr int64_t kInstructionReqType = 151553;
constexpr int64_t kSubscribeReqType = 1601;

// The success tag has a second use: `account_query` cuts it at "_success" to name the query in its
// trace text, so a new frame should keep that ending.
constexpr QueryFrame kPortfolioFrame{1201, 500016, "portfolio_success", "portfolio_fail", "账号资金查询失败"};
constexpr QueryFrame kPositionsFrame{1202, 500015, "positions_success", "positions_fail", "账号持仓查询失败"};
constexpr QueryFrame kTradelogsFrame{1203, 500014, "tradelogs_success", "tradelogs_fail", "账号成交查询失败"};
constexpr QueryFrame kOrdersFrame{1204, 500013, "orders_success", "orders_fail", "账号委托查询失败"};

// The reference points into `value`, so it must not outlive it.
const std::string& text_of(const host::Value& value) {
  if (!value.is_str())
    throw host::TypeError("expected string or bytes-like object, got '{}'", host::type_name(value.type()));
  return value.as_str();
}

// A pattern's "$": the end of the text, or just before a newline that ends it.
std::string_view without_final_newline(std::string_view text) {
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  return text;
}

// The text must be the prefix, at least one more character, a dot and the suffix. For prefix "1"
// and suffix "OF" the tail is 3 long and the least length 5: "159915.OF" has 9 characters and its
// dot at index 6, so it matches, while "1.OF" is too short. A newline inside the text rules it
// out.
bool matches_convert(std::string_view text, const MARKET::ConvertRule& rule) {
  text = without_final_newline(text);
  if (text.find('\n') != std::string_view::npos) return false;
  size_t tail = rule.suffix.size() + 1;
  if (text.size() < rule.prefix.size() + 1 + tail) return false;
  return text.starts_with(rule.prefix) && text.substr(text.size() - tail, 1) == "." && text.ends_with(rule.suffix);
}

// Empty text is refused, so that in `matches_revert` a prefix with nothing after it is not taken
// for a code.
bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool matches_revert(std::string_view text, const MARKET::RevertRule& rule) {
  text = without_final_newline(text);
  for (std::string_view prefix : rule.prefixes) {
    if (text.starts_with(prefix) && all_digits(text.substr(prefix.size()))) return true;
  }
  return false;
}

// The integer a number stands for, when it stands for one: 1, 1.0 and true give 1.
std::optional<int64_t> integral_key(const host::Value& num) {
  if (num.is_bool()) return num.as_bool() ? 1 : 0;
  if (num.is_int()) return num.as_int();
  if (num.is_float()) return host::exact_int64(num.as_float());
  return std::nullopt;
}

// The request as the log records show it: without the fund token.
host::Dict logged_request(const host::Value& request) {
  host::Dict fields = request.as_dict();
  host::Value* params = fields.find("params");
  if (params != nullptr && params->is_dict()) params->as_dict().erase("fund_token");
  return fields;
}

// The request's members are set after "status", so one of that name would replace it; the requests
// logged here have only `ReqType`, `method` and `params` at the top.
host::Dict log_fields(std::string_view status, const host::Value& request) {
  host::Dict fields{{"status", status}};
  for (const auto& [key, value] : logged_request(request)) fields.set(key, value);
  return fields;
}

// The error message of a reply, or `fallback` when it carries none or an empty one.
std::string error_message(const host::Value& reply, std::string_view fallback) {
  // An error that is not an object, such as a bare text, also ends in the fallback; its content is
  // not shown.
  host::Value error = reply.get("error");
  if (!error.is_dict()) return std::string(fallback);
  host::Value message = error.get("message");
  return message.truthy() ? message.py_str() : std::string(fallback);
}

std::string reply_id(const host::Value& reply) { return reply.get("id").py_str(); }

// A reply's member, read in place (a large result is never copied), or null; a reply
// that is not an object fails as get() would.
host::Value* member_of(host::Value& reply, std::string_view key) { return reply.as_dict().find(key); }

// The account queries share this envelope and differ only in the two numbers that the frame
// supplies.
host::Value account_request(const QueryFrame& frame, const std::string& token) {
  return host::Value::dict({{"ReqType", frame.req_type},
                            {"method", "stockvrx"},
                            {"params", host::Value::dict({{"FunID", frame.fun_id}, {"fund_token", token}})}});
}

// A time argument of get_orders as "%Y-%m-%d %H:%M:%S".
std::string time_argument(const host::Value& value) {
  if (value.is_datetime()) return value.as_datetime().strftime("%Y-%m-%d %H:%M:%S");
  if (value.is_str()) return host::read_datetime_text(value.as_str()).strftime("%Y-%m-%d %H:%M:%S");
  throw host::TypeError("a time is a date-time or a date-time text, not {}", host::type_name(value.type()));
}

// Keeps one client and replaces it lazily: a broken link is noticed at the next call or
// subscription, not when it breaks. Callers work on a shared pointer of their own, so a client
// retired by another thread stays alive until their call returns.
class VexdeskChannel final : public TraderChannel {
 public:
  VexdeskChannel(std::string ip, int port) : ip_(std::move(ip)), port_(port) {
    client_ = std::make_shared<sdk::VexdeskClient>(ip_, port_);
  }

  host::Value call_rpc_json(const host::Value& args) override { return current_client()->call_rpc_json(args); }

  // The lock guards only which client is current. A route is set up or withdrawn and an
  // old client closed outside it: each of those waits for a callback thread to end, and
  // a callback may be making a query, which takes the lock.
  host::Value subscribe(const host::Value& request, PushCallback callback) override {
    // The client is fetched before the new subscription is stored. Should this fetch replace a
    // broken link, the former subscription is replayed there and the new one is sent once, below.
    std::shared_ptr<sdk::VexdeskClient> client = current_client();
    {
      std::lock_guard lock(mutex_);
      // Request and callback are stored together, and before sending, so that a later replacement
      // has both to replay. Only the newest pair is kept; a second subscription takes the place of
      // the first.
      subscription_ = request;
      callback_ = callback;
    }
    // The route is set before the request goes out, so a push that follows the subscription at
    // once finds its callback.
    client->register_callback(std::move(callback));
    return client->call_rpc_json(request);
  }

  void withdraw_callback() override {
    std::shared_ptr<sdk::VexdeskClient> client;
    {
      std::lock_guard lock(mutex_);
      // Clearing the stored pair stops `live_client` from replaying the subscription on a later
      // link.
      subscription_ = host::None;
      callback_ = nullptr;
      // The client is taken as it is, not through `current_client`, so that withdrawing never
      // opens a new link.
      client = client_;
    }
    if (client) client->withdraw_callback();
  }

 private:
  std::shared_ptr<sdk::VexdeskClient> current_client() {
    std::shared_ptr<sdk::VexdeskClient> retired;
    std::shared_ptr<sdk::VexdeskClient> client;
    {
      std::lock_guard lock(mutex_);
      client = live_client(retired);
    }
    // `retired` is set only when `live_client` has replaced the client, and by now the lock is
    // released, as closing requires.
    if (retired) retired->close();
    return client;
  }

  // The client, replaced once when its link has broken; the newest subscription is
  // routed and sent again on the new link. The broken client is handed back in
  // `retired`, for the caller to close once the lock is released.
  std::shared_ptr<sdk::VexdeskClient> live_client(std::shared_ptr<sdk::VexdeskClient>& retired) {
    // `client_` is null if building a replacement threw earlier; the next call then comes past
    // this test and tries again.
    if (client_ && !client_->session().disconnected()) return client_;
    retired = std::move(client_);
    client_ = std::make_shared<sdk::VexdeskClient>(ip_, port_);
    if (callback_) {
      client_->register_callback(callback_);
      host::Value reply = client_->call_rpc_json(subscription_);
      // A refused replay is logged but does not fail the call that led to the replacement. The
      // callback stays stored, so the next replacement replays it again.
      if (reply.get("error").truthy()) {
        utils::system_log().error("register_push_again_fail", {{"reason", error_message(reply, kBadInputText)}});
      }
    }
    return client_;
  }

  std::string ip_;
  int port_;
  // Guards `client_`, `subscription_` and `callback_`; `ip_` and `port_` do not change after
  // construction.
  std::mutex mutex_;
  std::shared_ptr<sdk::VexdeskClient> client_;
  // Has a meaning only while `callback_` is set; the two are written and cleared together.
  host::Value subscription_;
  PushCallback callback_;
};

// `mutex` guards both other members. An empty `factory` stands for the default channel, and
// `instance` stays null until someone asks for it.
struct SharedChannel {
  std::mutex mutex;
  std::shared_ptr<TraderChannel> instance;
  TraderRPC::Factory factory;
};

SharedChannel& shared_channel() {
  static SharedChannel shared;
  return shared;
}

// The limiter is one static object, so order queries of different TradeAPI objects, and thus of
// different accounts, draw on the same allowance.
std::shared_ptr<zentro::utils::RateLimiter> orders_limiter() {
  static const auto limiter = zentro::utils::limits(1, 3, kOrdersLimitMessage);
  return limiter;
}

// The vocabularies that a record's derived fields are read through.
struct Vocabularies {
  // The pointers are borrowed. A push handler keeps a copy of this struct beyond the call that
  // made it, so they must point to objects that last as long as the process.
  const SideMixin* side;
  const MARKET* market;
  const PRICETYPE* pricetype;
};

// "600000" becomes "600000.SH"; a code that no rule knows is returned as it came. A code that is
// not text fails in `revert` with a TypeError.
std::string suffixed_symbol(const host::Value& code, const MARKET& market) {
  std::optional<std::string> suffix = market.revert(code);
  std::string symbol = code.py_str();
  if (suffix) symbol.append(".").append(*suffix);
  return symbol;
}

// Missing and unknown values are treated by kind. Optional gives none for a missing member and
// ZeroWhenAbsent gives 0; an unknown side code is passed through as it is, whereas an unknown
// price type becomes none.
host::Value field_of(const host::Value& row, const FieldRule& rule, const Vocabularies& words) {
  switch (rule.kind) {
    case FieldRule::Kind::Copy: return row.at(rule.member);
    case FieldRule::Kind::Optional: return detail::optional_member(row, rule.member);
    case FieldRule::Kind::ZeroWhenAbsent: {
      const host::Value* member = row.as_dict().find(rule.member);
      return member != nullptr ? *member : host::Value(0);
    }
    case FieldRule::Kind::Symbol: return suffixed_symbol(row.at(rule.member), *words.market);
    case FieldRule::Kind::Side: return words.side->revert(row.at(rule.member));
    case FieldRule::Kind::PriceType: {
      std::optional<std::string> label = words.pricetype->revert(row.at(rule.member));
      return label ? host::Value(*label) : host::Value();
    }
    case FieldRule::Kind::DateTime: return detail::row_datetime(row, rule.member, rule.time_member);
  }
  // Reached only by a kind outside the cases above; without it the function could end with no
  // value to return.
  throw host::ValueError("a record field of no known kind");
}

// Fields are set in the table's order. A rule that throws loses the whole record, and in a list
// query the whole list with it.
NameDict record_of(const host::Value& row, const RecordTable& table, const Vocabularies& words) {
  host::Dict fields;
  for (const FieldRule& rule : table) fields.set(rule.field, field_of(row, rule, words));
  return NameDict(std::move(fields));
}

// Shared by `trans_order` and the push handler, so both give the same record. Pushed rows differ
// from queried ones: the price type is copied from `OrderType` instead of `OrderTypeMsg`, and the
// time comes from `OrderEntryTime` instead of `OrderTime`.
const RecordTable& pushed_order_table() {
  using enum FieldRule::Kind;
  static const RecordTable table{{"symbol", Symbol, "SecurityID"},
                                 {"name", Copy, "SecurityName"},
                                 {"secondary_order_id", Copy, "OrderID"},
                                 {"amount", Copy, "OrderQty"},
                                 {"side", Side, "Side"},
                                 {"price", Copy, "OrderPrice"},
                                 {"price_type", Copy, "OrderType"},
                                 {"datetime", DateTime, "OrderDate", "OrderEntryTime"},
                                 {"status", Optional, "OrderStatusMsg"},
                                 {"trade_amount", Copy, "TradeVolume"},
                                 {"trade_price", Copy, "AvgPx"}};
  return table;
}

}  // namespace

// The first member with the number's value gives the name, so the order of `members()` decides if
// two share a value. What matches none, or is no whole number, is returned unchanged rather than
// refused.
host::Value SideMixin::revert(const host::Value& num) const {
  std::optional<int64_t> key = integral_key(num);
  if (key) {
    for (const Member& member : members()) {
      if (member.value == *key) return host::Value(member.name);
    }
  }
  return num;
}

const std::vector<SideMixin::Member>& SIDE::members() const {
  static const std::vector<Member> all_members{{"BUY", BUY},
                                               {"SALE", SALE},
                                               {"PURCHASE", PURCHASE},
                                               {"REDEEM", REDEEM},
                                               {"FINANCE_BUY", FINANCE_BUY},
                                               {"STOCK_SALE", STOCK_SALE},
                                               {"SALE_REPAY", SALE_REPAY},
                                               {"BUY_REPAY", BUY_REPAY},
                                               {"DIRECT_REPAY", DIRECT_REPAY},
                                               {"STOCK_REPAY", STOCK_REPAY},
                                               {"STOCK_REPAY_TRANSFER", STOCK_REPAY_TRANSFER},
                                               {"STOCK_LEFT_TRANSFER", STOCK_LEFT_TRANSFER},
                                               {"IPO", IPO}};
  return all_members;
}

const SIDE& SIDE::get() {
  static const SIDE instance;
  return instance;
}

// Tried in order, first match wins. The "OF" suffix alone does not settle the market: "159915.OF"
// gives 1 and "510300.OF" gives 2, while "000001.OF" matches no rule.
const std::vector<MARKET::ConvertRule>& MARKET::re_convert() const {
  static const std::vector<ConvertRule> rules{
      {"", "SZ", 1}, {"", "SH", 2}, {"1", "OF", 1}, {"5", "OF", 2}, {"", "BJ", 3}};
  return rules;
}

// The leading digits alone decide. No prefix of one rule begins a prefix of another, so the order
// of the rules does not affect the result; a new prefix such as "6" would change that.
const std::vector<MARKET::RevertRule>& MARKET::re_revert() const {
  static const std::vector<RevertRule> rules{{{"00", "12", "30", "15", "16", "17", "18"}, "SZ"},
                                             {{"11", "60", "688", "689", "5"}, "SH"},
                                             {{"4", "8", "9"}, "BJ"}};
  return rules;
}

// "000001.SZ" gives 1 and "600000.SH" gives 2. Suffixes are compared with their case, so
// "000001.sz" gives nothing.
std::optional<int> MARKET::convert(const host::Value& symbol) const {
  const std::string& text = text_of(symbol);
  for (const ConvertRule& rule : re_convert()) {
    if (matches_convert(text, rule)) return rule.market;
  }
  return std::nullopt;
}

// Expects the bare code. "600000.SH" fails the digit test and gives nothing, which is why
// `suffixed_symbol` does not add a second suffix to it.
std::optional<std::string> MARKET::revert(const host::Value& symbol) const {
  const std::string& text = text_of(symbol);
  for (const RevertRule& rule : re_revert()) {
    if (matches_revert(text, rule)) return std::string(rule.suffix);
  }
  return std::nullopt;
}

const MARKET& MARKET::get() {
  static const MARKET instance;
  return instance;
}

// A value that is no whole number leaves `key` empty, and an empty optional equals neither 0 nor
// 3, so it falls through to nothing.
std::optional<std::string> PRICETYPE::revert(const host::Value& num) const {
  std::optional<int64_t> key = integral_key(num);
  if (key == 0) return "限价单";
  if (key == 3) return "市价单";
  return std::nullopt;
}

const PRICETYPE& PRICETYPE::get() {
  static const PRICETYPE instance;
  return instance;
}

std::shared_ptr<TraderChannel> make_vexdesk_channel(std::string ip, int port) {
  return std::make_shared<VexdeskChannel>(std::move(ip), port);
}

// Building under the lock gives simultaneous first callers the same channel. If the factory
// throws, `instance` stays null and the next call tries again.
std::shared_ptr<TraderChannel> TraderRPC::get() {
  SharedChannel& shared = shared_channel();
  std::lock_guard lock(shared.mutex);
  if (!shared.instance) shared.instance = shared.factory ? shared.factory() : make_vexdesk_channel();
  return shared.instance;
}

// Affects later `get()` calls only: a TradeAPI made before keeps the channel it took in its
// constructor. An empty factory brings back the default channel.
void TraderRPC::reset(Factory factory) {
  SharedChannel& shared = shared_channel();
  std::lock_guard lock(shared.mutex);
  shared.instance.reset();
  shared.factory = std::move(factory);
}

namespace detail {

// Host errors are shown under the name of their kind, other exceptions under plain "Exception", in
// the layout of a Python traceback.
std::string trace_text(const std::exception& failure, std::string_view class_name, std::string_view where) {
  const auto* host_error = dynamic_cast<const host::Error*>(&failure);
  std::string_view kind = host_error != nullptr ? host::kind_name(host_error->kind()) : "Exception";
  return fmt::format("Traceback (most recent call last):\n  in {}.{}\n{}: {}", class_name, where, kind, failure.what());
}

// Date "20240102" and time "09:30:00" are read as "20240102 09:30:00". With a missing or empty
// date the time stands alone and the reader has to settle the day.
host::Value row_datetime(const host::Value& row, std::string_view date_key, std::string_view time_key) {
  const host::Value* date = row.as_dict().find(date_key);
  std::string date_text = date != nullptr ? date->py_str() : std::string();
  std::string text = date_text.empty() ? row.at(time_key).py_str() : date_text + " " + row.at(time_key).py_str();
  return host::read_datetime_text_on_clock_day(text);
}

host::Value optional_member(const host::Value& row, std::string_view key) {
  const host::Value* member = row.as_dict().find(key);
  return member != nullptr ? *member : host::Value();
}

// Whole numbers need no rounding and stay whole, and a bool becomes its number. Text is refused
// even if it spells a number, so a money amount sent as text fails the query.
host::Value round4(const host::Value& value) {
  if (value.is_int() || value.is_bool()) return host::Value(value.as_int());
  if (value.is_float()) return host::py_round(value.as_float(), 4);
  throw host::TypeError("type {} doesn't define __round__ method", host::type_name(value.type()));
}

// A net amount in the reply wins. Missing, none or zero, it is worked out instead: last 10.5, cost
// 10 and amount 200 give 0.5 * 200 = 100.
host::Value position_pnl(const host::Value& net_money, const host::Value& last, const host::Value& cost,
                         const host::Value& amount) {
  if (net_money.truthy()) return round4(net_money);
  host::Number diff = host::Number::from_value(last) - host::Number::from_value(cost);
  return round4((diff * host::Number::from_value(amount)).to_value());
}

// A zero or missing cost gives none, which also avoids a division by zero. Last 11 and cost 10
// give 1 / 10 = 0.1, a fraction and not a percentage.
host::Value profit_rate(const host::Value& last, const host::Value& cost) {
  if (!cost.truthy()) return host::Value();
  double diff = (host::Number::from_value(last) - host::Number::from_value(cost)).to_double();
  return host::py_round(diff / host::Number::real_of(cost), 4);
}

}  // namespace detail

TradeAPI::TradeAPI(std::string account_id) : account_id_(std::move(account_id)), trader_rpc_(TraderRPC::get()) {}

TradeAPI::~TradeAPI() = default;

// An empty `account_token_` means not yet fetched. The token is replaced only once a matching
// account is found, so a forced refresh that fails leaves the former one in place.
std::string TradeAPI::get_account_token(bool force) {
  if (!force && !account_token_.empty()) return account_token_;
  host::Value request =
      host::Value::dict({{"ReqType", kTokenReqType}, {"params", host::Value::dict({{"action", "getOnlineAccount"}})}});
  host::Value reply = trader_rpc_->call_rpc_json(request);
  // A result that is no object, or an account list that is no list, is not an error of its own: it
  // ends in the TradeException below, like a list without this account.
  host::Value result = reply.get("result");
  host::Value accounts = result.is_dict() ? result.get("Accounts") : host::Value();
  if (accounts.is_list()) {
    for (const host::Value& entry : accounts.as_list()) {
      if (entry.at("AccountID") != host::Value(account_id_)) continue;
      // Both the account and the trade type must match, since an account number alone may not
      // single out an entry; the first that fits is taken.
      if (entry.at("TradeType") != host::Value(trade_type_)) continue;
      account_token_ = entry.at("fund_token").py_str();
      return account_token_;
    }
  }
  throw host::TradeException("获取账户({})：失败({}).", reply_id(reply), error_message(reply, kNoAccountText));
}

void TradeAPI::account_query(const QueryFrame& frame, const std::function<void(host::Value& result)>& build) {
  // Fetched outside the try block, so a token failure reaches the caller with its own message and
  // is not logged under this query's tag.
  host::Value request = account_request(frame, get_account_token());
  try {
    host::Value reply = trader_rpc_->call_rpc_json(request);
    host::Value* result = member_of(reply, "result");
    // An empty result object counts as a failure too. An account with no rows passes when the
    // result still has a member, such as an empty "Array".
    if (result == nullptr || !result->truthy()) {
      throw host::TradeException("{}({}): {}", frame.phrase, reply_id(reply), error_message(reply, kBadInputText));
    }
    // Logged when the reply is accepted, before `build` reads it. A row that then fails adds a
    // fail record for the same request.
    utils::system_log().info(frame.success_tag, log_fields("success", request));
    build(*result);
  } catch (const std::exception& failure) {
    utils::system_log().error(frame.fail_tag, log_fields("fail", request));
    // "positions_success" is cut to "positions", the method name shown in the trace.
    std::string_view where = frame.success_tag.substr(0, frame.success_tag.rfind("_success"));
    throw host::TradeException("{}: {}", frame.phrase, detail::trace_text(failure, "TradeAPI", where));
  }
}

std::string TradeAPI::symbol_of(const host::Value& code) const { return suffixed_symbol(code, market()); }

// The span looks into `result` and is valid only while the reply lives, that is, inside a `build`
// callback. A result without "Array" has no rows.
std::span<host::Value> TradeAPI::rows_of(host::Value& result) {
  if (!result.is_dict()) throw host::TypeError("a result is an object, not {}", host::type_name(result.type()));
  host::Value* rows = result.as_dict().find("Array");
  return rows != nullptr ? std::span<host::Value>(rows->as_list()) : std::span<host::Value>();
}

NameDict TradeAPI::build_record(const host::Value& row, const RecordTable& table) const {
  return record_of(row, table, {&side(), &market(), &pricetype()});
}

NameDict TradeAPI::first_row_query(const QueryFrame& frame, const RecordTable& table) {
  NameDict record;
  account_query(frame, [&](host::Value& result) {
    std::span<const host::Value> rows = rows_of(result);
    // Thrown inside the callback, so the caller sees it as a TradeException with the frame's
    // phrase.
    if (rows.empty()) throw host::IndexError("list index out of range");
    record = build_record(rows.front(), table);
  });
  return record;
}

Records TradeAPI::list_query(const QueryFrame& frame, const RecordTable& table) {
  Records records;
  account_query(frame, [&](host::Value& result) {
    for (const host::Value& row : rows_of(result)) records.push_back(build_record(row, table));
  });
  return records;
}

PositionMap TradeAPI::positions_query(const QueryFrame& frame, const PositionMembers& members) {
  PositionMap mapping;
  account_query(frame, [&](host::Value& result) {
    for (host::Value& row : rows_of(result)) {
      std::string symbol = symbol_of(row.at("SecurityID"));
      // These are references into the row, not copies, so the row must stay untouched until the
      // fields are made from them.
      const host::Value& last = row.at(members.last_price);
      const host::Value& cost = row.at(members.cost_basis);
      const host::Value& amount = row.at("ActualAmt");
      host::Value& name = row.at(members.name);
      // The record's items are made in place: a list of initial items would copy each
      // value twice over, for every row of a large account.
      std::vector<host::Dict::Item> fields;
      fields.reserve(10);
      fields.emplace_back("symbol", std::string_view(symbol));
      // Holds the second place for the name, which is filled in by index once the row has been
      // read.
      fields.emplace_back("name", host::Value());
      fields.emplace_back("amount", amount);
      fields.emplace_back("frozen_amount", row.at(members.frozen_amount));
      fields.emplace_back("available_amount", row.at(members.available_amount));
      fields.emplace_back("market_value", row.at(members.market_value));
      fields.emplace_back("cost_basis", cost);
      fields.emplace_back("last_price", last);
      fields.emplace_back("pnl", detail::position_pnl(detail::optional_member(row, "NetMoney"), last, cost, amount));
      fields.emplace_back("profit_rate", detail::profit_rate(last, cost));
      // The row is read once: its name, a text, is moved rather than copied, after the
      // last read of the row, whichever of its members the name is.
      fields[1].second = std::move(name);
      // The ten keys above are different literals, as `of_distinct_keys` needs; a field added here
      // must bring a new key.
      mapping.set(symbol, NameDict(host::Dict::of_distinct_keys(std::move(fields))));
    }
  });
  return mapping;
}

NameDict TradeAPI::portfolio() {
  using enum FieldRule::Kind;
  static const RecordTable table{{"available_cash", Copy, "AvailableValue"},
                                 {"market_value", Copy, "MarketValue"},
                                 {"total_value", Copy, "TotalAssets"},
                                 {"frozen_cash", Copy, "FrozenValue"}};
  return first_row_query(kPortfolioFrame, table);
}

PositionMap TradeAPI::positions() {
  // The names are matched by position to the members that `positions_query` reads, so swapping two
  // would mix up amounts or prices without an error.
  return positions_query(kPositionsFrame, {"SecurityName", "FrozenQty", "AvailableStockBalance", "MarketValue",
                                           "CostPrice", "MarketPrice"});
}

Records TradeAPI::get_tradelogs() {
  using enum FieldRule::Kind;
  // `amount` is the traded volume here, whereas the order tables use it for the ordered quantity
  // and put the volume in `trade_amount`.
  static const RecordTable table{{"symbol", Symbol, "SecurityID"},
                                 {"name", Copy, "SecurityName"},
                                 {"secondary_order_id", Copy, "OrderID"},
                                 {"amount", Copy, "TradeVolume"},
                                 {"side", Side, "Side"},
                                 {"trade_price", Copy, "AvgPx"},
                                 {"datetime", DateTime, "SettleDate", "TransactTime"},
                                 {"commission", Copy, "Commission"}};
  return list_query(kTradelogsFrame, table);
}

std::optional<Records> TradeAPI::secondary_orders(LimitOptions options) {
  using enum FieldRule::Kind;
  static const RecordTable table{{"symbol", Symbol, "SecurityID"},
                                 {"name", Copy, "SecurityName"},
                                 {"secondary_order_id", Copy, "OrderID"},
                                 {"amount", Copy, "OrderQty"},
                                 {"side", Side, "Side"},
                                 {"price", Copy, "OrderPrice"},
                                 {"price_type", Copy, "OrderTypeMsg"},
                                 {"datetime", DateTime, "OrderDate", "OrderTime"},
                                 {"status", Optional, "OrderStatusMsg"},
                                 {"trade_amount", Copy, "TradeVolume"},
                                 {"trade_price", Copy, "AvgPx"}};
  // The optional comes from the limiter's side: `list_query` itself either returns records or
  // throws. The table is static, so the lambda needs to capture only `this`.
  return rate_limit(*orders_limiter(), options, [this] { return list_query(kOrdersFrame, table); });
}

Records TradeAPI::get_orders(const host::Value& order_id, const host::Value& start_time, const host::Value& end_time) {
  // The times are read before anything is sent, so that a bad one sends and logs nothing.
  std::optional<std::pair<std::string, std::string>> range;
  // The range counts only when both ends are given; a single one is ignored and the query goes out
  // without dates.
  if (start_time.truthy() && end_time.truthy()) range.emplace(time_argument(start_time), time_argument(end_time));
  host::Dict params{{"action", "query"}, {"instructionid", order_id}};
  std::string token = get_account_token();
  params.set("fund_token", token);
  params.set("type", 1);
  if (range) {
    params.set("startdate", range->first);
    params.set("enddate", range->second);
  }
  host::Value request = host::Value::dict(
      {{"ReqType", kInstructionReqType}, {"method", "new_instmanage"}, {"params", host::Value(std::move(params))}});
  Records records;
  try {
    host::Value reply = trader_rpc_->call_rpc_json(request);
    host::Value result = reply.get("result");
    if (!result.truthy()) {
      // This request reports its failure in "msg", not in the "error" object that the account
      // queries read.
      host::Value message = reply.get("msg");
      throw host::TradeException("委托查询失败: {}", message.truthy() ? message.py_str() : kBadInputText);
    }
    utils::system_log().info("get_orders_success", log_fields("success", request));
    const host::Value* rows = result.as_dict().find("orders");
    // A result without "orders" is read as an empty list. The conditional yields a list of its
    // own, which lives until the loop ends.
    for (const host::Value& row : rows != nullptr ? rows->as_list() : host::List()) {
      // Rows that carry another account's fund token are skipped. The token was fetched above, so
      // this normally reads the cached one and sends nothing.
      if (row.at("fund_token") != host::Value(get_account_token())) continue;
      records.push_back(trans_inst(row));
    }
  } catch (const std::exception& failure) {
    utils::system_log().error("get_orders_fail", log_fields("fail", request));
    throw host::TradeException("委托查询失败: {}", detail::trace_text(failure, "TradeAPI", "get_orders"));
  }
  return records;
}

NameDict TradeAPI::trans_inst(const host::Value& item) const {
  using enum FieldRule::Kind;
  // These rows have lower-case member names, and the price type is a code, turned into a label
  // here instead of being copied.
  static const RecordTable table{{"symbol", Symbol, "security"},
                                 {"order_id", Copy, "instructionid"},
                                 {"secondary_order_id", Copy, "orderid"},
                                 {"amount", Copy, "qty"},
                                 {"side", Side, "side"},
                                 {"price", Copy, "price"},
                                 {"price_type", PriceType, "pricetype"},
                                 {"datetime", DateTime, "date", "time"},
                                 {"status", Optional, "statusmsg"},
                                 {"cancel_amount", Copy, "qtycancel"},
                                 {"trade_amount", Copy, "qtytrade"},
                                 {"trade_price", Copy, "avgpx"},
                                 {"message", Optional, "msg"}};
  return build_record(item, table);
}

NameDict TradeAPI::trans_order(const host::Value& item) const { return build_record(item, pushed_order_table()); }

// Fetches the token first, so a failure there leaves the channel untouched. On a refusal or an
// exception the callback is withdrawn before the error reaches the caller, so a failed
// registration leaves no route and nothing to replay.
void TradeAPI::register_push(OrderPush orderpush) {
  host::Value request = host::Value::dict(
      {{"ReqType", kSubscribeReqType},
       {"params",
        host::Value::dict({{"action", "subscribe"}, {"Subkey", "entrustret"}, {"fund_token", get_account_token()}})}});
  // The handler holds only the class vocabularies, which live as long as the process, so
  // a registration may outlive this object.
  auto handler = [words = Vocabularies{&side(), &market(), &pricetype()}, orderpush = std::move(orderpush)](
                     sdk::PacketType, const host::Value& body) {
    // The pushed row lies under "params". `record_of` is called with the captured vocabularies
    // because `build_record` would need this object.
    NameDict record = record_of(body.at("params"), pushed_order_table(), words);
    if (orderpush) orderpush(record);
  };
  host::Value reply;
  try {
    reply = trader_rpc_->subscribe(request, std::move(handler));
  } catch (...) {
    // The channel may have stored the callback before the request failed; left there, it would be
    // sent again on the next link.
    trader_rpc_->withdraw_callback();
    throw;
  }
  host::Value error = reply.get("error");
  if (!error.truthy()) return;
  trader_rpc_->withdraw_callback();
  // An error that is not an object carries no message to read, so it ends in an attribute error
  // instead of a TradeException.
  if (!error.is_dict()) throw host::no_attribute(host::type_name(error.type()), "get");
  host::Value message = error.get("message");
  throw host::TradeException("委托推送注册失败({}): {}", reply_id(reply),
                             message.truthy() ? message.py_str() : kBadInputText);
}

}  // namespace corvanta::mod::tradeapi::api

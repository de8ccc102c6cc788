// DealForward: one real futures account at a broker, reached through the broker gateway:
// it logs in when it is made, places and cancels orders, and reads the account's funds,
// positions, trades, orders and bank-futures transfers.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corvanta/mod/realtime/dealrelay.hpp"
#include "corvanta/mod/tradeapi/api/dealdesk.hpp"
#include "corvanta/mod/tradeapi/sdk/client.hpp"
#include "corvanta/mod/tradeapi/sdk/trade_account.hpp"
#include "host/value.hpp"

namespace corvanta::mod::tradeapi::api {

// What the account needs of its gateway client: one reply, or every reply of a streamed
// call handed to `each` in the gateway's order until the stream ends.
class ForwardGateway {
 public:
  using EachReply = std::function<void(const sdk::client::GatewayReply& reply)>;
  virtual ~ForwardGateway() = default;
  virtual sdk::client::GatewayReply call(std::string_view method, const host::Dict& args) = 0;
  virtual void call_stream(std::string_view method, const host::Dict& args, const EachReply& each) = 0;
};

// Makes the logged-in gateway client of an account from the broker id, the account id and
// the trading password, or fails. The password is lent for the call only.
using GatewayFactory = std::function<std::unique_ptr<ForwardGateway>(
    const std::string& broker_id, const std::string& account_id, const std::string& password)>;

// The default factory: the futures GatewayClient, which finds the broker, connects and
// logs in before it returns.
GatewayFactory futures_gateway_factory();

struct ForwardOptions {
  // Held for callers; nothing here reads it.
  host::Value encoding = "utf-8";
  // Read for truth at every failed order: true turns a failed order into a user-log line.
  host::Value ignore_order_exception = false;
  // Asked before each order for the quantity and price to send; none sends the order's own.
  realtime::OrderPolicyFn order_policy = nullptr;
  GatewayFactory gateway_factory = futures_gateway_factory();
};

class DealForward final : public sdk::TradeAccount {
 public:
  // The side codes of the futures gateway's trade and order records.
  class SIDE final : public SideMixin {
   public:
    static constexpr int64_t BUY = 1;
    static constexpr int64_t SALE = 2;
    static constexpr int64_t PURCHASE = 4;
    static constexpr int64_t REDEEM = 5;
    const std::vector<Member>& members() const override;
    static const SIDE& get();
  };

  // The fields an order may set; any other further field is refused before anything is
  // sent, so that no caller replaces the login's investor_key of a real-money request.
  static const std::vector<std::string_view>& order_fields();

  // Logs in through the options' gateway factory. The ids and the password are taken as
  // their text forms (a number as its decimal text); the password is handed to the factory
  // and not kept. Any failure, a refused login included, leaves no object.
  DealForward(const host::Value& broker_id, const host::Value& account_id, const host::Value& password,
              ForwardOptions options = {});

  // _connect_rpc: the gateway client from the factory, replacing any earlier one; the
  // constructor is its only caller, as only it holds the password.
  void connect_rpc(const GatewayFactory& factory, const std::string& password);
  // _handle_exception: the failure policy of orders. An OrderException while
  // ignore_order_exception is true becomes a user-log error line and gives none; every
  // other failure is raised again unchanged.
  host::Value handle_exception(const std::exception_ptr& failure) const;

  // One order: the gateway's order number, the request on a dry run ("dry_run" among the
  // further fields, taken out), none for a zero quantity or a failure that the policy
  // turned into a log line. A negative quantity sells; `fields` are the further request
  // fields in the caller's order, each one of order_fields() or "dry_run".
  host::Value order(const std::string& symbol, double amount, std::optional<double> price = std::nullopt,
                    host::Dict fields = {});
  host::Value buy_open(const std::string& symbol, double amount, std::optional<double> price = std::nullopt,
                       host::Dict fields = {});
  host::Value sell_open(const std::string& symbol, double amount, std::optional<double> price = std::nullopt,
                        host::Dict fields = {});
  host::Value sell_close(const std::string& symbol, double amount, std::optional<double> price = std::nullopt,
                         bool close_today = false, host::Dict fields = {});
  host::Value buy_close(const std::string& symbol, double amount, std::optional<double> price = std::nullopt,
                        bool close_today = false, host::Dict fields = {});
  // The order as a relay hands it on: its further fields and its dry-run switch.
  host::Value order(sdk::OrderRequest request) override;
  // Always raises on failure, whatever ignore_order_exception says.
  NameDict cancel_order(const host::Value& order_id);

  NameDict portfolio() override;
  PositionMap positions() override;
  bool holds_stock_positions() const override { return false; }
  Records get_tradelogs();
  // Every order, or those whose order_no equals a truthy `order_id` as it is.
  Records get_orders(const host::Value& order_id = host::None);
  Records secondary_orders() { return get_orders(); }
  // The transfers; the dates are sent only when both are given.
  Records get_transfers(const host::Value& start_date = host::None, const host::Value& end_date = host::None);

  const std::string& broker_id() const { return broker_id_; }
  const std::string& account_id() const { return account_id_; }
  const host::Value& encoding() const { return encoding_; }
  const std::string& user_id() const { return user_id_; }
  // Plain settings: the next order sees a new value.
  const realtime::OrderPolicyFn& order_policy() const { return order_policy_; }
  void set_order_policy(realtime::OrderPolicyFn policy) { order_policy_ = std::move(policy); }
  const host::Value& ignore_order_exception() const { return ignore_order_exception_; }
  void set_ignore_order_exception(host::Value ignore) { ignore_order_exception_ = std::move(ignore); }

 protected:
  std::string type_name() const override { return "DealForward"; }

 private:
  host::Value send_order(const std::string& symbol, const host::Dict& request);
  // A shortcut's order: its direction and offset flag, then the caller's fields.
  host::Value shortcut(const std::string& symbol, double amount, std::optional<double> price, int64_t direction,
                       std::string_view offset, const host::Dict& fields);
  // The records of a streamed query, one per successful reply, built with `build`.
  Records list_query(std::string_view method, const host::Dict& params, std::string_view stem, std::string_view phrase,
                     const std::function<void(const host::Value& body, Records& out)>& build);

  std::string broker_id_;
  std::string account_id_;
  host::Value encoding_;
  std::string user_id_;
  realtime::OrderPolicyFn order_policy_;
  host::Value ignore_order_exception_;
  std::unique_ptr<ForwardGateway> trader_rpc_;
};

}  // namespace corvanta::mod::tradeapi::api

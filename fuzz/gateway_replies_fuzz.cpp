// fuzz-links: corvanta_mod_tradeapi_api_dealforward
// The futures account's readers of gateway replies: whatever the gateway answers, every
// query gives its records or fails with one TradeException, and the positions' gross
// amount is the sum of their sides. An input is a JSON list of replies, each
// [error_code, error_text, body], which every query receives as its stream (the single
// replies of funds and cancellation take the first).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "corvanta/mod/tradeapi/api/dealforward.hpp"
#include "corvanta/mod/zentro/utils/paths.hpp"
#include "corvanta/utils/logger.hpp"
#include "host/error.hpp"
#include "host/json.hpp"
#include "host/number.hpp"
#include "ztquant/logger.hpp"

namespace {

using corvanta::mod::tradeapi::api::DealForward;
using corvanta::mod::tradeapi::api::ForwardGateway;
using corvanta::mod::tradeapi::sdk::client::GatewayReply;

class QuietSink final : public ztquant::LogSink {
 public:
  void write(const ztquant::LogRecord&) override {}
};

class ScriptedGateway final : public ForwardGateway {
 public:
  explicit ScriptedGateway(std::vector<GatewayReply> replies) : replies_(std::move(replies)) {}
  GatewayReply call(std::string_view, const host::Dict&) override {
    return replies_.empty() ? GatewayReply{} : replies_.front();
  }
  void call_stream(std::string_view, const host::Dict&, const EachReply& each) override {
    for (const GatewayReply& reply : replies_) each(reply);
  }

 private:
  std::vector<GatewayReply> replies_;
};

std::vector<GatewayReply> replies_of(const host::Value& input) {
  std::vector<GatewayReply> replies;
  for (const host::Value& item : input.as_list()) {
    if (!item.is_list() || item.size() != 3 || !item.at(0).is_int() || !item.at(1).is_str()) continue;
    replies.push_back(GatewayReply{{item.at(0).as_int(), item.at(1).as_str()}, item.at(2)});
  }
  return replies;
}

// Runs one query; only a TradeException may leave it.
template <class Query>
void expect_trade_failure_only(Query&& query) {
  try {
    query();
  } catch (const host::Error& error) {
    if (error.kind() != host::ErrorKind::TradeException) __builtin_trap();
  }
}

void check_sides(const corvanta::mod::tradeapi::api::NameDict& record) {
  const host::Value& amount = record["amount"];
  if (!amount.is_int()) return;
  int64_t sides = 0;
  for (const char* side : {"long_amount", "short_amount"}) {
    if (!record.contains(side)) continue;
    if (!record[side].is_int()) return;
    if (__builtin_add_overflow(sides, record[side].as_int(), &sides)) return;
  }
  if (sides != amount.as_int()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    corvanta::utils::set_package_log_sink(std::make_shared<QuietSink>());
    corvanta::mod::zentro::utils::User::set_user_id("fuzz");
    return true;
  }();
  (void)quiet;
  host::Value input;
  try {
    input = host::json_loads(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const host::Error&) {
    return 0;
  }
  if (!input.is_list()) return 0;
  std::vector<GatewayReply> replies = replies_of(input);
  corvanta::mod::tradeapi::api::ForwardOptions options;
  options.gateway_factory = [&replies](const std::string&, const std::string&, const std::string&) {
    return std::make_unique<ScriptedGateway>(replies);
  };
  DealForward account("broker", "account", "password", std::move(options));
  expect_trade_failure_only([&] {
    for (const auto& [symbol, record] : account.positions()) check_sides(record);
  });
  expect_trade_failure_only([&] { account.portfolio(); });
  expect_trade_failure_only([&] { account.get_tradelogs(); });
  expect_trade_failure_only([&] { account.get_orders("1"); });
  expect_trade_failure_only([&] { account.get_transfers(); });
  expect_trade_failure_only([&] { account.cancel_order("1"); });
  return 0;
}

// A recording stand-in for the trading client's channel: it answers each request by its
// "ReqType" with a scripted reply and keeps every request, so that the row-to-record
// cases of the stock and margin APIs run without a link. A ManualClock drives the rate
// limiter and the current day of time-only texts.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "corvanta/mod/tradeapi/api/dealdesk.hpp"
#include "host/clock.hpp"
#include "host/json.hpp"
#include "support/generator_output.hpp"
#include "support/package_log_capture.hpp"

namespace test_support {

inline constexpr const char* kCashToken = "FUND-TOKEN-7f3a-cash";
inline constexpr const char* kMarginToken = "FUND-TOKEN-7f3a-margin";

class RecordingChannel final : public corvanta::mod::tradeapi::api::TraderChannel {
 public:
  using Reply = std::function<host::Value(const host::Value& request)>;

  RecordingChannel() {
    // Account "8001" once as a cash and once as a margin account, behind another one.
    reply(594177, host::Value::dict(
                      {{"id", "6"},
                       {"result", host::Value::dict(
                                      {{"Accounts", host::Value::list({account("9009", "0", "FUND-TOKEN-7f3a-other"),
                                                                       account("8001", "0", kCashToken),
                                                                       account("8001", "2", kMarginToken)})}})}}));
  }

  static host::Value account(const char* id, const char* type, const char* token) {
    return host::Value::dict({{"AccountID", id}, {"TradeType", type}, {"fund_token", token}});
  }

  void reply(int64_t req_type, host::Value value) {
    replies_[req_type] = [value = std::move(value)](const host::Value&) { return value; };
  }
  // A reply {"id": "7", "result": {"Array": rows}}.
  void rows(int64_t req_type, host::Value rows) {
    reply(req_type, host::Value::dict({{"id", "7"}, {"result", host::Value::dict({{"Array", std::move(rows)}})}}));
  }
  void reply_with(int64_t req_type, Reply reply) { replies_[req_type] = std::move(reply); }

  host::Value call_rpc_json(const host::Value& args) override {
    requests_.push_back(args);
    auto found = replies_.find(args.at("ReqType").as_int());
    if (found == replies_.end()) return host::Value::dict({{"id", "9"}});
    return found->second(args);
  }
  host::Value subscribe(const host::Value& request, PushCallback callback) override {
    callback_ = std::move(callback);
    return call_rpc_json(request);
  }
  void withdraw_callback() override { callback_ = nullptr; }

  const std::vector<host::Value>& requests() const { return requests_; }
  // The ReqType of each request so far.
  std::vector<int64_t> kinds() const {
    std::vector<int64_t> kinds;
    for (const host::Value& request : requests_) kinds.push_back(request.at("ReqType").as_int());
    return kinds;
  }
  const PushCallback& callback() const { return callback_; }

 private:
  std::map<int64_t, Reply> replies_;
  std::vector<host::Value> requests_;
  PushCallback callback_;
};

class ApiTest : public PackageLogCapture {
 protected:
  void SetUp() override {
    PackageLogCapture::SetUp();
    channel_ = std::make_shared<RecordingChannel>();
    corvanta::mod::tradeapi::api::TraderRPC::reset([channel = channel_] { return channel; });
  }
  void TearDown() override {
    corvanta::mod::tradeapi::api::TraderRPC::reset();
    PackageLogCapture::TearDown();
  }

  // The messages of the records logged so far.
  std::vector<std::string> tags() const { return log().messages(); }

  // A fresh limiter window: the limiters are the process's, shared by every test.
  void pass_limit() { clock_.advance(10); }

  RecordingChannel& channel() { return *channel_; }
  host::ManualClock clock_{host::Timestamp::of(2024, 1, 2, 9, 30)};
  host::ClockOverride clock_override_{clock_};

 private:
  std::shared_ptr<RecordingChannel> channel_;
};

// The expected cases that scripts/fixtures/tradeapi_cases.py works out.
inline const nlohmann::json& tradeapi_cases() {
  static const nlohmann::json cases = nlohmann::json::parse(generator_output("tradeapi_cases.py", "").value_or("{}"));
  return cases;
}

// A JSON value of the generator as a host value.
inline host::Value host_value(const nlohmann::json& value) { return host::json_loads(value.dump()); }

}  // namespace test_support

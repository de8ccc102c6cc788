// A recording stand-in for the futures account's gateway client: it answers each method
// with scripted replies, one for a single call and all of them for a streamed one, may
// fail with a link error at a reply, and keeps every call (method, parameters, streamed
// or not), so that the request-building cases of the futures account run without a link.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvanta/mod/tradeapi/api/dealforward.hpp"
#include "host/error.hpp"

namespace test_support {

class RecordingGateway final : public corvanta::mod::tradeapi::api::ForwardGateway {
 public:
  struct Scripted {
    corvanta::mod::tradeapi::sdk::client::GatewayReply reply;
    // Instead of this reply the link fails with this text.
    std::optional<std::string> link_failure;
  };
  struct Call {
    std::string method;
    host::Dict args;
    bool stream = false;
  };

  static Scripted ok(host::Value body) { return Scripted{{{0, ""}, std::move(body)}, std::nullopt}; }
  static Scripted refused(int64_t code, std::string text) {
    return Scripted{{{code, std::move(text)}, host::None}, std::nullopt};
  }
  static Scripted broken(std::string text) { return Scripted{{}, std::move(text)}; }

  void script(const std::string& method, std::vector<Scripted> replies) { replies_[method] = std::move(replies); }

  corvanta::mod::tradeapi::sdk::client::GatewayReply call(std::string_view method, const host::Dict& args) override {
    calls.push_back({std::string(method), args, false});
    const std::vector<Scripted>& replies = replies_[std::string(method)];
    if (replies.empty()) return {{0, ""}, host::None};
    return answer(replies.front());
  }

  void call_stream(std::string_view method, const host::Dict& args, const EachReply& each) override {
    calls.push_back({std::string(method), args, true});
    for (const Scripted& scripted : replies_[std::string(method)]) each(answer(scripted));
  }

  std::vector<Call> calls;

 private:
  static corvanta::mod::tradeapi::sdk::client::GatewayReply answer(const Scripted& scripted) {
    if (scripted.link_failure) throw host::OSError(*scripted.link_failure);
    return scripted.reply;
  }

  std::map<std::string, std::vector<Scripted>> replies_;
};

// A factory handing out a gateway that forwards to `gateway`, which the test keeps, and
// noting the texts it was called with.
struct RecordingFactory {
  struct Made {
    std::string broker_id;
    std::string account_id;
    std::string password;
  };

  corvanta::mod::tradeapi::api::GatewayFactory factory() {
    return [this](const std::string& broker_id, const std::string& account_id,
                  const std::string& password) -> std::unique_ptr<corvanta::mod::tradeapi::api::ForwardGateway> {
      made.push_back({broker_id, account_id, password});
      if (login_failure) throw host::ValueError(*login_failure);
      return std::make_unique<Forwarding>(gateway);
    };
  }

  std::shared_ptr<RecordingGateway> gateway = std::make_shared<RecordingGateway>();
  std::vector<Made> made;
  std::optional<std::string> login_failure;

 private:
  class Forwarding final : public corvanta::mod::tradeapi::api::ForwardGateway {
   public:
    explicit Forwarding(std::shared_ptr<RecordingGateway> target) : target_(std::move(target)) {}
    corvanta::mod::tradeapi::sdk::client::GatewayReply call(std::string_view method, const host::Dict& args) override {
      return target_->call(method, args);
    }
    void call_stream(std::string_view method, const host::Dict& args, const EachReply& each) override {
      target_->call_stream(method, args, each);
    }

   private:
    std::shared_ptr<RecordingGateway> target_;
  };
};

}  // namespace test_support

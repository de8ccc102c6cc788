// The stock account's gateway client: it reaches the trading gateway on this machine and
// logs the platform user in with the gateway session's handshake, without an auth code.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "corvanta/mod/tradeapi/sdk/client.hpp"

namespace corvanta::mod::tradeapi::sdk::equitygate {

// Makes the session of (ip, port, options); the default makes a GatewaySession with the
// session's own default start byte.
using SessionFactory = std::function<std::unique_ptr<client::GatewaySession>(const std::string& ip, int port,
                                                                             const client::SessionOptions& options)>;

class GatewayClient : public client::GatewayClient {
 public:
  static constexpr std::string_view kIp = "127.0.0.1";
  static constexpr int kPort = 9999;
  static constexpr std::string_view kProduct = "corvanta";

  // Logs in before it returns; a failed step fails the construction.
  explicit GatewayClient(std::string account_id, SessionFactory factory = {});

  // Kept, never sent: the login is the platform user's.
  const std::string& account_id() const { return account_id_; }

 protected:
  std::unique_ptr<client::GatewaySession> make_session(const client::SessionOptions& options) override;

 private:
  std::string account_id_;
  SessionFactory factory_;
};

}  // namespace corvanta::mod::tradeapi::sdk::equitygate

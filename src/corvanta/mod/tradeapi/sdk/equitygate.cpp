/*
 * Builds a logged-in session to the gateway on the local machine for one account. The constructor
 * settles which factory makes sessions and then opens one; make_session takes a fresh session from
 * that factory and runs the handshake on it.
 */
#include "corvanta/mod/tradeapi/sdk/equitygate.hpp"

#include <utility>

#include "corvanta/mod/zentro/utils/paths.hpp"

namespace corvanta::mod::tradeapi::sdk::equitygate {

GatewayClient::GatewayClient(std::string account_id, SessionFactory factory)
    : client::GatewayClient(host::None, host::None, host::None, host::None),
      account_id_(std::move(account_id)),
      factory_(std::move(factory)) {
  if (!factory_) {
    factory_ = [](const std::string& ip, int port, const client::SessionOptions& options) {
      return std::make_unique<client::GatewaySession>(ip, port, client::kDefaultBegin, options);
    };
  }
  // Must come last: make_session calls factory_, and a virtual call made from the base constructor
  // would not reach this class's override.
  open_session();
}

std::unique_ptr<client::GatewaySession> GatewayClient::make_session(const client::SessionOptions& options) {
  std::unique_ptr<client::GatewaySession> session = factory_(std::string(kIp), kPort, options);
  // The later steps build on the earlier ones, so keep their order. If one throws, the unique_ptr
  // destroys the half-open session and the caller gets none.
  session->protocol_comfirm();
  session->protocol_auth();
  session->client_auth();
  session->client_login(zentro::utils::get_user_id(), kProduct);
  return session;
}

}  // namespace corvanta::mod::tradeapi::sdk::equitygate

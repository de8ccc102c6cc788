// The stock gateway client with a recording session factory that reaches the loopback
// fake gateway in place of the fixed local address.
#include "corvanta/mod/tradeapi/sdk/equitygate.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "corvanta/mod/zentro/utils/paths.hpp"
#include "run/gateway_link.hpp"
#include "support/expect_error.hpp"
#include "support/fake_gateway.hpp"

namespace {

namespace client = corvanta::mod::tradeapi::sdk::client;
using corvanta::mod::tradeapi::sdk::equitygate::GatewayClient;

class StockClientTest : public ::testing::Test {
 protected:
  StockClientTest() {
    // Both calls set state outside the fixture and must come before a login: the user id set here
    // is the one the gateway receives.
    corvanta::run::install_gateway_link();
    corvanta::mod::zentro::utils::User::set_user_id("u-7");
  }

  std::unique_ptr<GatewayClient> login(const std::string& account_id) {
    // The script goes in first, because constructing the client already runs the whole login.
    gateway_.set_script(script_);
    return std::make_unique<GatewayClient>(
        account_id, [this](const std::string& ip, int port, const client::SessionOptions& options) {
          // Records the address the client asked for, then connects to the fake gateway's port
          // instead, passing the options on unchanged.
          asked_.push_back(ip + ":" + std::to_string(port));
          return std::make_unique<client::GatewaySession>("127.0.0.1", gateway_.port(), client::kDefaultBegin, options);
        });
  }

  test_support::FakeGateway gateway_;
  test_support::GatewayScript script_;
  std::vector<std::string> asked_;
};

TEST_F(StockClientTest, LogsThePlatformUserInAtTheFixedLocalAddress) {
  // The account id stays with the client: both logins below send the same user and no account.
  for (const char* account : {"310000001", "other"}) {
    auto stock = login(account);
    EXPECT_EQ(stock->account_id(), account);
  }
  EXPECT_EQ(asked_, (std::vector<std::string>{"127.0.0.1:9999", "127.0.0.1:9999"}));
  for (const auto& seen : gateway_.connections()) {
    EXPECT_EQ(seen.begins, (std::vector<int>{0x5A, 0x5A, 0x5A, 0x5A}));
    // One packet for each step of the sequence, in order, with no request following the login.
    EXPECT_EQ(seen.packet_types, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(seen.auth_code, "");
    EXPECT_EQ(seen.login, (nlohmann::ordered_json{{"user_id", "u-7"}, {"product", "corvanta"}}));
    EXPECT_TRUE(seen.requests.empty());
  }
}

TEST_F(StockClientTest, AFailingStepStopsTheSequence) {
  struct Case {
    std::string step;
    std::vector<int> packet_types;
  };
  // The refused step's own packet is the last one sent: refusing protocol_auth, the second step,
  // leaves packets 1 and 2.
  const Case cases[] = {{"protocol_auth", {1, 2}}, {"client_auth", {1, 2, 3}}, {"client_login", {1, 2, 3, 4}}};
  for (const Case& c : cases) {
    script_.refuse_step = c.step;
    test_support::expect_error([&] { login("310000001"); }, host::ErrorKind::RuntimeError,
                               c.step + " refused by the gateway (5): refused");
    // The newest connection belongs to this round, as each login opens its own.
    EXPECT_EQ(gateway_.connections().back().packet_types, c.packet_types) << c.step;
  }
}

}  // namespace

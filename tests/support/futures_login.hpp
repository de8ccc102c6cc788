// The fakes a futures login goes through, for the tests of what stands on the futures
// gateway client: the platform's service (credentials) and the broker directory behind
// one loopback HTTP server, the broker gateway behind the loopback TCP fake, a settings
// home naming both and the password key, and a fixed terminal. The credentials and the
// login's texts are the fixtures of scripts/fixtures/gateway_login.py.
#pragma once

#include <stdlib.h>

#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "corvanta/mod/tradeapi/ctp/datacollect.hpp"
#include "corvanta/mod/tradeapi/sdk/gatewire.hpp"
#include "corvanta/mod/zentro/utils/paths.hpp"
#include "corvanta/mod/zentro/utils/ztrpc.hpp"
#include "run/gateway_link.hpp"
#include "support/fake_gateway.hpp"
#include "support/fake_http_server.hpp"
#include "support/fixtures.hpp"
#include "support/gateway_fixtures.hpp"
#include "support/settings_home.hpp"

namespace test_support {

class FuturesLoginFakes {
 public:
  // The settings home is a temporary folder, or `home` (the store fixture's, for a run that
  // reads the store while it logs in).
  explicit FuturesLoginFakes(std::optional<std::string> home = std::nullopt) {
    namespace datacollect = corvanta::mod::tradeapi::ctp::datacollect;
    corvanta::run::install_gateway_link();
    static int count = 0;
    prefix_ = "futures" + std::to_string(++count) + "/";
    home_ = std::make_unique<SettingsHome>(config(), std::move(home));
    std::ofstream(home_->file("auth")) << "refresh-0";
    corvanta::mod::zentro::utils::User::set_user_id(fixture()["user_id"].get<std::string>());
    corvanta::mod::zentro::utils::clear_token_cache();
    corvanta::mod::zentro::utils::reset_zt_api();
    corvanta::mod::tradeapi::sdk::gatewire::GatewayClient::reset_cache();
    datacollect::set_system_info_source([] { return std::string("terminal info"); });
    datacollect::set_hardware_address_source([] { return uint64_t{0x0123456789AB}; });
    services().reply("/" + prefix_ + "brokers.xml",
                     CannedReply{200, read_fixture("gateway/directory/brokers.xml"), "text/xml", 0});
    nlohmann::json sites = {{"code", 0}, {"data", {{{"a", {{{"ip", "127.0.0.1"}, {"port", gateway.port()}}}}}}}};
    services().reply("/" + prefix_ + "config", CannedReply{200, sites.dump(), "application/json", 0});
    script.auth_code = fixture()["auth_code"];
  }

  ~FuturesLoginFakes() {
    namespace datacollect = corvanta::mod::tradeapi::ctp::datacollect;
    datacollect::set_system_info_source({});
    datacollect::set_hardware_address_source({});
    corvanta::mod::tradeapi::sdk::gatewire::GatewayClient::reset_cache();
  }

  FuturesLoginFakes(const FuturesLoginFakes&) = delete;
  FuturesLoginFakes& operator=(const FuturesLoginFakes&) = delete;

  static const nlohmann::json& fixture() {
    static const nlohmann::json kFixture = gateway_fixture("login.json");
    return kFixture;
  }
  static std::string password() { return fixture()["password"].get<std::string>(); }
  // A broker of the directory fixture.
  static constexpr const char* kBroker = "华泰期货";

  // Hands the gateway the script as it stands now.
  void start() { gateway.set_script(script); }

  FakeGateway gateway;
  GatewayScript script;

 private:
  // The platform's service client reads its address once for the process: one server
  // serves every login of the process, and each fakes object's directory lies under a
  // path of its own.
  static FakeHttpServer& services() {
    static FakeHttpServer* server = [] {
      auto* made = new FakeHttpServer();
      ::setenv("CORVANTA_URL", made->base_url().c_str(), 1);
      made->reply("/login",
                  CannedReply{200, R"({"meta": {"code": 200}, "data": {"token": "access-1"}})", "application/json", 0});
      made->reply("/api/sdk_trade_api",
                  CannedReply{200, read_fixture("gateway/credentials_reply.bin"), "text/plain", 0});
      return made;
    }();
    return *server;
  }

  std::string config() const {
    return "qs_info_url: \"" + services().base_url() + prefix_ + "brokers.xml\"\n" + "qs_site_url: \"" +
           services().base_url() + prefix_ + "config?qsidList={}\"\n" + "password_key: \"" +
           fixture()["password_key"].get<std::string>() + "\"\n";
  }

  std::string prefix_;
  std::unique_ptr<SettingsHome> home_;
};

}  // namespace test_support

// The futures gateway client's login and calls against the loopback fakes: the platform
// service and the broker directory over HTTP, the broker gateway over TCP.
#include "corvanta/mod/tradeapi/sdk/gatewire.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "corvanta/mod/tradeapi/ctp/datacollect.hpp"
#include "corvanta/mod/zentro/utils/paths.hpp"
#include "corvanta/mod/zentro/utils/ztrpc.hpp"
#include "host/base64.hpp"
#include "host/json.hpp"
#include "host/md5.hpp"
#include "run/gateway_link.hpp"
#include "support/expect_error.hpp"
#include "support/fake_gateway.hpp"
#include "support/fake_http_server.hpp"
#include "support/fixtures.hpp"
#include "support/gateway_fixtures.hpp"
#include "support/package_log_capture.hpp"
#include "support/settings_home.hpp"

namespace {

namespace client = corvanta::mod::tradeapi::sdk::client;
namespace datacollect = corvanta::mod::tradeapi::ctp::datacollect;
using corvanta::mod::tradeapi::sdk::gatewire::GatewayClient;
using corvanta::mod::tradeapi::sdk::gatewire::login_keys;
using host::ErrorKind;
using test_support::CannedReply;
using test_support::expect_error;

// The platform's service client reads its address once for the process: one server serves
// every test, and each test's directory lies under a path of its own.
test_support::FakeHttpServer& services() {
  static test_support::FakeHttpServer* server = [] {
    // The server is never deleted, so it outlives every test and whatever still refers to it at
    // exit. The address must be in the environment before the service client first reads it, which
    // is why SetUp reaches services() before any login.
    auto* made = new test_support::FakeHttpServer();
    ::setenv("CORVANTA_URL", made->base_url().c_str(), 1);
    made->reply("/login",
                CannedReply{200, R"({"meta": {"code": 200}, "data": {"token": "access-1"}})", "application/json", 0});
    made->reply("/api/sdk_trade_api",
                CannedReply{200, test_support::read_fixture("gateway/credentials_reply.bin"), "text/plain", 0});
    return made;
  }();
  return *server;
}

// Parsed once and kept for the process, so the returned reference stays valid in every test.
const nlohmann::json& login_fixture() {
  static const nlohmann::json fixture = test_support::gateway_fixture("login.json");
  return fixture;
}

// Each test has a broker gateway of its own, while the HTTP server is shared. SetUp puts
// process-wide state back to a known start, a test edits script_ and calls login(), and TearDown
// searches the captured log and the collected error texts for secrets.
class FuturesClientTest : public test_support::PackageLogCapture {
 protected:
  void SetUp() override {
    PackageLogCapture::SetUp();
    corvanta::run::install_gateway_link();
    static int count = 0;
    // The counter runs over the whole process, giving t1/, t2/ and so on. Replies queued for one
    // test on the shared server therefore never answer another's requests. It must be set before
    // config(), which builds the addresses from it.
    prefix_ = "t" + std::to_string(++count) + "/";
    home_ = std::make_unique<test_support::SettingsHome>(config(true));
    // The temporary stream closes at the end of this statement, so the file is complete before a
    // login can read it.
    std::ofstream(home_->file("auth")) << "refresh-0";
    // User, token cache, service client and broker cache outlive a test, so each is set or cleared
    // here to keep an earlier login from supplying this one's state.
    corvanta::mod::zentro::utils::User::set_user_id(login_fixture()["user_id"].get<std::string>());
    corvanta::mod::zentro::utils::clear_token_cache();
    corvanta::mod::zentro::utils::reset_zt_api();
    GatewayClient::reset_cache();
    // The length is given because the text is binary data: 8 letters, the byte 0x01 and 4 letters
    // make 13.
    datacollect::set_system_info_source([] { return std::string("terminal\x01info", 13); });
    // A fixed address makes the mac part of the client info predictable: 01:23:45:67:89:ab.
    datacollect::set_hardware_address_source([] { return uint64_t{0x0123456789AB}; });
    services().reply("/" + prefix_ + "futures/ctp_address.xml",
                     CannedReply{200, test_support::read_fixture("gateway/directory/brokers.xml"), "text/xml", 0});
    // The one site listed is the loopback gateway at its actual port, so the random choice can
    // lead nowhere else.
    nlohmann::json sites = {{"code", 0}, {"data", {{{"a", {{{"ip", "127.0.0.1"}, {"port", gateway_.port()}}}}}}}};
    services().reply("/" + prefix_ + "config", CannedReply{200, sites.dump(), "application/json", 0});
    // The gateway has to expect the code that the credentials carry; with another one it refuses
    // client_auth.
    script_.auth_code = login_fixture()["auth_code"];
  }

  void TearDown() override {
    // Empty functions take the test's sources out again, so they do not reach into later tests.
    datacollect::set_system_info_source({});
    datacollect::set_hardware_address_source({});
    GatewayClient::reset_cache();
    for (const std::string& text : logged_and_raised_) check_no_secret(text);
    // Both the message and the extra fields of a record are searched, since a secret could leak
    // through either. This has to come before the base class's TearDown, which ends the capture.
    for (const auto& record : log().records()) {
      check_no_secret(record.message.py_str() + " " + host::Value(record.extra).py_repr());
    }
    PackageLogCapture::TearDown();
  }

  static void check_no_secret(const std::string& text) {
    const auto& f = login_fixture();
    const std::string exp = f["credentials"]["exp"];
    // The credentials' key is derived, not stored in the fixture: the MD5 of user id, exp and
    // version joined in that order, of whose hex text the eight characters from offset 8 are used.
    const std::string key = host::md5_hex(f["user_id"].get<std::string>() + exp + f["version"].get<std::string>());
    for (const std::string& secret :
         {f["password"].get<std::string>(), f["encrypted_password"].get<std::string>(),
          f["password_key"].get<std::string>(), f["auth_code"].get<std::string>(), key.substr(8, 8)}) {
      // Each fixture value must be non-empty, because an empty string is found in any text and
      // would fail every check.
      EXPECT_EQ(text.find(secret), std::string::npos) << "a secret in: " << text;
    }
  }

  std::string config(bool with_password_key) const {
    std::string text = "qs_info_url: \"" + services().base_url() + prefix_ + "futures/ctp_address.xml\"\n" +
                       "qs_site_url: \"" + services().base_url() + prefix_ + "config?qsidList={}\"\n";
    // Leaving the key out changes nothing else in the settings, so a failure can be traced to the
    // missing key.
    if (with_password_key) text += "password_key: \"" + login_fixture()["password_key"].get<std::string>() + "\"\n";
    return text;
  }

  std::unique_ptr<GatewayClient> login() {
    // The constructor performs the whole login, so the script has to be in place first and a
    // failed login surfaces as an exception from here. Changes to script_ take effect with the
    // next call.
    gateway_.set_script(script_);
    return std::make_unique<GatewayClient>("华泰期货", "8800123", login_fixture()["password"].get<std::string>());
  }

  // The error of a failing login; its text is checked for secrets at the end.
  std::string failed_login(const std::string& message) {
    std::string text = expect_error([&] { login(); }, ErrorKind::ValueError, message);
    // Kept until TearDown, where the texts are searched together with the log.
    logged_and_raised_.push_back(text);
    return text;
  }

  test_support::FakeGateway gateway_;
  test_support::GatewayScript script_;
  std::string prefix_;
  std::unique_ptr<test_support::SettingsHome> home_;
  std::vector<std::string> logged_and_raised_;
};

TEST_F(FuturesClientTest, LogsInWithTheStepsInOrderAsTheGatewaySawThem) {
  auto futures = login();
  auto seen = gateway_.connections();
  ASSERT_EQ(seen.size(), 1u);
  const auto& steps = seen[0];
  EXPECT_EQ(steps.begins, (std::vector<int>{0x0F, 0x0F, 0x0F, 0x0F, 0x0F}));
  // A login takes five packets on one connection, and their types must arrive in this order.
  EXPECT_EQ(steps.packet_types, (std::vector<int>{1, 2, 3, 4, 7}));
  EXPECT_EQ(steps.confirm_request,
            test_support::unhex(test_support::gateway_fixture("gatepact.json")["envelopes"][0]["bytes"]));
  EXPECT_EQ(steps.session_key.size(), 8u);
  EXPECT_EQ(steps.auth_code, login_fixture()["auth_code"].get<std::string>());
  // ordered_json compares members in sequence, so this pins their order as well as their values.
  EXPECT_EQ(steps.login, (nlohmann::ordered_json{{"user_id", login_fixture()["user_id"].get<std::string>()},
                                                 {"product", "corvanta"}}));
  // The account login is itself a call and comes first, so in later tests a client's own calls
  // start at index 1.
  ASSERT_EQ(steps.requests.size(), 1u);
  const auto& request = steps.requests[0];
  EXPECT_EQ(request["meta"]["service_name"], "rpc.account");
  EXPECT_EQ(request["meta"]["method_name"], "login");
  // The names are collected in the order received, because the order of the members is part of
  // what is being checked.
  std::vector<std::string> members;
  for (const auto& [name, value] : request["args"].items()) members.push_back(name);
  EXPECT_EQ(members, (std::vector<std::string>{"client_id", "qsid", "wtid", "login"}));
  EXPECT_EQ(request["args"]["qsid"], "2021");
  EXPECT_EQ(request["args"]["wtid"], "8");
  std::vector<std::string> login_members;
  for (const auto& [name, value] : request["args"]["login"].items()) login_members.push_back(name);
  EXPECT_EQ(login_members, (std::vector<std::string>{"investor_id", "trade_password", "collect_info", "client_info",
                                                     "is_auto_confirm"}));
  const auto& sent = request["args"]["login"];
  EXPECT_EQ(sent["investor_id"], "8800123");
  // The password must leave the client in encrypted form, and password() below must return that
  // form rather than the typed one.
  EXPECT_EQ(sent["trade_password"].get<std::string>(), login_fixture()["encrypted_password"].get<std::string>());
  // The collected bytes are sent as base64, with the 0x01 byte intact.
  EXPECT_EQ(sent["collect_info"], host::base64_encode(std::string("terminal\x01info", 13)));
  EXPECT_EQ(sent["is_auto_confirm"], true);
  EXPECT_EQ(futures->password(), login_fixture()["encrypted_password"].get<std::string>());
  EXPECT_EQ(futures->site().port, gateway_.port());
  // The investor key of this login is 123456, whose last two digits are dropped.
  EXPECT_EQ(futures->keys().channel_key, "1234");
  bool logged = false;
  for (const auto& record : log().records()) {
    logged = logged || record.message.py_str() == "登录券商[华泰期货]账号[8800123]成功";
  }
  EXPECT_TRUE(logged);
}

TEST_F(FuturesClientTest, ClientInfoNamesTheAddressPlatformAndVersion) {
  std::string info = GatewayClient::get_system_info().client_info;
  // rfind with position 0 tests for a prefix. The text after osv= is left open, and just the two
  // ends of the string are pinned.
  EXPECT_EQ(info.rfind("mac=01:23:45:67:89:ab|osv=", 0), 0u) << info;
  EXPECT_EQ(info.substr(info.size() - std::string("|clientver=1.0.0").size()), "|clientver=1.0.0");
  // check_no_secret derives the key from the fixture's version, so the fixture has to follow the
  // package version.
  EXPECT_EQ(login_fixture()["version"], std::string(corvanta::mod::zentro::utils::kPackageVersion));
}

TEST_F(FuturesClientTest, LogsInOverEveryCodecPairTheGatewayCanConfirm) {
  // Four compressions by three encryptions make twelve logins, each on a fresh client. The call
  // after the login shows that the agreed pair also works for ordinary requests and replies.
  for (int64_t compress : {0, 1, 2, 3}) {
    for (int64_t encryption : {0, 1, 3}) {
      SCOPED_TRACE(std::to_string(compress) + "/" + std::to_string(encryption));
      script_.compress_type = compress;
      script_.encryption_type = encryption;
      script_.replies["query_asset"] = {{{"meta", {{"error_code", 0}, {"error_text", ""}}}, {"body", {{"cash", 1.5}}}}};
      auto futures = login();
      // std::get throws if the call returned a stream, so the kind of result is checked along with
      // its body.
      auto reply = std::get<client::GatewayReply>(futures->call_rpc("query_asset"));
      EXPECT_EQ(reply.body.at("cash"), host::Value(1.5));
    }
  }
}

TEST_F(FuturesClientTest, RefusedStepsAndLoginsFailWithTheGatewaysText) {
  script_.login_error_code = 3;
  script_.login_error_text = "密码错误";
  failed_login("登录失败: 密码错误");
  // Cleared so that the failures below come from the refused step and not from the login reply.
  script_.login_error_code = 0;
  for (const char* step : {"protocol_auth", "client_auth", "client_login"}) {
    script_.refuse_step = step;
    gateway_.set_script(script_);
    // A refused handshake step is a RuntimeError, unlike a refused account login, which is a
    // ValueError with the gateway's text.
    std::string text = expect_error([&] { login(); }, ErrorKind::RuntimeError);
    EXPECT_EQ(text, std::string(step) + " refused by the gateway (5): refused");
  }
  // No step is refused by script any more, so the next refusal can come just from the wrong auth
  // code.
  script_.refuse_step.clear();
  script_.auth_code = "another code";
  gateway_.set_script(script_);
  expect_error([&] { login(); }, ErrorKind::RuntimeError, "client_auth refused by the gateway (5): refused");
}

TEST_F(FuturesClientTest, KeysOfTheLoginsInvestorKey) {
  struct Case {
    int64_t investor_key;
    std::string channel_key;
    uint64_t service_type;
  };
  // The channel key is the investor key divided by 100, rounded down: -123456 gives -1235, not
  // -1234. The second and third characters of its text are the bit of the service type: "1234"
  // gives 23, "12" gives 2, "1034" gives 03 and "-1235" gives 12.
  const Case cases[] = {{123456, "1234", uint64_t{1} << 23},
                        {1234, "12", 4},
                        {1034, "10", 1},
                        {103456, "1034", 8},
                        {-123456, "-1235", 1 << 12},
                        {163456, "1634", uint64_t{1} << 63}};
  for (const Case& c : cases) {
    auto keys = login_keys(c.investor_key);
    EXPECT_EQ(keys.channel_key, c.channel_key) << c.investor_key;
    EXPECT_EQ(keys.service_type, c.service_type) << c.investor_key;
  }
  // 999 and 0 give the one-character keys 9 and 0, with no bit number after the first character.
  // 164456 gives 1644 and so bit 64, one past the end of a 64-bit value.
  for (int64_t bad : {999, 0, 164456}) {
    expect_error([&] { login_keys(bad); }, ErrorKind::ValueError);
  }
  // A login whose key names no service type fails and keeps the earlier login's keys.
  auto futures = login();
  script_.investor_key = 999;
  gateway_.set_script(script_);
  expect_error([&] { login(); }, ErrorKind::ValueError,
               "the login's investor_key 999 gives the channel key 9, which names no service type");
  // The keys belong to each client, so the failed second login must not disturb the first.
  EXPECT_EQ(futures->keys().investor_key, 123456);
}

TEST_F(FuturesClientTest, CallsCarryTheLoginsKeysAndArgumentsInOrder) {
  auto futures = login();
  futures->call_rpc("query_asset");
  // The caller's own investor_key and service name replace the defaults used by the call before.
  futures->call_rpc("query_order", host::Dict{{"order_id", "7"}, {"investor_key", 5}}, false, "rpc.other");
  auto requests = gateway_.connections()[0].requests;
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1]["meta"]["service_name"], "rpc.trader.futures");
  EXPECT_EQ(requests[1]["meta"]["channel_key"], "1234");
  // The service type travels as decimal text: bit 23 is 8388608.
  EXPECT_EQ(requests[1]["meta"]["service_type"], "8388608");
  EXPECT_EQ(requests[1]["meta"]["stream"], false);
  EXPECT_EQ(requests[1]["args"], (nlohmann::ordered_json{{"investor_key", 123456}}));
  EXPECT_EQ(requests[2]["meta"]["service_name"], "rpc.other");
  // The text is compared to pin the order: investor_key leads although the caller gave it second,
  // and the caller's 5 wins over the login's key.
  EXPECT_EQ(requests[2]["args"].dump(), R"({"investor_key":5,"order_id":"7"})");
}

TEST_F(FuturesClientTest, CallsFromSeveralThreadsGoOneAfterAnother) {
  // The two parts differ in their body, so a call that returned the second part would miss the
  // count of replies equal to 1.
  script_.replies["query_asset"] = {{{"meta", {{"error_code", 0}, {"error_text", ""}}}, {"body", 1}},
                                    {{"meta", {{"error_code", 0}, {"error_text", ""}}}, {"body", 2}}};
  auto futures = login();
  std::vector<std::thread> callers;
  std::atomic<int> replies{0};
  for (int t = 0; t < 4; ++t) {
    // The client and the counter are captured by reference. Both outlive the threads, which are
    // joined before the test ends.
    callers.emplace_back([&futures, &replies, t] {
      for (int i = 0; i < 5; ++i) {
        auto reply = std::get<client::GatewayReply>(futures->call_rpc("query_asset", host::Dict{{"n", t * 10 + i}}));
        if (reply.body == host::Value(1)) ++replies;
      }
    });
  }
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(replies.load(), 20);
  // Four threads with five calls each make 20 requests, and the login adds one.
  EXPECT_EQ(gateway_.connections()[0].requests.size(), 21u);
}

TEST_F(FuturesClientTest, StreamsAreReadOneByOneAndMayStopEarly) {
  nlohmann::ordered_json part = {{"meta", {{"error_code", 0}, {"error_text", ""}}}, {"body", 1}};
  script_.replies["query_trades"] = {part, part, part};
  auto futures = login();
  {
    // The stream is destroyed at the end of this block after one of its three parts, which is the
    // early stop being tested.
    auto stream = std::get<client::ReplyStream>(futures->call_rpc("query_trades", {}, true));
    EXPECT_TRUE(stream.next().has_value());
  }
  auto all = std::get<client::ReplyStream>(futures->call_rpc("query_trades", {}, true));
  int count = 0;
  while (all.next()) ++count;
  // Parts left over from the abandoned stream must not show up here; with its two unread ones the
  // count would be 5.
  EXPECT_EQ(count, 3);
}

TEST_F(FuturesClientTest, MakeReturnDecodesTheGatewaysText) {
  auto ok = GatewayClient::make_return(client::ReplyMeta{0, ""}, host::Value(3));
  // Success means an error code of 0, while the text is passed on as msg in either case.
  EXPECT_EQ(ok.at("success"), host::Value(true));
  EXPECT_EQ(ok.at("msg"), host::Value(""));
  auto refused = GatewayClient::make_return(client::ReplyMeta{7, "资金不足"}, host::Value("r"));
  EXPECT_EQ(refused.at("success"), host::Value(false));
  EXPECT_EQ(refused.at("msg"), host::Value("资金不足"));
  EXPECT_EQ(refused.at("result"), host::Value("r"));
  // The byte 0xff cannot occur in UTF-8, so the text must be refused rather than handed on
  // undecoded.
  expect_error([] { GatewayClient::make_return(client::ReplyMeta{7, "\xff"}, host::None); }, ErrorKind::ValueError);
}

TEST_F(FuturesClientTest, MissingPasswordKeyFailsNamingItBeforeAnythingIsSent) {
  // SetUp wrote settings that include the key, so the login has to read the rewritten ones.
  home_->rewrite(config(false));
  expect_error([&] { login(); }, ErrorKind::ValueError, "the setting password_key is not set");
  // No connection at all shows that the key is looked up before the gateway is contacted.
  EXPECT_TRUE(gateway_.connections().empty());
}

}  // namespace

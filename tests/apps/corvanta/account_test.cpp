#include "apps/corvanta/account.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corvanta/mod/tradeapi/api/dealdesk.hpp"
#include "host/error.hpp"
#include "host/text_codec.hpp"
#include "support/expect_error.hpp"
#include "support/fake_trading_client.hpp"
#include "support/package_log_capture.hpp"

namespace corvanta::app {
namespace {

using nlohmann::ordered_json;
using test_support::FakeReply;
using test_support::FakeTradingClient;

FakeReply gbk_reply(const ordered_json& request, const ordered_json& members) {
  std::string body = test_support::vexdesk_response(request, members);
  return FakeReply{test_support::vexdesk_frame(2, host::encode_text(body, "gbk")), false};
}

int run(std::vector<std::string> args) {
  args.insert(args.begin(), {"corvanta", "account"});
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  return account(static_cast<int>(argv.size()), argv.data());
}

class AccountCommandTest : public test_support::PackageLogCapture {
 protected:
  void TearDown() override {
    mod::tradeapi::api::TraderRPC::reset();
    PackageLogCapture::TearDown();
  }
};

TEST_F(AccountCommandTest, PrintsOneQuerysRecordsAsATable) {
  FakeTradingClient fake;
  fake.answer(594177, [](const ordered_json& request) {
    ordered_json entry{{"AccountID", "8001"}, {"TradeType", "2"}, {"fund_token", "FUND-TOKEN-7f3a"}};
    return gbk_reply(request, {{"result", {{"Accounts", ordered_json::array({entry})}}}});
  });
  fake.answer(1435, [](const ordered_json& request) {
    ordered_json row{{"SecurityID", "600000"}, {"Symbol", "浦发银行"}, {"MarketName", "上海A股"}};
    return gbk_reply(request, {{"result", {{"Array", ordered_json::array({row})}}}});
  });
  testing::internal::CaptureStdout();
  int code = run({"--api", "margin", "--account", "8001", "--port", std::to_string(fake.port()), "stocks"});
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(code, 0);
  EXPECT_EQ(out, "symbol\tname\tmarket\n600000.SH\t浦发银行\t上海A股\n");
}

TEST_F(AccountCommandTest, RefusesABadCommandLineNamingTheInput) {
  struct Case {
    std::vector<std::string> args;
    std::string text;
  };
  const std::vector<Case> cases{
      {{"--api", "futures", "--account", "1", "funds"}, "corvanta account: --api is stock or margin, not 'futures'"},
      {{"--api", "stock", "funds"}, "corvanta account: --account ID is required"},
      {{"--api", "stock", "--account", "1", "cash"},
       "corvanta account: the query is funds, positions, trades, orders, instructions or stocks, not 'cash'"},
      {{"--api", "stock", "--account", "1", "stocks"},
       "corvanta account: stocks lists the securities of a margin account (--api margin)"},
      {{"--api", "stock", "--account", "1", "--port", "0", "funds"},
       "corvanta account: --port is from 1 to 65535, not 0"},
      {{"--api", "stock", "--account", "1", "funds", "--bogus"},
       "corvanta account: unknown or incomplete argument '--bogus'"},
  };
  for (const Case& item : cases) {
    test_support::expect_error([&] { run(item.args); }, host::ErrorKind::ValueError, item.text);
  }
}

TEST_F(AccountCommandTest, AMissingTradingClientIsTheConnectionError) {
  int port = 0;
  {
    FakeTradingClient probe;
    port = probe.port();
  }
  test_support::expect_error(
      [&] {
        run({"--api", "stock", "--account", "1", "--port", std::to_string(port), "funds"});
      },
      host::ErrorKind::OSError);
}

}  // namespace
}  // namespace corvanta::app

/*
 * Runs the `account` command in-process on made-up command lines and checks its return code, the
 * table it prints and the errors it throws. Margin queries reach a FakeTradingClient through
 * --port, which answers by numeric request id, while futures queries go to scripted login and
 * gateway fakes and take their password from std::cin. Replies are scripted before the command
 * runs, and standard output is captured around the call alone.
 */
#include "apps/corvanta/account.hpp"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "corvanta/mod/tradeapi/api/dealdesk.hpp"
#include "host/error.hpp"
#include "host/text_codec.hpp"
#include "support/expect_error.hpp"
#include "support/fake_trading_client.hpp"
#include "support/futures_login.hpp"
#include "support/package_log_capture.hpp"

namespace corvanta::app {
namespace {

using nlohmann::ordered_json;
using test_support::FakeReply;
using test_support::FakeTradingClient;

// The body is built to match the request, then turned into GBK before it is framed, so the frame
// is made over the encoded bytes and Chinese names travel as GBK rather than as the UTF-8 of this
// source.
FakeReply gbk_reply(const ordered_json& request, const ordered_json& members) {
  std::string body = test_support::vexdesk_response(request, members);
  return FakeReply{test_support::vexdesk_frame(2, host::encode_text(body, "gbk")), false};
}

// Puts the program name and subcommand in front, so two arguments make an argc of 4. The argv
// pointers point into the strings of `args`, so the insertion has to come before the loop:
// inserting later could move the strings and leave the pointers dangling.
int run(std::vector<std::string> args) {
  args.insert(args.begin(), {"corvanta", "account"});
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  return account(static_cast<int>(argv.size()), argv.data());
}

class AccountCommandTest : public test_support::PackageLogCapture {
 protected:
  void TearDown() override {
    // TraderRPC's state is static and outlives a test, while each test's fake has a port of its
    // own; without the reset a later test could meet what an earlier one left.
    mod::tradeapi::api::TraderRPC::reset();
    PackageLogCapture::TearDown();
  }
};

TEST_F(AccountCommandTest, PrintsOneQuerysRecordsAsATable) {
  FakeTradingClient fake;
  // The account entry carries the id that --account names below; the second request returns the
  // securities themselves.
  fake.answer(594177, [](const ordered_json& request) {
    ordered_json entry{{"AccountID", "8001"}, {"TradeType", "2"}, {"fund_token", "FUND-TOKEN-7f3a"}};
    return gbk_reply(request, {{"result", {{"Accounts", ordered_json::array({entry})}}}});
  });
  fake.answer(1435, [](const ordered_json& request) {
    // The reply holds the bare code 600000 and the market's name, whereas the expected table shows
    // 600000.SH: the suffix is the program's work.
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
  // No fake is started here, so each line has to be refused from its arguments alone. The allowed
  // queries depend on --api: transfers is for futures only and instructions is not. For a stock
  // account, stocks appears in the list of queries yet is refused with a message of its own,
  // because it needs margin.
  const std::vector<Case> cases{
      {{"--api", "bond", "--account", "1", "funds"}, "corvanta account: --api is stock, margin or futures, not 'bond'"},
      {{"--api", "futures", "--account", "1", "funds"},
       "corvanta account: --broker NAME is required with --api futures"},
      {{"--api", "stock", "--broker", "华泰期货", "--account", "1", "funds"},
       "corvanta account: --broker names a futures broker (--api futures)"},
      {{"--api", "futures", "--broker", "华泰期货", "--account", "1", "--port", "9999", "funds"},
       "corvanta account: --port reaches the local trading client; a futures account's gateway comes from its broker"},
      {{"--api", "futures", "--broker", "华泰期货", "--account", "1", "instructions"},
       "corvanta account: the query is funds, positions, trades, orders or transfers, not 'instructions'"},
      {{"--api", "stock", "--account", "1", "transfers"},
       "corvanta account: the query is funds, positions, trades, orders, instructions or stocks, not 'transfers'"},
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
    // A refusal leaves `account` as an exception, so the return code of `run` plays no part.
    test_support::expect_error([&] { run(item.args); }, host::ErrorKind::ValueError, item.text);
  }
}

TEST_F(AccountCommandTest, AMissingTradingClientIsTheConnectionError) {
  int port = 0;
  {
    // The probe only supplies a port number. It is destroyed at the end of this block, before the
    // command tries that port.
    FakeTradingClient probe;
    port = probe.port();
  }
  test_support::expect_error(
      [&] {
        run({"--api", "stock", "--account", "1", "--port", std::to_string(port), "funds"});
      },
      host::ErrorKind::OSError);
}

// Standard input holds `text` for the life of the object.
class StandardInput {
 public:
  // `text_` must stay declared before `saved_`: members are initialised in declaration order, and
  // the initialiser of `saved_` hands the buffer of `text_` to std::cin and keeps the one it
  // replaces.
  explicit StandardInput(const std::string& text) : text_(text), saved_(std::cin.rdbuf(text_.rdbuf())) {}
  // Runs before `text_` is destroyed, so std::cin never points at a dead buffer. Setting a buffer
  // also clears the stream's state, so an end of input reached in one run does not carry over to
  // the next.
  ~StandardInput() { std::cin.rdbuf(saved_); }

 private:
  std::istringstream text_;
  std::streambuf* saved_;
};

nlohmann::ordered_json gateway_reply(const nlohmann::ordered_json& body) {
  return {{"meta", {{"error_code", 0}, {"error_text", ""}}}, {"body", body}};
}

TEST_F(AccountCommandTest, ReadsAFuturesAccountLoggedInWithThePasswordFromStandardInput) {
  test_support::FuturesLoginFakes fakes;
  // Direction 2 ends up in the long columns of the positions table and 3 in the short ones, the
  // other side staying blank. Symbols are given in lower case and printed in upper case.
  auto row = [](const char* symbol, int direction, int position) {
    return ordered_json{{"instrument_id", symbol},
                        {"posi_direction", direction},
                        {"position", position},
                        {"today_position", 0},
                        {"use_margin", 100},
                        {"frozen_margin", 0},
                        {"average_position_cost", 3500.0},
                        {"position_profit", 5},
                        {"open_volume", position},
                        {"close_volume", 0}};
  };
  fakes.script.replies["query_position"] = {gateway_reply(row("if2403", 2, 1)), gateway_reply(row("rb2405", 3, 2))};
  // The expected total_value of 350 is available 300 plus curr_margin 50; the position_profit of 2
  // is not part of it.
  fakes.script.replies["query_asset"] = {gateway_reply({{"available", 300},
                                                        {"curr_margin", 50},
                                                        {"market_value", 0},
                                                        {"commission", 1.5},
                                                        {"frozen_cash", 0},
                                                        {"position_profit", 2}})};
  // Error code 3 with a null body must print as "(no records)" and return 0, not fail.
  fakes.script.replies["query_transfer_serial"] = {
      {{"meta", {{"error_code", 3}, {"error_text", "查询结果为空"}}}, {"body", nullptr}}};
  fakes.start();
  const std::vector<std::string> login{"--api", "futures", "--broker", "华泰期货", "--account", "8800123"};
  struct Case {
    std::string query;
    std::string table;
  };
  const std::vector<Case> cases{
      {"funds",
       "available_cash\tmargin\tmarket_value\ttotal_value\ttransaction_cost\tfrozen_cash\tpnl\trealized_pnl\n"
       "300\t50\t0\t350\t1.5\t0\t2\tNone\n"},
      {"positions",
       "symbol\tamount\topen_amount\tclose_amount\tlong_amount\tlong_today_amount\tlong_margin\t"
       "long_frozen_margin\tlong_avg_price\tlong_pnl\tshort_amount\tshort_today_amount\tshort_margin\t"
       "short_frozen_margin\tshort_avg_price\tshort_pnl\n"
       "IF2403\t1\t1\t0\t1\t0\t100\t0\t3500.0\t5\t\t\t\t\t\t\n"
       "RB2405\t2\t2\t0\t\t\t\t\t\t\t2\t0\t100\t0\t3500.0\t5\n"},
      {"transfers", "(no records)\n"},
  };
  for (const Case& item : cases) {
    std::vector<std::string> args = login;
    args.push_back(item.query);
    // Each run reads the password anew, so each needs fresh input.
    StandardInput input(test_support::FuturesLoginFakes::password() + "\n");
    testing::internal::CaptureStdout();
    int code = run(args);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), item.table) << item.query;
    EXPECT_EQ(code, 0);
  }
  const auto seen = fakes.gateway.connections();
  // One connection per run, in the order of `cases`. The assertion guards the indexing below:
  // seen[0] is the funds run and seen[2] the transfers run, with the login as request 0 and the
  // query as request 1.
  ASSERT_EQ(seen.size(), cases.size());
  // The password was given in plain text, but the gateway must receive the fixture's encrypted
  // form.
  EXPECT_EQ(seen[0].requests.at(0)["args"]["login"]["trade_password"].get<std::string>(),
            test_support::FuturesLoginFakes::fixture()["encrypted_password"].get<std::string>());
  EXPECT_EQ(seen[2].requests.at(1)["meta"]["method_name"], "query_transfer_serial");

  StandardInput empty("");
  test_support::expect_error(
      [&] {
        run({"--api", "futures", "--broker", "华泰期货", "--account", "8800123", "funds"});
      },
      host::ErrorKind::ValueError, "corvanta account: no trading password on standard input");
}

}  // namespace
}  // namespace corvanta::app

/*
 * Covers two contracts of the account interfaces: the map of accounts keeps insertion order and
 * reports missing names, and an account that does not supply a figure fails by naming it. The
 * fakes stand in for real accounts, so only the shared behaviour is tested.
 */
#include "ztquant/interfaces.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/expect_error.hpp"
#include "support/fake_accounts.hpp"
#include "support/fake_services.hpp"

namespace {

using host::ErrorKind;
using test_support::expect_error;

TEST(AccountMapTest, KeepsInsertionOrderAndFindsByName) {
  ztquant::AccountMap accounts;
  auto stock = std::make_shared<test_support::FakeAccount>(7.0);
  auto future = std::make_shared<test_support::FakeAccount>(7.0);
  accounts["STOCK"] = stock;
  accounts["FUTURE"] = future;
  // Assigning to a name already present must neither add a second entry nor move it to the end, so
  // the order stays STOCK, FUTURE.
  accounts["STOCK"] = stock;
  std::vector<std::string> names;
  for (const auto& [name, account] : accounts) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"STOCK", "FUTURE"}));
  EXPECT_EQ(&accounts.at("FUTURE"), future.get());
  EXPECT_TRUE(accounts.contains("STOCK"));
  EXPECT_EQ(accounts.find("OPTION"), accounts.end());
  // find returns end() for a missing name, whereas at() throws a KeyError whose text is the quoted
  // name.
  expect_error([&] { accounts.at("OPTION"); }, ErrorKind::KeyError, "'OPTION'");
  accounts.clear();
  EXPECT_TRUE(accounts.empty());
}

TEST(AbstractAccountTest, MissingFiguresFailAsMissingAttributes) {
  test_support::FakeAccount account(7.0);
  const std::vector<std::pair<std::string, std::function<void()>>> reads = {
      {"cash", [&] { account.cash(); }},
      {"frozen_cash", [&] { account.frozen_cash(); }},
      {"market_value", [&] { account.market_value(); }},
      {"transaction_cost", [&] { account.transaction_cost(); }},
      {"positions", [&] { account.positions(); }},
      {"order", [&] { account.order("000001.SZ", 100, {}, false); }},
      {"get_state", [&] { account.get_state(); }},
      {"set_state", [&] { account.set_state(host::Dict{}); }},
  };
  for (const auto& [name, read] : reads) {
    // The expected message is built from the name in the table, so each entry's text must match
    // the attribute the call reports.
    expect_error(read, ErrorKind::AttributeError, "'Account' object has no attribute '" + name + "'");
  }
  // Unlike the figures above, a missing dividend receivable is an ordinary answer, nullopt, so
  // callers must check for it.
  EXPECT_EQ(account.dividend_receivable(), std::nullopt);
}

}  // namespace

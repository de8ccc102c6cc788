/*
 * Checks that a NameDict built from a host dict gives its members by name, iterates them in
 * insertion order and raises KeyError for an absent name.
 */
#include "corvanta/mod/tradeapi/sdk/utils.hpp"

#include <gtest/gtest.h>

#include "support/expect_error.hpp"

namespace corvanta::mod::tradeapi::sdk {
namespace {

TEST(NameDictTest, ReadsFieldsByNameAndIteratesThemInOrder) {
  host::List cash{1.5};
  NameDict record(host::Dict{{"symbol", "600000.SH"}, {"amount", 300}, {"cash", cash}});
  EXPECT_EQ(record["symbol"], host::Value("600000.SH"));
  EXPECT_EQ(record["cash"], host::Value(cash));
  EXPECT_TRUE(record.contains("amount"));
  std::vector<std::string> order;
  for (const auto& [name, value] : record) order.push_back(name);
  EXPECT_EQ(order, (std::vector<std::string>{"symbol", "amount", "cash"}));
  EXPECT_EQ(record.keys(), order);
  // The lookup is made just for its error, whose text must quote the name.
  test_support::expect_error([&] { (void)record["cost_basis"]; }, host::ErrorKind::KeyError, "'cost_basis'");
}

}  // namespace
}  // namespace corvanta::mod::tradeapi::sdk

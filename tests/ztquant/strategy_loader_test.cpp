#include "ztquant/strategy_loader.hpp"

#include <gtest/gtest.h>

#include "host/file.hpp"
#include "support/expect_error.hpp"
#include "support/temp_folder.hpp"

namespace {

using ztquant::StrategyProgram;
using ztquant::StrategyRegistry;

class Counting : public StrategyProgram {
 public:
  explicit Counting(int* made) { ++*made; }
};

TEST(StrategyRegistry, FindsRegisteredNamesFirst) {
  StrategyRegistry registry;
  int made = 0;
  registry.add("count", [&] { return std::make_unique<Counting>(&made); });
  EXPECT_TRUE(registry.contains("count"));
  EXPECT_EQ(registry.names(), std::vector<std::string>{"count"});
  EXPECT_NE(dynamic_cast<Counting*>(registry.locate("count").get()), nullptr);
  EXPECT_EQ(made, 1);
  test_support::expect_error([&] { registry.add("count", nullptr); }, host::ErrorKind::ValueError,
                             "strategy 'count' is registered already");
  test_support::expect_error([&] { registry.add("empty", nullptr); }, host::ErrorKind::ValueError,
                             "strategy 'empty' needs a factory");
  registry.add("null", [] { return std::unique_ptr<ztquant::StrategyProgram>(); });
  test_support::expect_error([&] { registry.locate("null"); }, host::ErrorKind::ValueError,
                             "the factory of strategy 'null' made no strategy");
}

TEST(StrategyRegistry, RefusesLocatorsThatNameNoStrategy) {
  StrategyRegistry registry;
  test_support::TempFolder folder;
  host::replace_file(folder / "not_a_library.so", "text");
  struct Case {
    std::string locator;
    std::string message_start;
  } cases[] = {
      {"missing", "unknown strategy 'missing'"},
      // Too long for a path.
      {std::string(5000, 'x'), "unknown strategy 'xxx"},
      {folder / "not_a_library.so", "strategy library '" + (folder / "not_a_library.so") + "' does not load"},
      // A library that loads but exports no factory.
      {"/usr/lib/x86_64-linux-gnu/libz.so.1", "strategy library '/usr/lib/x86_64-linux-gnu/libz.so.1' exports no"},
  };
  for (const Case& c : cases) {
    std::string message = test_support::expect_error([&] { registry.locate(c.locator); }, host::ErrorKind::ValueError);
    EXPECT_EQ(message.rfind(c.message_start, 0), 0u) << message;
  }
}

}  // namespace

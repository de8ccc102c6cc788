/*
 * Checks how a registry turns a locator into a strategy. A registered name is answered by its
 * factory; any other locator is taken as the path of a shared library, which has to load, export a
 * factory and carry the same stamp as this program. Each test fills a registry of its own, so no
 * registration leaks between them. The library cases use small fixture libraries from a folder set
 * at build time, and most checks compare the wording of the refusal, since that is what tells a
 * user what to do.
 */
#include "ztquant/strategy_loader.hpp"

#include <gtest/gtest.h>

#include "host/file.hpp"
#include "support/expect_error.hpp"
#include "support/temp_folder.hpp"

namespace {

using ztquant::StrategyProgram;
using ztquant::StrategyRegistry;

// Counts constructions through the caller's integer, which must outlive each factory call that
// uses it.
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
  // The cast proves that the strategy came from the registered factory. The temporary owner lives
  // until the end of the statement, so the raw pointer is valid while it is compared.
  EXPECT_NE(dynamic_cast<Counting*>(registry.locate("count").get()), nullptr);
  // One construction in all: adding, asking for and listing the name must not run the factory, and
  // locate runs it once.
  EXPECT_EQ(made, 1);
  // This call is wrong twice, with a taken name and no factory; the taken name is the one
  // reported.
  test_support::expect_error([&] { registry.add("count", nullptr); }, host::ErrorKind::ValueError,
                             "strategy 'count' is registered already");
  test_support::expect_error([&] { registry.add("empty", nullptr); }, host::ErrorKind::ValueError,
                             "strategy 'empty' needs a factory");
  // A factory that returns nothing can only be found out by running it, so add accepts it and
  // locate refuses.
  registry.add("null", [] { return std::unique_ptr<ztquant::StrategyProgram>(); });
  test_support::expect_error([&] { registry.locate("null"); }, host::ErrorKind::ValueError,
                             "the factory of strategy 'null' made no strategy");
}

// A mistyped name is told the registered one meant, and a name near none all of them.
TEST(StrategyRegistry, NamesTheRegisteredStrategiesForAnUnknownName) {
  // The names are told in the order of registration, not sorted: ma_cross comes before buy_hold.
  StrategyRegistry registry;
  registry.add("ma_cross", [] { return std::make_unique<StrategyProgram>(); });
  registry.add("buy_hold", [] { return std::make_unique<StrategyProgram>(); });
  // "ma_crosss" is one letter away from a registered name, so only that one is suggested;
  // "momentum" is close to neither, so both are listed.
  struct Case {
    const char* locator;
    const char* told;
  } cases[] = {
      {"ma_crosss", "; the nearest registered one is 'ma_cross'"},
      {"momentum", "; the registered ones are ma_cross, buy_hold"},
  };
  for (const Case& c : cases) {
    test_support::expect_error([&] { registry.locate(c.locator); }, host::ErrorKind::ValueError,
                               std::string("unknown strategy '") + c.locator +
                                   "': no registered strategy has that name and no such library exists" + c.told);
  }
}

TEST(StrategyRegistry, RefusesLocatorsThatNameNoStrategy) {
  StrategyRegistry registry;
  test_support::TempFolder folder;
  // The file exists but holds plain text, so the refusal must speak of a library that does not
  // load rather than of an unknown name.
  host::replace_file(folder / "not_a_library.so", "text");
  // Only the start of each message is compared, because the rest can carry the system loader's own
  // words. The libz row needs that library at its usual Debian path on x86-64. It has neither
  // factory nor stamp, and the absent factory is what gets reported.
  struct Case {
    std::string locator;
    std::string message_start;
  } cases[] = {
      {"missing", "unknown strategy 'missing'"},
      // Too long for a path.
      {std::string(5000, 'x'), "unknown strategy 'xxx"},
      {folder / "not_a_library.so", "strategy library '" + (folder / "not_a_library.so") + "' does not load"},
      // A library that loads but exports no factory.
      {"/usr/lib/x86_64-linux-gnu/libz.so.1",
       "strategy library '/usr/lib/x86_64-linux-gnu/libz.so.1' exports no corvanta_strategy_factory: export "
       "its factory with CORVANTA_EXPORT_STRATEGY"},
  };
  for (const Case& c : cases) {
    std::string message = test_support::expect_error([&] { registry.locate(c.locator); }, host::ErrorKind::ValueError);
    // Searching backwards from position 0 can match only at the very start, so a result of 0 means
    // that the message begins with the text.
    EXPECT_EQ(message.rfind(c.message_start, 0), 0u) << message;
  }
}

// The fixture library `name` (lib<name>.so), built beside the others.
std::string fixture_library(const std::string& name) {
  // The macro has to expand to the folder's path without a trailing slash, as the slash is added
  // here.
  return std::string(STRATEGY_FIXTURE_LIBRARIES) + "/lib" + name + ".so";
}

// A library calling a function this program lacks fails to load before its stamp can be
// read: the refusal names the function readably and says what to do.
TEST(StrategyRegistry, NamesTheMissingFunctionOfALibraryThatDoesNotLoad) {
  StrategyRegistry registry;
  const std::string library = fixture_library("missing_function_strategy");
  std::string message = test_support::expect_error([&] { registry.locate(library); }, host::ErrorKind::ValueError);
  EXPECT_EQ(message.rfind("strategy library '" + library + "' does not load: ", 0), 0u) << message;
  // In the mangled name each part follows its length, as in 8 for corvanta and 20 for
  // gone_from_the_engine. The text stops before the parameter types, so the fixture's signature
  // can change without breaking the check.
  EXPECT_NE(message.find("undefined symbol: _ZN8corvanta3mod5stock20gone_from_the_engine"), std::string::npos)
      << message;
  EXPECT_NE(message.find("(corvanta::mod::stock::gone_from_the_engine("), std::string::npos) << message;
  EXPECT_NE(message.find("; a library built against other headers of the engine calls functions this program has "
                         "not: build it again against this program's headers"),
            std::string::npos)
      << message;
}

TEST(StrategyRegistry, LoadsALibraryStampedAsThisBuild) {
  StrategyRegistry registry;
  // The strategy is destroyed at the end of this statement, and its destructor is code of the
  // library, so the library must still be loaded then.
  EXPECT_NE(registry.locate(fixture_library("stamped_strategy")), nullptr);
}

TEST(StrategyRegistry, RefusesLibrariesStampedOtherwiseOrNotAtAll) {
  StrategyRegistry registry;
  // Built from the program's own stamp, so this half of the message follows a change of the stamp.
  // The fixtures' stamps below are written out and have to match what those libraries carry.
  const std::string ours = std::string("where this program's is '") + ztquant::kStrategyStamp + "'";
  // Each row differs from this program in one way: no stamp, the other string ABI, an extra debug
  // setting, another interface number, or a stamp without an end.
  struct Case {
    std::string library;
    std::string message;
  } cases[] = {
      {"unstamped_strategy", "carries no stamp (corvanta_strategy_stamp), " + ours +
                                 ": export its factory with CORVANTA_EXPORT_STRATEGY of ztquant/strategy_loader.hpp"},
      {"old_string_abi_strategy", "is stamped 'corvanta strategy interface 5, _GLIBCXX_USE_CXX11_ABI=0', " + ours},
      // The headers were the right ones: the advice names the settings too.
      {"checked_containers_strategy",
       "is stamped 'corvanta strategy interface 5, _GLIBCXX_USE_CXX11_ABI=1, _GLIBCXX_DEBUG', " + ours +
           ": build it again against this program's headers and with the compile settings of its package's "
           "corvanta::strategy target, which the stamp names where they differ"},
      {"other_interface_strategy", "is stamped 'corvanta strategy interface 0, _GLIBCXX_USE_CXX11_ABI=1', " + ours},
      // Read no further than the symbol: four bytes and no end.
      {"unterminated_stamp_strategy", "is stamped 'abcd', " + ours},
  };
  for (const Case& c : cases) {
    const std::string path = fixture_library(c.library);
    std::string message = test_support::expect_error([&] { registry.locate(path); }, host::ErrorKind::ValueError);
    // Only the start is compared, so advice that follows the stamps is checked just in the rows
    // that spell it out.
    EXPECT_EQ(message.rfind("strategy library '" + path + "' " + c.message, 0), 0u) << message;
  }
}

}  // namespace

#include "host/nearest_name.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The options of a backtest, where a typo and an abbreviation meet: "--strat" is one
// letter pair from --start and the beginning of --strategy.
TEST(NearestName, TakesTheOneNameBegunBeforeTheNearestInEdits) {
  const std::vector<std::string> known{"--start", "--strategy", "--store-home", "--stock-t1", "--no-report",
                                       "--no-chart"};
  struct Case {
    const char* given;
    const char* nearest;  // none when null
  } cases[] = {
      {"--strat", "--strategy"},
      {"--strt", "--start"},         // no name begins so: one letter left out
      {"--stra", "--strategy"},      // begins one name only
      {"--st", nullptr},             // begins four names, and is far from each
      {"--no-", nullptr},            // begins two names, and is far from each
      {"--no-reprot", "--no-report"},
      {"--bogus", nullptr},
      {"--start", "--start"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    const std::string* nearest = host::nearest_name(c.given, known);
    if (c.nearest == nullptr) {
      EXPECT_EQ(nearest, nullptr) << *nearest;
    } else {
      ASSERT_NE(nearest, nullptr);
      EXPECT_EQ(*nearest, c.nearest);
    }
  }
}

}  // namespace

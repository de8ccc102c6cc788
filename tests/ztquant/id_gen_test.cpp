#include "ztquant/id_gen.hpp"

#include <gtest/gtest.h>

#include <set>

#include "host/clock.hpp"

namespace {

TEST(IdGenTest, NewSequencesNeverRepeatAnId) {
  host::ManualClock clock;
  host::ClockOverride scope(clock);
  std::set<int64_t> seen;
  for (int sequence = 0; sequence < 5; ++sequence) {
    ztquant::IdGen ids = ztquant::id_gen();
    for (int i = 0; i < 100; ++i) EXPECT_TRUE(seen.insert(ids.next()).second);
  }
}

}  // namespace

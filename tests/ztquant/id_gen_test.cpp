/*
 * Checks that ids stay unique under a manual clock that the tests never advance, so uniqueness
 * can't come from time passing. One test draws 100 ids from each of five new generators, 500
 * distinct values in all. The other interleaves two record sequences.
 */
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

// Empty types serve as tags: the template argument selects the sequence.
struct FirstRecord {};
struct SecondRecord {};

TEST(IdGenTest, RecordSequencesRiseAndNeverMeet) {
  host::ManualClock clock;
  host::ClockOverride scope(clock);
  std::set<int64_t> seen;
  int64_t last_first = 0;
  int64_t last_second = 0;
  for (int i = 0; i < 50; ++i) {
    int64_t first = ztquant::next_record_id<FirstRecord>();
    int64_t second = ztquant::next_record_id<SecondRecord>();
    EXPECT_GT(first, last_first);
    EXPECT_GT(second, last_second);
    EXPECT_TRUE(seen.insert(first).second);
    EXPECT_TRUE(seen.insert(second).second);
    last_first = first;
    last_second = second;
  }
}

}  // namespace

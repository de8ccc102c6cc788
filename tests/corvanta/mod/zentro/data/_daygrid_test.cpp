/*
 * Checks the divider searches over one-dimensional int64 and float64 time columns, where an answer
 * is a position in the sorted times. With right and left as the insertion positions after and
 * before equal times, get answers right - 1, next answers right and previous answers left - 1,
 * while ensure adds a count to the bar found. The fixture captures the system log for each test,
 * since a swallowed failure returns an ordinary-looking 0 and shows up only there. Small tables of
 * cases come first, then strides, failures, argument conversion and a comparison with generated
 * columns.
 */
#include "corvanta/mod/zentro/data/_daygrid.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/divider_cases.hpp"
#include "support/expect_error.hpp"
#include "ztquant/logger.hpp"

namespace {

using namespace corvanta::mod::zentro::data::array_bisect;
using host::ErrorKind;
using host::NdArray;

// The same three times in both element types. The loops below tell them apart by address to pick
// the `_idx` or the `_fdx` function, because each accepts its own type only.
const NdArray kTimes = NdArray::of(std::vector<int64_t>{100, 200, 300});
const NdArray kFloatTimes = NdArray::of(std::vector<double>{100, 200, 300});
const NdArray kEmpty = NdArray::of(std::vector<int64_t>{});
const NdArray kEmptyFloat = NdArray::of(std::vector<double>{});

// Captures the system log, where the failures that get, next and ensure swallow go.
class DayGrid : public ::testing::Test {
 protected:
  // A fresh fixture object, and so a fresh sink, serves each test; messages of one test cannot be
  // counted in another.
  void SetUp() override { ztquant::set_log_sink(sink_); }
  void TearDown() override { ztquant::reset_loggers(); }
  std::vector<std::string> logged() const { return sink_->messages(); }

  std::shared_ptr<ztquant::CapturingSink> sink_ = std::make_shared<ztquant::CapturingSink>();
};

// Each operation of both members over the same times; `nullopt` is the calendar error.
TEST_F(DayGrid, OperationsOverOneColumn) {
  struct Case {
    int64_t t;
    int32_t get, next;
    std::optional<int32_t> previous;
  };
  // At 200 the right insertion position is 2 and the left one is 1, so get is 1, next is 2 and
  // previous is 0. At 100 the left position is 0, which leaves no earlier bar and raises the
  // calendar error.
  const Case cases[] = {{50, -1, 0, std::nullopt}, {100, 0, 1, std::nullopt}, {150, 0, 1, 0},
                        {200, 1, 2, 0},            {201, 1, 2, 1},            {300, 2, 3, 1},
                        {350, 2, 3, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.t);
    for (const NdArray* a : {&kTimes, &kFloatTimes}) {
      bool is_float = a == &kFloatTimes;
      EXPECT_EQ(is_float ? get_divider_fdx(a, c.t) : get_divider_idx(a, c.t), c.get);
      EXPECT_EQ(is_float ? next_divider_fdx(a, c.t) : next_divider_idx(a, c.t), c.next);
      // Wrapped in a lambda so that the call runs inside expect_error when it has to throw.
      auto previous = [&] { return is_float ? previous_divider_fdx(a, c.t) : previous_divider_idx(a, c.t); };
      if (c.previous) {
        EXPECT_EQ(previous(), *c.previous);
      } else {
        test_support::expect_error(previous, ErrorKind::ValueError, "Cannot go earlier in calendar!");
      }
    }
  }
  EXPECT_TRUE(logged().empty());
}

TEST_F(DayGrid, EqualDividers) {
  // For 200 the left position is 1 and the right one is 3: get lands on the last equal time, 2,
  // and previous skips the whole run to 0. The offset of 7 has no effect on ensure, because an
  // exact hit adds match_plus instead.
  NdArray a = NdArray::of(std::vector<int64_t>{100, 200, 200, 300});
  EXPECT_EQ(get_divider_idx(&a, 200), 2);
  EXPECT_EQ(next_divider_idx(&a, 200), 3);
  EXPECT_EQ(previous_divider_idx(&a, 200), 0);
  EXPECT_EQ(ensure_divider_idx(&a, 200, 7, 0), 2) << "an exact hit at the last of the equal times";
}

TEST_F(DayGrid, EnsureCountsFromTheBarAtOrBefore) {
  struct Case {
    int64_t t;
    int32_t offset, match_plus, expected;
  };
  // Between dividers, a zero or positive offset counts from the bar before and a negative one from
  // the bar after. For 250 these are bars 1 and 2, so offset 1 gives 1 + 1 = 2, -1 gives 2 - 1 = 1
  // and -2 gives 0. Results below zero become 0, as for 100 with match_plus -3, but there is no
  // upper limit: 300 with match_plus 2 gives 4 in a column of three.
  const Case cases[] = {
      {200, 0, -1, 0}, {200, 5, 0, 1},  {100, 0, -3, 0},  // on a divider: match_plus only
      {250, 0, 0, 1},  {250, -1, 0, 1}, {250, 1, 0, 2},  {250, -2, 0, 0},  // between two
      {50, 0, 0, 0},   {50, -1, 0, 0},  {50, 1, 0, 0},   {50, 2, 0, 1},   // before the first
      {350, 1, 0, 3},  {300, 0, 2, 4},                                    // past the end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.t << " offset " << c.offset << " match_plus " << c.match_plus);
    EXPECT_EQ(ensure_divider_idx(&kTimes, c.t, c.offset, c.match_plus), c.expected);
    EXPECT_EQ(ensure_divider_fdx(&kFloatTimes, c.t, c.offset, c.match_plus), c.expected);
  }
}

TEST_F(DayGrid, PreviousBarStepsBackWithinOneBar) {
  struct Case {
    int64_t t;
    int32_t expected;
  };
  // The start is the last divider strictly before the time, and a distance under 60 costs one more
  // step. 150 is 50 after bar 0 and gives -1, 170 is 70 after it and stays at 0, and 230 is 30
  // after bar 1 and gives 0. Times not after the first divider start from -1 and end at -2.
  const Case cases[] = {{150, -1}, {170, 0}, {200, 0}, {230, 0}, {290, 1}, {100, -2}, {50, -2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.t);
    EXPECT_EQ(previous_bar_idx(&kTimes, c.t, 60), c.expected);
    EXPECT_EQ(previous_bar_fdx(&kFloatTimes, c.t, 60), c.expected);
  }
  NdArray only_nan = NdArray::of(std::vector<double>{std::nan("")});
  EXPECT_EQ(previous_bar_fdx(&only_nan, 500, 60), -1) << "a NaN difference takes no step back";
  // Times far apart compare without wrapping around.
  NdArray extremes = NdArray::of(std::vector<int64_t>{std::numeric_limits<int64_t>::min()});
  // A wrapped int64 difference of these two would be -1, which is below 60 and would give -1
  // instead of 0.
  EXPECT_EQ(previous_bar_idx(&extremes, std::numeric_limits<int64_t>::max(), 60), 0);
  test_support::expect_error([] { previous_bar_idx(&kEmpty, 5, 60); }, ErrorKind::IndexError);
}

TEST_F(DayGrid, EmptyArrays) {
  for (const NdArray* a : {&kEmpty, &kEmptyFloat}) {
    bool is_float = a == &kEmptyFloat;
    EXPECT_EQ(is_float ? get_divider_fdx(a, 5) : get_divider_idx(a, 5), -1);
    EXPECT_EQ(is_float ? next_divider_fdx(a, 5) : next_divider_idx(a, 5), 0);
    // Counting 3 on from position -1 would give 2, yet an empty column answers 0 whatever the
    // counts.
    EXPECT_EQ(is_float ? ensure_divider_fdx(a, 5, 3, 3) : ensure_divider_idx(a, 5, 3, 3), 0);
    test_support::expect_error([&] { is_float ? previous_divider_fdx(a, 5) : previous_divider_idx(a, 5); },
                               ErrorKind::ValueError, "Cannot go earlier in calendar!");
  }
  // The zeros above are therefore real answers and not swallowed failures.
  EXPECT_TRUE(logged().empty());
}

TEST_F(DayGrid, FloatColumnsOrderNaNLastAndNeverHitIt) {
  // NaN sorts after 1000, so the right and left positions are both 2 and the NaN's own position is
  // never reported as a bar at or before the time.
  NdArray a = NdArray::of(std::vector<double>{100, 200, std::nan("")});
  EXPECT_EQ(get_divider_fdx(&a, 1000), 1);
  EXPECT_EQ(next_divider_fdx(&a, 1000), 2);
  EXPECT_EQ(previous_divider_fdx(&a, 1000), 1);
  EXPECT_EQ(ensure_divider_fdx(&a, 1000, 1, 0), 2);
}

// A column taken out of a row-major table is read with its stride.
TEST_F(DayGrid, StridedColumns) {
  // The filler values are out of order with the times, so a search that ignored the stride would
  // read 100, 9, 9 and miss.
  NdArray table = NdArray::of(std::vector<int64_t>{100, 9, 9, 200, 1, 1, 300, 0, 0}, {3, 3});
  NdArray column = table.column(0);
  EXPECT_EQ(get_divider_idx(&column, 250), 1);
  EXPECT_EQ(ensure_divider_idx(&column, 300, 0, -1), 1);
  // Strides count elements, not bytes: a step of 2 picks 100, 200, 300 and skips each -1.
  NdArray every_other = NdArray::of(std::vector<double>{100, -1, 200, -1, 300, -1}).as_strided({3}, {2});
  EXPECT_EQ(next_divider_fdx(&every_other, 200), 2);
}

// The failures get, next and ensure swallow are logged, naming the function; previous and
// previous_bar raise them.
TEST_F(DayGrid, NullArrayIsReportedOrRaised) {
  // The swallowed failure gives 0, not the -1 that get uses for "before the first", so a caller
  // cannot tell it from a hit on bar 0 without the log.
  EXPECT_EQ(get_divider_idx(nullptr, 100), 0);
  EXPECT_EQ(next_divider_fdx(nullptr, 100), 0);
  EXPECT_EQ(ensure_divider_fdx(nullptr, 100, 1, 1), 0);
  std::vector<std::string> lines = logged();
  // Fatal on purpose, because the lines below index into the vector.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].rfind("Exception ignored in: 'corvanta.mod.zentro.data._daygrid.get_divider_idx'\nTypeError: ", 0),
            0u)
      << lines[0];
  EXPECT_NE(lines[2].find("_daygrid.ensure_divider_fdx'"), std::string::npos);
  test_support::expect_error([] { previous_divider_idx(nullptr, 100); }, ErrorKind::TypeError);
  test_support::expect_error([] { previous_bar_fdx(nullptr, 100, 60); }, ErrorKind::TypeError);
}

// A position past 32 bits cannot be returned: a column of 2^31 + 4 times (one element
// seen with stride 0) is searched past its end.
TEST_F(DayGrid, PositionsPast32BitsAreReported) {
  // The shift binds tighter than the `|`, so the length is 2^31 + 4, and a zero stride makes each
  // position read the same 100. The right position for 100 is then the full length, above the
  // int32 maximum of 2^31 - 1.
  NdArray huge = NdArray::of(std::vector<int64_t>{100}).as_strided({int64_t{1} << 31 | 4}, {0});
  EXPECT_EQ(next_divider_idx(&huge, 100), 0);
  EXPECT_EQ(get_divider_idx(&huge, 100), 0);
  ASSERT_EQ(logged().size(), 2u);
  EXPECT_NE(logged()[0].find("OverflowError: "), std::string::npos);
  // The query is 200 because 100 would have left position 0 and raise the calendar error before
  // any overflow.
  test_support::expect_error([&] { previous_divider_idx(&huge, 200); }, ErrorKind::OverflowError);
}

TEST_F(DayGrid, ArgumentsAreCheckedBeforeAnySearch) {
  NdArray table = NdArray::of(std::vector<double>{1, 2, 3, 4}, {2, 2});
  // get and ensure swallow failures of the search itself, but a wrong element type or number of
  // dimensions reaches the caller.
  test_support::expect_error([] { get_divider_idx(&kFloatTimes, 1); }, ErrorKind::TypeError);
  test_support::expect_error([] { get_divider_fdx(&kTimes, 1); }, ErrorKind::TypeError);
  test_support::expect_error([&] { get_divider_fdx(&table, 1); }, ErrorKind::ValueError);
  test_support::expect_error([] { ensure_divider_idx(&kFloatTimes, 1, 0, 0); }, ErrorKind::TypeError);
  EXPECT_TRUE(logged().empty()) << "argument errors are raised, not reported";
}

TEST_F(DayGrid, ArgumentConversions) {
  EXPECT_EQ(minute_from(199.9), 199);
  // Conversion cuts toward zero; rounding down would give -200.
  EXPECT_EQ(minute_from(-199.9), -199);
  EXPECT_EQ(get_divider_idx(&kTimes, minute_from(199.9)), 0);
  EXPECT_EQ(next_divider_idx(&kTimes, minute_from(199.9)), 1);
  test_support::expect_error([] { minute_from(std::nan("")); }, ErrorKind::ValueError,
                             "cannot convert float NaN to integer");
  // 9.3e18 lies above 2^63, about 9.22e18, while -2^63 in the next check is itself a valid int64.
  test_support::expect_error([] { minute_from(9.3e18); }, ErrorKind::OverflowError);
  EXPECT_EQ(minute_from(-9223372036854775808.0), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(count_from(-5), -5);
  test_support::expect_error([] { count_from(int64_t{1} << 31); }, ErrorKind::OverflowError);
}

// Every generated column, contiguous and as a strided column of its table, against
// numpy's insertion positions.
TEST_F(DayGrid, AgreesWithSortedSearchOfTheHost) {
  for (const test_support::DividerCase& c : test_support::divider_cases()) {
    SCOPED_TRACE(c.name + (c.is_float ? " float64" : " int64"));
    NdArray strided = c.table.column(0);
    NdArray contiguous =
        c.is_float ? NdArray::of(c.column)
                   : NdArray::of(std::vector<int64_t>(c.column.begin(), c.column.end()));
    for (const NdArray* a : {&strided, &contiguous}) {
      for (size_t q = 0; q < c.queries.size(); ++q) {
        int64_t t = c.queries[q];
        SCOPED_TRACE(t);
        EXPECT_EQ(c.is_float ? get_divider_fdx(a, t) : get_divider_idx(a, t), c.right[q] - 1);
        EXPECT_EQ(c.is_float ? next_divider_fdx(a, t) : next_divider_idx(a, t), c.right[q]);
        if (c.left[q] > 0) {
          EXPECT_EQ(c.is_float ? previous_divider_fdx(a, t) : previous_divider_idx(a, t), c.left[q] - 1);
        }
        for (const test_support::EnsureCase& e : c.ensure) {
          // The in-memory functions take 32-bit counts, whereas the generated cases hold them in a
          // wider type.
          auto offset = static_cast<int32_t>(e.offset);
          auto match_plus = static_cast<int32_t>(e.match_plus);
          EXPECT_EQ(c.is_float ? ensure_divider_fdx(a, t, offset, match_plus)
                               : ensure_divider_idx(a, t, offset, match_plus),
                    e.results[q]);
        }
      }
    }
  }
  EXPECT_TRUE(logged().empty());
}

}  // namespace

// Successive searches start from where the last one ended; the answers must not depend
// on the order of the queries or on a search of another array in between.
TEST_F(DayGrid, AnswersDoNotDependOnTheOrderOfSearches) {
  std::vector<int64_t> times;
  // Gives 0, 0, 0, 10, 10, 10 and so on, ending with a single 3330 at position 999. The right
  // position is 3 for 0 and 1000 for 3330.
  for (int64_t i = 0; i < 1000; ++i) times.push_back(10 * (i / 3));  // runs of equal dividers
  const NdArray column = NdArray::of(times);
  const NdArray other = NdArray::of(std::vector<int64_t>{5, 6, 7});
  auto expected = [&](int64_t t) { return std::upper_bound(times.begin(), times.end(), t) - times.begin(); };
  // Begins with jumps between both ends and repeated values; the loops after it add a rising and a
  // falling sweep, each running past an end of the column.
  std::vector<int64_t> queries = {3335, -1, 0, 9, 10, 5000, 1, 3320, 3330, 2000, 1999, 0, 3331, 3329};
  for (int64_t t = 0; t < 3400; t += 7) queries.push_back(t);
  for (int64_t t = 3400; t > -20; t -= 13) queries.push_back(t);
  for (int64_t t : queries) {
    EXPECT_EQ(next_divider_idx(&column, t), expected(t)) << t;
    // Searching the short array between two queries of the long one would expose a remembered
    // position carried across arrays. Over 5, 6, 7 the right position is t - 4 from 5 on, capped
    // at 3.
    EXPECT_EQ(next_divider_idx(&other, t), t < 5 ? 0 : std::min<int64_t>(t - 4, 3)) << t;
  }
}

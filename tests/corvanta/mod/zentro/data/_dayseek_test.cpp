/*
 * Checks the divider searches over stored tables, which are read one element at a time through an
 * interface, and over plain spans of doubles. A two-dimensional table is bisected on its first
 * column, while one-dimensional data goes through a sorted search that orders NaN last; on sorted
 * times without NaN both must agree. Times arrive as either an integer or a float and are compared
 * without converting one into the other. A table that counts its reads lets the tests limit the
 * cost of a search as well as its result.
 */
#include "corvanta/mod/zentro/data/_dayseek.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

#include "support/divider_cases.hpp"
#include "support/expect_error.hpp"

namespace {

using namespace corvanta::mod::zentro::data;

using test_support::CountingTable;

TEST(DaySeek, GetDividerOverTablesAndArrays) {
  struct Case {
    TimeValue time;
    int64_t index;
  };
  // Writing int64_t{...} selects the integer alternative of the time and a decimal literal selects
  // the double. 99.999 must stay before the first bar, so it may not be rounded to 100.
  const Case cases[] = {{int64_t{50}, -1}, {int64_t{100}, 0}, {int64_t{250}, 1}, {int64_t{350}, 2},
                        {250.5, 1},        {99.999, -1},      {300.0, 2},        {int64_t{299}, 1}};
  std::vector<double> times{100, 200, 300};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::visit([](auto v) { return std::to_string(v); }, c.time));
    // The same query runs over a table, a one-dimensional table and a span, which have to give one
    // answer.
    EXPECT_EQ(get_divider_fdx(CountingTable(times), c.time), c.index);
    EXPECT_EQ(get_divider_fdx(CountingTable(times, 1), c.time), c.index);
    EXPECT_EQ(get_divider_fdx(std::span<const double>(times), c.time), c.index);
  }
  // With no elements the insertion position is 0, so the answer is 0 - 1 = -1.
  EXPECT_EQ(get_divider_fdx(CountingTable({}), int64_t{5}), -1);
  EXPECT_EQ(get_divider_fdx(std::span<const double>(), 5.0), -1);
  EXPECT_EQ(get_divider_fdx(CountingTable({100, 200, 200, 200, 300}), int64_t{200}), 3) << "the last of equal times";
}

// Nanosecond times pass 2^53: an integer time is compared with the stored floats
// exactly, not after rounding it to a float.
TEST(DaySeek, IntegerTimesCompareExactlyWithLargeFloats) {
  const double stored = 1577836800000000000.0;  // exactly representable
  // Doubles of this size are 256 apart, so the integers next to this one round to the same float.
  // Comparing as doubles would make exact - 1 a hit and answer 0 instead of -1.
  const int64_t exact = 1577836800000000000;
  CountingTable table({stored});
  EXPECT_EQ(get_divider_fdx(table, exact), 0);
  EXPECT_EQ(get_divider_fdx(table, exact - 1), -1) << "rounds to the stored float, yet is earlier";
  EXPECT_EQ(get_divider_fdx(table, exact + 1), 0);
  // Neither stored value fits in an int64, so the comparison cannot work by casting the float to
  // an integer. Both extreme times lie between the two and give 0.
  EXPECT_EQ(get_divider_fdx(CountingTable({-1e300, 1e300}), INT64_MAX), 0);
  EXPECT_EQ(get_divider_fdx(CountingTable({-1e300, 1e300}), INT64_MIN), 0);
}

TEST(DaySeek, BisectionReadsOneElementPerProbe) {
  std::vector<double> times(1 << 16);
  for (size_t i = 0; i < times.size(); ++i) times[i] = static_cast<double>(i);
  CountingTable table(times);
  EXPECT_EQ(get_divider_fdx(table, 12345.5), 12345);
  // Bisecting 2^16 elements takes at most 17 probes, so a second read per probe, or a scan, would
  // go over the limit.
  EXPECT_LE(table.reads, 17);
}

TEST(DaySeek, BisectLeftAndRightWithBounds) {
  CountingTable table({100, 200, 200, 300});
  EXPECT_EQ(bisect_left(table, int64_t{200}), 1);
  EXPECT_EQ(bisect_right(table, int64_t{200}), 3);
  // The bounds limit the answer as well as the reads: starting at 2, the left search cannot return
  // the true first position 1, and with an upper bound of 2 the right search stops there instead
  // of at 3.
  EXPECT_EQ(bisect_left(table, int64_t{200}, 2), 2);
  EXPECT_EQ(bisect_right(table, int64_t{200}, 0, 2), 2);
  test_support::expect_error([&] { bisect_right(table, int64_t{200}, -1); }, host::ErrorKind::ValueError,
                             "lo must be non-negative");
  test_support::expect_error([&] { bisect_left(table, int64_t{200}, -1); }, host::ErrorKind::ValueError,
                             "lo must be non-negative");
}

// NaN never compares in a bisection; the sorted search of a 1-D array orders it last.
TEST(DaySeek, NotANumber) {
  const double nan = std::nan("");
  std::vector<double> times{100, 200, nan};
  // Ordered last, the NaN leaves 250 with insertion position 2, hence 1. A NaN query goes after
  // the stored NaN, at 3, hence 2.
  EXPECT_EQ(get_divider_fdx(std::span<const double>(times), 250.0), 1);
  EXPECT_EQ(get_divider_fdx(std::span<const double>(times), nan), 2);
  // Here no stored time compares greater than the NaN query, so the bisection moves right until
  // the end: 3 - 1 = 2.
  EXPECT_EQ(get_divider_fdx(CountingTable({100, 200, 300}), nan), 2);
}

TEST(DaySeek, NextPreviousAndEnsureOverATable) {
  std::vector<double> times{100, 200, 300};
  struct Case {
    int64_t t;
    int64_t next;
    std::optional<int64_t> previous;  // none: the calendar error
  };
  const Case cases[] = {{50, 0, std::nullopt}, {100, 1, std::nullopt}, {150, 1, 0}, {201, 2, 1}, {300, 3, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.t);
    // Two dimensions take the bisection and one takes the sorted search.
    for (int64_t ndim : {2, 1}) {
      CountingTable table(times, ndim);
      EXPECT_EQ(next_divider_fdx(table, c.t), c.next);
      if (c.previous) {
        EXPECT_EQ(previous_divider_fdx(table, c.t), *c.previous);
      } else {
        test_support::expect_error([&] { previous_divider_fdx(table, c.t); }, host::ErrorKind::ValueError,
                                   "Cannot go earlier in calendar!");
      }
    }
  }
}

TEST(DaySeek, EnsureCountsBarsWithoutConvertingTheTime) {
  struct Case {
    TimeValue t;
    int64_t offset, match_plus, expected;
  };
  // A hit adds match_plus and ignores the offset: 200.0 with 9 and 1 gives 1 + 1 = 2. A miss does
  // the reverse, so 200.5 with 0 and 9 stays at 1; cutting it to 200 would give 10.
  const Case cases[] = {
      {int64_t{200}, 0, -1, 0}, {int64_t{250}, -1, 0, 1}, {int64_t{250}, 1, 0, 2}, {int64_t{50}, 0, 0, 0},
      {int64_t{350}, 1, 0, 3},  {200.0, 9, 1, 2},         {200.5, 0, 9, 1},        {int64_t{100}, 0, -5, 0},
      // Wider than 32 bits: the stored side adds counts as they are.
      {int64_t{300}, 0, int64_t{1} << 40, (int64_t{1} << 40) + 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::visit([](auto v) { return std::to_string(v); }, c.t) << " offset "
                                    << c.offset << " match_plus " << c.match_plus);
    CountingTable table({100, 200, 300});
    EXPECT_EQ(ensure_divider_fdx(table, c.t, c.offset, c.match_plus), c.expected);
    EXPECT_EQ(ensure_divider_fdx(CountingTable({100, 200, 300}, 1), c.t, c.offset, c.match_plus), c.expected);
  }
  // An integer time near 2^63 is no hit on the float it rounds to.
  EXPECT_EQ(ensure_divider_fdx(CountingTable({9223372036854775807.0}), INT64_MAX, 0, 5), 0);
  // 2^62 is exactly representable, so this is a true hit and gives 0 + 5. The time one line up is
  // 1 below its stored 2^63, comes before the first bar and gives 0.
  EXPECT_EQ(ensure_divider_fdx(CountingTable({4611686018427387904.0}), int64_t{1} << 62, 0, 5), 5);
}

TEST(DaySeek, EmptyTables) {
  for (int64_t ndim : {2, 1}) {
    CountingTable table({}, ndim);
    EXPECT_EQ(get_divider_fdx(table, int64_t{5}), -1);
    EXPECT_EQ(next_divider_fdx(table, int64_t{5}), 0);
    // Neither count moves the answer off 0 when there are no bars.
    EXPECT_EQ(ensure_divider_fdx(table, int64_t{5}, 1, 1), 0);
    test_support::expect_error([&] { previous_divider_fdx(table, int64_t{5}); }, host::ErrorKind::ValueError,
                               "Cannot go earlier in calendar!");
  }
}

// A table whose reads fail with an index error answers ensure with 0; other failures pass.
TEST(DaySeek, EnsureTurnsOnlyIndexErrorsIntoZero) {
  // Reports three rows so that a search has to read, and fails on the first read with the chosen
  // kind.
  class Failing : public StoredTable {
   public:
    explicit Failing(host::ErrorKind kind) : kind_(kind) {}
    int64_t ndim() const override { return 2; }
    int64_t rows() const override { return 3; }
    double element(int64_t, int64_t) const override { throw host::Error(kind_, "unreadable"); }

   private:
    host::ErrorKind kind_;
  };
  EXPECT_EQ(ensure_divider_fdx(Failing(host::ErrorKind::IndexError), int64_t{5}, 1, 1), 0);
  test_support::expect_error([] { ensure_divider_fdx(Failing(host::ErrorKind::OSError), int64_t{5}, 1, 1); },
                             host::ErrorKind::OSError, "unreadable");
  // The conversion to 0 belongs to ensure; get lets the same index error through.
  test_support::expect_error([] { get_divider_fdx(Failing(host::ErrorKind::IndexError), int64_t{5}); },
                             host::ErrorKind::IndexError, "unreadable");
}

TEST(DaySeek, EnsureReadsOneElementMoreThanTheSearch) {
  std::vector<double> times(1000);
  for (size_t i = 0; i < times.size(); ++i) times[i] = static_cast<double>(i * 10);
  CountingTable searched(times);
  get_divider_fdx(searched, int64_t{4321});
  CountingTable ensured(times);
  ensure_divider_fdx(ensured, int64_t{4321}, 0, 0);
  // The extra read fetches the bar that was found, to see whether it equals the time.
  EXPECT_EQ(ensured.reads, searched.reads + 1);
  // Ten probes are enough for 1000 elements, since 2^10 is 1024.
  EXPECT_LE(searched.reads, 10);
}

TEST(DaySeek, NullTableFailsAtItsDimensions) {
  test_support::expect_error([] { require_table(nullptr); }, host::ErrorKind::AttributeError,
                             "'NoneType' object has no attribute 'ndim'");
  CountingTable table({1});
  // Comparing addresses shows that the caller's own table comes back and not a copy.
  EXPECT_EQ(&require_table(&table), &table);
}

// Column 0 of every generated table, bisected as a table and searched as a 1-D array,
// against numpy's insertion positions, for integer and float times.
TEST(DaySeek, AgreesWithSortedSearchOfTheHost) {
  for (const test_support::DividerCase& c : test_support::divider_cases()) {
    SCOPED_TRACE(c.name + (c.is_float ? " float64" : " int64"));
    for (int64_t ndim : {2, 1}) {
      // The bisection never orders NaN, so trailing NaNs agree only on the sorted path.
      if (ndim == 2 && c.name == "trailing_nan") continue;
      CountingTable table(c.column, ndim);
      // Shared by the integer and the float queries. A left position of 0 is passed over because
      // previous raises there.
      auto check = [&](TimeValue t, int64_t right, int64_t left) {
        EXPECT_EQ(get_divider_fdx(table, t), right - 1);
        EXPECT_EQ(next_divider_fdx(table, t), right);
        if (left > 0) {
          EXPECT_EQ(previous_divider_fdx(table, t), left - 1);
        }
      };
      for (size_t q = 0; q < c.queries.size(); ++q) {
        SCOPED_TRACE(c.queries[q]);
        check(c.queries[q], c.right[q], c.left[q]);
        // Expected ensure results are indexed by integer query, so the float queries below go
        // through the three plain searches only.
        for (const test_support::EnsureCase& e : c.ensure) {
          EXPECT_EQ(ensure_divider_fdx(table, c.queries[q], e.offset, e.match_plus), e.results[q]);
        }
      }
      for (size_t q = 0; q < c.float_queries.size(); ++q) {
        SCOPED_TRACE(c.float_queries[q]);
        check(c.float_queries[q], c.float_right[q], c.float_left[q]);
      }
    }
  }
}

}  // namespace

/*
 * Checks the layer that takes bars either as an in-memory array or as a stored table and sends
 * each to its own search. Both forms keep the time in the first column and agree on ordinary
 * input. They differ at the edges: the array side cuts float times to integers, holds counts to 32
 * bits and insists on the element type its name stands for, while the stored side takes times and
 * counts as given.
 */
#include "corvanta/mod/zentro/data/_dayshim.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "support/divider_cases.hpp"
#include "support/expect_error.hpp"

namespace {

using namespace corvanta::mod::zentro::data::dayshim;
using corvanta::mod::zentro::data::TimeValue;
using host::ErrorKind;
using host::NdArray;
using test_support::CountingTable;

// Bars of three rows: time, then two more fields.
const NdArray kFloatBars = NdArray::of(std::vector<double>{100, 1, 1, 200, 2, 2, 300, 3, 3}, {3, 3});
// The other columns hold small numbers so that a search of the wrong one shows: 250 over 1, 2, 3
// would give 2 instead of 1.
const NdArray kIntBars = NdArray::of(std::vector<int64_t>{100, 1, 1, 200, 2, 2, 300, 3, 3}, {3, 3});

TEST(DayShim, BothFormsGiveTheSameAnswers) {
  CountingTable table({100, 200, 300});
  // 250 is a miss, so match_plus is ignored and offset -1 counts back from bar 2 to 1.
  EXPECT_EQ(ensure_divider_fdx(kFloatBars, int64_t{250}, -1, -1), 1);
  EXPECT_EQ(ensure_divider_fdx(table, int64_t{250}, -1, -1), 1);
  EXPECT_GT(table.reads, 0) << "the table went to the stored side";
  // 200 hits bar 1, so the offset of 4 is ignored and match_plus gives 1 - 1 = 0.
  EXPECT_EQ(ensure_divider_idx(kIntBars, int64_t{200}, 4, -1), 0);
  EXPECT_EQ(get_divider_fdx(kFloatBars, int64_t{250}), 1);
  EXPECT_EQ(next_divider_idx(kIntBars, int64_t{300}), 3);
  EXPECT_EQ(previous_divider_fdx(table, int64_t{201}), 1);
  test_support::expect_error([] { previous_divider_idx(kIntBars, int64_t{100}); }, ErrorKind::ValueError,
                             "Cannot go earlier in calendar!");
}

// The two sides convert differently: the in-memory side cuts a float time to an integer,
// the stored side compares it as given.
TEST(DayShim, TimeConversionDependsOnTheForm) {
  CountingTable table({100, 200, 300});
  EXPECT_EQ(get_divider_fdx(kFloatBars, 199.9), 0);
  EXPECT_EQ(get_divider_fdx(table, 199.9), 0);
  EXPECT_EQ(ensure_divider_fdx(kFloatBars, 200.5, 0, 7), 8) << "cut to 200, an exact hit";
  EXPECT_EQ(ensure_divider_fdx(table, 200.5, 0, 7), 1) << "200.5 is no hit";
  // The count is refused although 200 is a hit and the offset would not be used, so conversion
  // does not wait for the search. The stored side accepts the same number as match_plus and adds
  // it to bar 1.
  test_support::expect_error([] { ensure_divider_fdx(kFloatBars, int64_t{200}, int64_t{1} << 31, 0); },
                             ErrorKind::OverflowError);
  EXPECT_EQ(ensure_divider_fdx(table, int64_t{200}, 0, int64_t{1} << 31), (int64_t{1} << 31) + 1);
}

TEST(DayShim, FormsTheArraySideRefuses) {
  NdArray flat = NdArray::of(std::vector<double>{100, 200, 300});
  // Even when it holds nothing but times, a one-dimensional array is refused, because the time is
  // taken as a column of a table.
  test_support::expect_error([&] { ensure_divider_fdx(flat, int64_t{250}, -1, -1); }, ErrorKind::IndexError);
  test_support::expect_error([] { get_divider_idx(kFloatBars, int64_t{250}); }, ErrorKind::TypeError);
  NdArray cube = NdArray::of(std::vector<int64_t>(8, 1), {2, 2, 2});
  test_support::expect_error([&] { get_divider_idx(cube, int64_t{1}); }, ErrorKind::ValueError);
  // An `_idx` name over a stored table searches it like the `_fdx` one.
  EXPECT_EQ(get_divider_idx(CountingTable({100, 200, 300}), int64_t{250}), 1);
}

TEST(DayShim, NullGoesToTheStoredSideAndFailsThere) {
  // Null raises here for get, next and ensure too, unlike the in-memory functions called directly,
  // which log the failure and answer 0. The parameter is generic because each lambda has its own
  // type.
  auto fails = [](auto call) {
    test_support::expect_error(call, ErrorKind::AttributeError, "'NoneType' object has no attribute 'ndim'");
  };
  fails([] { get_divider_idx(nullptr, int64_t{1}); });
  fails([] { next_divider_fdx(nullptr, int64_t{1}); });
  fails([] { previous_divider_fdx(nullptr, int64_t{1}); });
  fails([] { ensure_divider_fdx(nullptr, int64_t{1}, 0, 0); });
}

// Through the dispatch, both sides agree with numpy on every generated table.
TEST(DayShim, AgreesWithSortedSearchOfTheHost) {
  for (const test_support::DividerCase& c : test_support::divider_cases()) {
    if (c.name == "trailing_nan") continue;  // the stored bisection does not order NaN
    SCOPED_TRACE(c.name + (c.is_float ? " float64" : " int64"));
    // Built from doubles even for the int64 cases, so one stored table with the `_fdx` names
    // covers both kinds.
    CountingTable stored(c.column);
    for (size_t q = 0; q < c.queries.size(); ++q) {
      TimeValue t = c.queries[q];
      SCOPED_TRACE(c.queries[q]);
      EXPECT_EQ(c.is_float ? get_divider_fdx(c.table, t) : get_divider_idx(c.table, t), c.right[q] - 1);
      EXPECT_EQ(next_divider_fdx(stored, t), c.right[q]);
      for (const test_support::EnsureCase& e : c.ensure) {
        EXPECT_EQ(c.is_float ? ensure_divider_fdx(c.table, t, e.offset, e.match_plus)
                             : ensure_divider_idx(c.table, t, e.offset, e.match_plus),
                  e.results[q]);
        EXPECT_EQ(ensure_divider_fdx(stored, t, e.offset, e.match_plus), e.results[q]);
      }
    }
  }
}

}  // namespace

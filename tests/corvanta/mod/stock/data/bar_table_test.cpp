/*
 * Tests a table of stock bars that is built from row-major doubles and read back by column, by row
 * and by time. Small builders make the field lists and rows, and plain linear scans over the same
 * input give the expected answers. The table's time searches and suspension queries must match
 * those scans whatever was asked before, because the table remembers its last search. Later tests
 * build the same table on storage supplied by the caller and compare it with a plain one, then
 * check which input the constructor refuses.
 */
#include "corvanta/mod/stock/data/bar_table.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "host/page_arena.hpp"
#include "host/pyformat.hpp"
#include "support/expect_error.hpp"

namespace {

using corvanta::mod::stock::data::BarRow;
using corvanta::mod::stock::data::BarTable;
using corvanta::mod::stock::data::FieldList;

// The braces force 64-bit arithmetic: 60 times 1'000'000'000 is 6e10, which does not fit a 32-bit
// int.
constexpr int64_t kMinute = int64_t{60} * 1'000'000'000;
// 2020-01-02 09:31 in nanoseconds: bar times are this large in the stores.
constexpr int64_t kStart = int64_t{1'577'957'460} * 1'000'000'000;

// The time field comes first, and the searches run over that column. The list is shared and const,
// so several tables can hold the same one.
FieldList fields() {
  return std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"datetime", "open", "close"});
}

// 50 bar times with gaps of one to several minutes, and whole rows over them.
std::vector<int64_t> bar_times() {
  std::vector<int64_t> times;
  int64_t time = kStart;
  // The gaps cycle through 1, 3, 5, 2 and 4 minutes, so the first bars fall at minutes 0, 1, 4, 9,
  // 11, 15 and 16. Each tenth gap adds 17 hours, like a night between sessions. Uneven gaps keep a
  // search from succeeding by dividing the time by a fixed step.
  for (int i = 0; i < 50; ++i) {
    times.push_back(time);
    time += kMinute * (1 + (i * 7) % 5) + (i % 10 == 9 ? 17 * 60 * kMinute : 0);
  }
  return times;
}

// Row i holds its time, 10 + i and -i / 4, so each cell tells which row it came from. Doubles of
// this size are 256 apart, and the times survive the cast only because whole seconds in
// nanoseconds are multiples of 512. A time with odd nanoseconds would be rounded and no longer
// compare equal to its source.
std::vector<double> rows_of(const std::vector<int64_t>& times) {
  std::vector<double> rows;
  for (size_t i = 0; i < times.size(); ++i) {
    rows.push_back(static_cast<double>(times[i]));
    rows.push_back(10.0 + static_cast<double>(i));
    rows.push_back(-static_cast<double>(i) / 4);
  }
  return rows;
}

// Returns -1 when each row is later than the time. With bars at minutes 0, 1, 4 and 9, minute 2
// gives row 1 here and row 2 from the scan below.
int64_t scan_last_at_or_before(const std::vector<int64_t>& times, int64_t time) {
  int64_t answer = -1;
  for (size_t row = 0; row < times.size(); ++row) {
    if (times[row] <= time) answer = static_cast<int64_t>(row);
  }
  return answer;
}

// Returns the number of rows, one past the last, when no row is late enough; the table must use
// the same convention.
size_t scan_first_at_or_after(const std::vector<int64_t>& times, int64_t time) {
  for (size_t row = 0; row < times.size(); ++row) {
    if (times[row] >= time) return row;
  }
  return times.size();
}

// Each row's time and its neighbours, the midpoints between rows, both ends and beyond.
std::vector<int64_t> probe_times(const std::vector<int64_t>& times) {
  // The extremes go in as they are, not as offsets from a row, so building the probes cannot
  // overflow.
  std::vector<int64_t> probes{std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), 0};
  for (size_t row = 0; row < times.size(); ++row) {
    // One nanosecond either side of a bar tells "at" from "before" and "after". A minute before a
    // bar can be the previous bar itself, so the sorted list may hold duplicates. The times must
    // not be empty, since back() is read below.
    for (int64_t delta : {-kMinute, int64_t{-1}, int64_t{0}, int64_t{1}}) probes.push_back(times[row] + delta);
    if (row + 1 < times.size()) probes.push_back(times[row] + (times[row + 1] - times[row]) / 2);
  }
  probes.push_back(times.back() + kMinute);
  std::sort(probes.begin(), probes.end());
  return probes;
}

// The search keeps a hint of its last answer: whatever the order of the questions, the
// answers are those of a plain scan.
TEST(BarTableTest, SearchesAgreeWithAScanInAnyOrder) {
  const std::vector<int64_t> times = bar_times();
  const std::vector<int64_t> rising = probe_times(times);
  std::vector<int64_t> falling(rising.rbegin(), rising.rend());
  std::vector<int64_t> shuffled = rising;
  // The fixed seed makes a failing order come back on the next run.
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(20200102));
  std::vector<int64_t> repeated;
  // Asking three times in a row checks that an answer found from the hint leaves the hint good for
  // the same question.
  for (int64_t time : rising) repeated.insert(repeated.end(), 3, time);
  // Forward in bar steps, as a run asks, with jumps back now and then.
  std::vector<int64_t> run_like;
  for (size_t row = 0; row < times.size(); ++row) {
    run_like.push_back(times[row]);
    // Rows 10, 21, 32 and 43 are followed by jumps back to rows 5, 10, 16 and 21.
    if (row % 11 == 10) run_like.push_back(times[row / 2]);
  }
  // Holds references only, so the probe vectors must outlive the array of orders.
  struct Order {
    const char* name;
    const std::vector<int64_t>& probes;
  };
  const Order orders[] = {
      {"rising", rising}, {"falling", falling}, {"random", shuffled}, {"repeated", repeated}, {"run-like", run_like}};
  const std::vector<double> rows = rows_of(times);
  for (const Order& order : orders) {
    SCOPED_TRACE(order.name);
    // Each order gets a fresh table, so its first question meets no hint left by another order.
    // Within an order the table is kept, and both searches alternate on it, so a hint set by one
    // must not mislead the other.
    BarTable table(fields(), rows);
    ASSERT_EQ(table.rows(), times.size());
    for (int64_t time : order.probes) {
      ASSERT_EQ(table.last_at_or_before(time), scan_last_at_or_before(times, time)) << time;
      ASSERT_EQ(table.first_at_or_after(time), scan_first_at_or_after(times, time)) << time;
    }
  }
}

// The input is row-major, so the cell at (row, column) is rows[row * 3 + column]. Reads by cell
// and by column span must both give that value, and a field name the table lacks gives no index
// rather than an error.
TEST(BarTableTest, KeepsTheRowsByColumn) {
  const std::vector<int64_t> times = bar_times();
  const std::vector<double> rows = rows_of(times);
  BarTable table(fields(), rows);
  ASSERT_EQ(table.columns(), 3u);
  for (size_t column = 0; column < 3; ++column) {
    std::span<const double> values = table.column(column);
    ASSERT_EQ(values.size(), times.size());
    for (size_t row = 0; row < times.size(); ++row) {
      ASSERT_EQ(table.at(row, column), rows[row * 3 + column]) << row << ", " << column;
      ASSERT_EQ(values[row], rows[row * 3 + column]) << row << ", " << column;
    }
  }
  for (size_t row = 0; row < times.size(); ++row) ASSERT_EQ(table.time_at(row), times[row]);
  EXPECT_EQ(table.column_of("close"), 2u);
  EXPECT_EQ(table.column_of("volume"), std::nullopt);

  auto shared = std::make_shared<const BarTable>(fields(), rows);
  // Row 7 holds 10 + 7 = 17 and -7 / 4 = -1.75. The row view takes a shared pointer to the table,
  // and its dictionary gives the time as a double, not as an integer.
  BarRow row(shared, 7);
  EXPECT_EQ(row.time(), times[7]);
  EXPECT_EQ(row.value(1), 17.0);
  EXPECT_EQ(row.get("close"), -7.0 / 4);
  EXPECT_EQ(row.to_dict(), (host::Dict{{"datetime", static_cast<double>(times[7])}, {"open", 17.0}, {"close", -1.75}}));
}

// Without rows the fields still exist, so column 2 can be asked for and is empty. Searches give -1
// and 0, the same "none" answers as on a filled table, where 0 equals the row count.
TEST(BarTableTest, AnEmptyTableAnswersNothing) {
  BarTable table(fields(), std::span<const double>{});
  EXPECT_EQ(table.rows(), 0u);
  EXPECT_TRUE(table.column(2).empty());
  for (int64_t time : {std::numeric_limits<int64_t>::min(), int64_t{0}, kStart, std::numeric_limits<int64_t>::max()}) {
    EXPECT_EQ(table.last_at_or_before(time), -1);
    EXPECT_EQ(table.first_at_or_after(time), 0u);
  }
}

FieldList paused_fields() {
  return std::make_shared<const std::vector<std::string>>(
      std::vector<std::string>{"datetime", "close", "is_paused", "volume"});
}

// Suspension flags as stored tables carry them, scattered: runs of suspended rows, a
// suspended first and last row, and values that are no plain 0 or 1. Only a flag above 0
// marks a suspended row: NaN, -0.0 and negative flags do not.
std::vector<double> paused_flags() {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  return {1, 0, 0, 1, 1, 1, 0, nan, 1, 0, 0.5, -1, 0, 2, -0.0, 1e-300, 0, -inf, inf, 1};
}

// Row 3, for example, is kStart plus three minutes, 13.0, its flag and 3000.0. The bars are
// exactly one minute apart, which lets the test below turn a row number into a time.
std::vector<double> paused_rows(const std::vector<double>& flags) {
  std::vector<double> rows;
  for (size_t row = 0; row < flags.size(); ++row) {
    rows.insert(rows.end(), {static_cast<double>(kStart + static_cast<int64_t>(row) * kMinute),
                             10.0 + static_cast<double>(row), flags[row], 1000.0 * static_cast<double>(row)});
  }
  return rows;
}

// Covers the half-open range [begin, end), so an empty range is never paused. A comparison with
// NaN is false, which leaves NaN flags out.
bool scan_paused(const std::vector<double>& flags, size_t begin, size_t end) {
  for (size_t row = begin; row < end; ++row) {
    if (flags[row] > 0) return true;
  }
  return false;
}

// Tries each range, empty ones included. A failed ASSERT here leaves only this helper, not the
// calling test, so callers add a trace to tell which call failed.
void expect_paused_as_scanned(const BarTable& table, const std::vector<double>& flags) {
  for (size_t begin = 0; begin <= flags.size(); ++begin) {
    for (size_t end = begin; end <= flags.size(); ++end) {
      ASSERT_EQ(table.any_paused_between(begin, end), scan_paused(flags, begin, end))
          << "[" << begin << ", " << end << ")";
    }
  }
  // Where the run of unsuspended rows before each row starts.
  for (size_t end = 0; end <= flags.size(); ++end) {
    // Walks back from end until the row before is suspended. For end 8 it passes the NaN in row 7
    // and the 0 in row 6 and stops at 6, since row 5 is suspended; for end 4 it stays at 4.
    // Negating "> 0" matters, because "<= 0" would be false for NaN and end the run there.
    size_t run_end = end;
    while (run_end > 0 && !(flags[run_end - 1] > 0)) --run_end;
    ASSERT_EQ(table.paused_run_end(end), run_end) << end;
  }
}

TEST(BarTableTest, AnyPausedBetweenAgreesWithAScanForEveryRange) {
  const std::vector<double> flags = paused_flags();
  BarTable table(paused_fields(), paused_rows(flags));
  ASSERT_EQ(table.paused_column(), 2u);
  ASSERT_EQ(table.rows(), flags.size());
  expect_paused_as_scanned(table, flags);
  EXPECT_FALSE(table.any_paused_between(7, 8)) << "a NaN flag is not a suspension";
  // The table keeps the answer for the row its last search found: it holds wherever the
  // searches went, one row on at a time, by jumps back and forth, or before every row.
  std::vector<int64_t> visits;
  for (size_t row = 0; row < flags.size(); ++row) visits.push_back(static_cast<int64_t>(row));
  // The steps above end on row 19, so this list starts by repeating a search, then jumps. The -1
  // stands for a time before the first bar.
  for (int64_t row : {19, 3, 4, 12, 0, 1, 18, 19, -1, 0, 7, 8, 9}) visits.push_back(row);
  for (int64_t row : visits) {
    const int64_t time = row < 0 ? kStart - 1 : kStart + row * kMinute;
    ASSERT_EQ(table.last_at_or_before(time), row);
    SCOPED_TRACE("after a search for row " + std::to_string(row));
    expect_paused_as_scanned(table, flags);
  }

  BarTable empty(paused_fields(), std::span<const double>{});
  EXPECT_EQ(empty.paused_column(), 2u);
  EXPECT_FALSE(empty.any_paused_between(0, 0));
}

// Without a flag column the unsuspended run before each row reaches back to the start of the
// table, so its start is 0 for each end.
TEST(BarTableTest, ATableWithoutTheFlagHasNoPausedRows) {
  const std::vector<double> rows = rows_of(bar_times());
  BarTable table(fields(), rows);
  EXPECT_EQ(table.paused_column(), std::nullopt);
  for (size_t begin = 0; begin <= table.rows(); ++begin) {
    for (size_t end = begin; end <= table.rows(); ++end) ASSERT_FALSE(table.any_paused_between(begin, end));
  }
  for (size_t end = 0; end <= table.rows(); ++end) ASSERT_EQ(table.paused_run_end(end), 0u);
  BarTable empty(fields(), std::span<const double>{});
  EXPECT_FALSE(empty.any_paused_between(0, 0));
}

void expect_same_reads(const BarTable& actual, const BarTable& expected) {
  ASSERT_EQ(actual.rows(), expected.rows());
  ASSERT_EQ(actual.fields(), expected.fields());
  EXPECT_EQ(actual.paused_column(), expected.paused_column());
  for (size_t column = 0; column < expected.columns(); ++column) {
    for (size_t row = 0; row < expected.rows(); ++row) {
      const double want = expected.at(row, column);
      const double got = actual.at(row, column);
      // NaN never equals itself, so two NaNs are accepted explicitly. The sign is compared apart
      // because -0.0 == 0.0 would hide a lost sign.
      ASSERT_TRUE(got == want || (std::isnan(got) && std::isnan(want))) << row << ", " << column;
      ASSERT_EQ(std::signbit(got), std::signbit(want)) << row << ", " << column;
    }
  }
  for (size_t begin = 0; begin <= expected.rows(); ++begin) {
    for (size_t end = begin; end <= expected.rows(); ++end) {
      ASSERT_EQ(actual.any_paused_between(begin, end), expected.any_paused_between(begin, end));
    }
  }
  // Needs distinct, ascending times: with duplicates the last equal row would be found, not this
  // one.
  for (size_t row = 0; row < expected.rows(); ++row) {
    ASSERT_EQ(actual.last_at_or_before(expected.time_at(row)), static_cast<int64_t>(row));
  }
}

// The columns go into the room handed in, whatever it held before, and the table keeps
// that room alive after the arena and the caller let go of it.
TEST(BarTableTest, ATableOnExternalStorageReadsAsAPlainOne) {
  struct Case {
    const char* name;
    FieldList fields;
    std::vector<double> rows;
  };
  const Case cases[] = {{"with the flag", paused_fields(), paused_rows(paused_flags())},
                        {"without the flag", fields(), rows_of(bar_times())},
                        {"no rows", paused_fields(), {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const BarTable plain(c.fields, c.rows);
    // Declared outside the block so that the table outlives both the arena and the local pointer
    // to the room.
    std::unique_ptr<BarTable> on_arena;
    {
      host::PageArena arena(size_t{2} << 20);
      std::shared_ptr<double[]> room = arena.doubles(c.rows.size());
      // Stale values where the columns go.
      std::fill_n(room.get(), c.rows.size(), -12345.0);
      on_arena = std::make_unique<BarTable>(c.fields, c.rows, room);
      // With no rows there is no first element whose address could be compared.
      if (!c.rows.empty()) {
        EXPECT_EQ(on_arena->column(0).data(), room.get()) << "the columns are not in the room given";
      }
    }
    expect_same_reads(*on_arena, plain);

    // Here the table receives the only reference to the room, by move. The NaN filling makes a
    // cell that was never written show up as a difference.
    auto heap = std::shared_ptr<double[]>(new double[c.rows.size()]);
    std::fill_n(heap.get(), c.rows.size(), std::numeric_limits<double>::quiet_NaN());
    expect_same_reads(BarTable(c.fields, c.rows, std::move(heap)), plain);
  }
}

TEST(BarTableTest, RefusesRowsThatAreNotWhole) {
  // Seven values leave one over after two rows of three fields.
  const std::vector<double> seven(7, 1.0);
  test_support::expect_error([&] { BarTable(fields(), seven); }, host::ErrorKind::ValueError,
                             "7 values do not make whole rows of 3 fields");
  auto none = std::make_shared<const std::vector<std::string>>();
  test_support::expect_error([&] { BarTable(none, std::span<const double>{}); }, host::ErrorKind::ValueError,
                             "a bar table needs at least its time field");
  // Every search reads the times as 64-bit counts: a float that is none is refused.
  for (double time : {std::nan(""), 0x1p63, -1e300}) {
    const std::vector<double> rows{1.0, 2.0, 3.0, time, 2.0, 3.0};
    test_support::expect_error([&] { BarTable(fields(), rows); }, host::ErrorKind::ValueError,
                               "row 1 of a bar table has the time " + host::py_repr(time) + ", which is no time");
  }
}

}  // namespace

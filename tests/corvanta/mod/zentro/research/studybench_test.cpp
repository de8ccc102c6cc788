#include "corvanta/mod/zentro/research/studybench.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "host/error.hpp"
#include "support/expect_error.hpp"

namespace {

namespace research = corvanta::mod::zentro::research;
using host::Timestamp;

Timestamp day(int d) { return Timestamp::of(2020, 1, d); }

// Both forms over a calendar of 2, 3, 6, 7 January: bounds of any time of day, both
// included; the last `count` days up to a date.
TEST(GetTradeDays, BothFormsOverTheInstalledCalendar) {
  research::TradeDaysSourceOverride calendar([] { return research::TradeDays{day(2), day(3), day(6), day(7)}; });
  struct Range {
    Timestamp start;
    Timestamp end;
    research::TradeDays days;
  };
  for (const Range& r : std::vector<Range>{{day(3), day(6), {day(3), day(6)}},
                                           {Timestamp::of(2020, 1, 2, 15), day(4), {day(2), day(3)}},
                                           {day(8), day(9), {}},
                                           {day(6), day(3), {}}}) {
    EXPECT_EQ(research::get_trade_days(r.start, r.end), r.days);
  }
  struct Count {
    Timestamp end;
    int64_t count;
    research::TradeDays days;
  };
  for (const Count& c : std::vector<Count>{
           {day(6), 2, {day(3), day(6)}}, {day(5), 5, {day(2), day(3)}}, {day(1), 3, {}}, {day(7), 0, {}}}) {
    EXPECT_EQ(research::get_trade_days_until(c.end, c.count), c.days);
  }
  test_support::expect_error([] { research::get_trade_days_until(day(7), -1); }, host::ErrorKind::ValueError);
}

}  // namespace

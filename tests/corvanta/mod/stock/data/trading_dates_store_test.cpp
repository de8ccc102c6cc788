/*
 * Checks that TradingDatesStore reads its calendar file when the calendar is first asked for, and
 * that it refuses a file whose contents are not a proper list of days.
 */
#include "corvanta/mod/stock/data/trading_dates_store.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "host/bcolz.hpp"
#include "support/expect_error.hpp"
#include "support/temp_folder.hpp"

namespace {

using corvanta::mod::stock::data::TradingDatesStore;
using host::Timestamp;

TEST(TradingDatesStore, ReadsTheCalendarOnceAtFirstUse) {
  test_support::TempFolder folder;
  std::string path = folder / "trading_dates.bcolz";
  // The store is built before the calendar is written, so the constructor must not need the file.
  TradingDatesStore store(path, "stock");
  corvanta::mod::stock::data::write_trading_dates(path, {Timestamp::of(2020, 1, 2), Timestamp::of(2020, 1, 3)});
  EXPECT_EQ(store.get_trading_calendar(),
            (std::vector<Timestamp>{Timestamp::of(2020, 1, 2), Timestamp::of(2020, 1, 3)}));
}

TEST(TradingDatesStore, RefusesCalendarsThatAreNotAscendingMidnights) {
  // In order: no dates, descending dates, a repeated date and a time that is not midnight.
  const std::vector<std::vector<double>> calendars{
      {},
      {static_cast<double>(Timestamp::of(2020, 1, 3).ns()), static_cast<double>(Timestamp::of(2020, 1, 2).ns())},
      {static_cast<double>(Timestamp::of(2020, 1, 2).ns()), static_cast<double>(Timestamp::of(2020, 1, 2).ns())},
      {static_cast<double>(Timestamp::of(2020, 1, 2, 9, 30).ns())},
      // Floats that name no time at all.
      {static_cast<double>(Timestamp::of(2020, 1, 2).ns()), std::nan("")},
      {static_cast<double>(Timestamp::of(2020, 1, 2).ns()), 1e300},
  };
  for (const auto& calendar : calendars) {
    test_support::TempFolder folder;
    std::string path = folder / "trading_dates.bcolz";
    // The column is written directly as floats, so it can hold values that no Timestamp could
    // supply, such as NaN. Building the store must still succeed; the ValueError belongs to
    // get_trading_calendar.
    host::bcolz::CArray::create(path, host::bcolz::DType::float64(), {}, host::bcolz::pack_floats(calendar));
    TradingDatesStore store(path, "stock");
    test_support::expect_error([&] { store.get_trading_calendar(); }, host::ErrorKind::ValueError);
  }
}

}  // namespace
